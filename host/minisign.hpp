#pragma once
// Verifies an update archive against the public key built into the executable, in the minisign
// format: the key and the signature are each Base64 of their two-line files' text. The archive's
// signature must come from that key ("Ed", or "ED" over the BLAKE2b-512 hash of the archive),
// and the global signature must cover the signature and its trusted comment. Anything else fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parvel::host {

// Nothing when the archive verifies; otherwise the update service's error text.
std::optional<std::string> verifyMinisign(std::span<const std::uint8_t> archive,
                                          std::string_view signatureBase64,
                                          std::string_view publicKeyBase64);

} // namespace parvel::host
