#pragma once
// Reading addresses found in mail HTML the way a browser would, without touching the network.

#include "core/text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::reading {

// Relative addresses are judged against this base: a reserved name that never resolves.
inline constexpr std::string_view kPlaceholderBase = "https://placeholder.invalid/";

struct UrlParts {
    std::string scheme; // lower-case
    std::string host;   // lower-case, may be empty (mailto:, tel:)
    std::string path;
    bool hasQuery = false;
    std::string full; // the resolved address as text
};

// Resolves `reference` against `base` (the placeholder base when empty). Nothing when either
// cannot be parsed. Tabs and line breaks are dropped and backslashes read as slashes first, as
// browsers do, so a disguised address is judged by what it will load.
std::optional<UrlParts> resolveUrl(std::string_view reference,
                                   std::string_view base = kPlaceholderBase);

// Whether text starts (after trimming) with "http:" or "https:" and parses as an address.
bool isHttpAddress(std::string_view text);
// The same decision taken by the address parser alone: the reference the quick path of
// isHttpAddress must agree with.
bool isHttpAddressByParser(std::string_view text);

// Without leading and trailing C0 controls and spaces: what a browser strips from an address
// before parsing it, so a value is judged by what it will load (core::trimmed keeps controls).
std::string trimmedOfControls(std::string_view text);
bool containsNoCase(std::string_view text, std::string_view needle);

} // namespace parvel::reading
