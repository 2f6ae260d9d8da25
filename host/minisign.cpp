/*
 * Checks a minisign signature with libsodium. The public key and the signature each arrive as
 * Base64 of their file text; that text is decoded and split into lines, and the inner Base64 lines
 * become fixed-size records. verifyMinisign compares key ids, verifies the Ed25519 signature over
 * the archive or over its BLAKE2b-512 hash, then verifies the global signature over the signature
 * bytes plus the trusted comment. It returns nothing on success and one of two fixed error texts
 * otherwise.
 */
#include "host/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace parvel::host {
namespace {

constexpr std::string_view kFailed = "The signature verification failed";
constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";

// The buffer is an upper bound (3 bytes per 4 characters, plus slack) and is cut to the decoded
// length; spaces, tabs and line ends inside the text are skipped.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// A trailing '\r' is stripped from each line. A final newline adds no empty last line, but
// "a\n\nb" keeps its empty middle line.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> publicKeyOf(std::string_view base64) {
    const auto file = fromBase64(base64);
    if (!file)
        return std::nullopt;
    const auto lines = linesOf({reinterpret_cast<const char*>(file->data()), file->size()});
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return std::nullopt;
    const auto bytes = fromBase64(lines[1]);
    // 42 bytes: two algorithm bytes that must read "Ed", an 8-byte key id, then the 32-byte
    // Ed25519 key.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

} // namespace

std::optional<std::string> verifyMinisign(std::span<const std::uint8_t> archive,
                                          std::string_view signatureBase64,
                                          std::string_view publicKeyBase64) {
    // A failed libsodium start is reported as a failed verification, not as a separate error.
    if (sodium_init() < 0)
        return std::string(kFailed);
    const auto key = publicKeyOf(publicKeyBase64);
    const auto file = fromBase64(signatureBase64);
    if (!key || !file)
        return std::string(kFailed);
    const auto lines = linesOf({reinterpret_cast<const char*>(file->data()), file->size()});
    constexpr std::string_view trustedPrefix = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(trustedPrefix))
        return std::string(kFailed);
    const auto signature = fromBase64(lines[1]);
    const auto global = fromBase64(lines[3]);
    // The signature record is 74 bytes: 2 algorithm bytes, the 8-byte key id and the 64-byte
    // signature; the global signature is a bare 64 bytes.
    if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::string(kFailed);
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy)
        return std::string(kFailed);
    // A key-id mismatch gets its own message, separate from other failures, and is checked before
    // any signature work.
    if (std::memcmp(signature->data() + 2, key->id.data(), 8) != 0)
        return std::string(kOtherKey);
    const std::uint8_t* sig = signature->data() + 10;

    bool valid = false;
    if (prehashed) {
        // With crypto_generichash_BYTES_MAX (64) as output size, the digest is BLAKE2b-512, and it
        // is this digest that the prehashed form signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), archive.data(), archive.size(), nullptr, 0);
        valid = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key->key.data()) == 0;
    } else {
        valid =
            crypto_sign_verify_detached(sig, archive.data(), archive.size(), key->key.data()) == 0;
    }
    if (!valid)
        return std::string(kFailed);
    // The trusted comment is signed together with the signature.
    const auto comment = lines[2].substr(trustedPrefix.size());
    // The global signature's message is the 64 signature bytes followed by the comment text after
    // "trusted comment: ".
    std::vector<std::uint8_t> covered(sig, sig + crypto_sign_BYTES);
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(),
                                    key->key.data()) != 0)
        return std::string(kFailed);
    return std::nullopt;
}

} // namespace parvel::host
