/*
 * Trims Unicode and ASCII whitespace, lower-cases text per code point, and moves across UTF-8
 * characters by byte offset. A whitespace test checks one ASCII byte first, then compares the
 * front or back with each listed multi-byte space. Pure ASCII text goes to the byte-wise
 * core::lowerAscii. Other text is decoded with GLib, lowered and re-encoded, and invalid bytes are
 * copied unchanged.
 */
#include "core/text_folding.hpp"

#include "core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace parvel::core {
namespace {

// The multi-byte whitespace characters, UTF-8 encoded.
constexpr std::array<std::string_view, 17> kWideSpaces = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F"};
constexpr std::array<std::string_view, 2> kMoreWideSpaces = {"\u3000", "\uFEFF"};

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

template <typename Fn> bool anyWideSpace(Fn&& fits) {
    return std::any_of(kWideSpaces.begin(), kWideSpaces.end(), fits) ||
           std::any_of(kMoreWideSpaces.begin(), kMoreWideSpaces.end(), fits);
}

// A byte below 0x80 that is no ASCII space gives 0, because every listed wide space starts with a
// byte of 0x80 or above. Otherwise the result is the length of the listed encoding that matches
// the front.
std::size_t spaceLengthAtFront(std::string_view s) {
    if (s.empty())
        return 0;
    if (isAsciiSpace(s.front()))
        return 1;
    if (static_cast<unsigned char>(s.front()) < 0x80)
        return 0;
    std::size_t length = 0;
    anyWideSpace([&](std::string_view w) {
        if (s.substr(0, w.size()) != w)
            return false;
        length = w.size();
        return true;
    });
    return length;
}

std::size_t spaceLengthAtBack(std::string_view s) {
    if (s.empty())
        return 0;
    if (isAsciiSpace(s.back()))
        return 1;
    if (static_cast<unsigned char>(s.back()) < 0x80)
        return 0;
    std::size_t length = 0;
    anyWideSpace([&](std::string_view w) {
        // The size check stops substr from getting a start past the end when the text is shorter
        // than the encoding.
        if (s.size() < w.size() || s.substr(s.size() - w.size()) != w)
            return false;
        length = w.size();
        return true;
    });
    return length;
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void appendLowered(std::string& out, gunichar c) {
    char encoded[6];
    // g_unichar_to_utf8 writes at most six bytes without a terminator and returns how many it
    // wrote, so only that many are appended.
    out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), encoded)));
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t loadWord(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool isAscii(std::string_view text) {
    // OR-ing all bytes together sets a high bit in seen exactly when some byte is 0x80 or above;
    // where that byte sits does not matter.
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8)
        seen |= loadWord(text.data() + at);
    for (; at < text.size(); ++at)
        seen |= static_cast<unsigned char>(text[at]);
    return (seen & kHighBits) == 0;
}

} // namespace

std::string_view trimmedText(std::string_view text) {
    while (const std::size_t n = spaceLengthAtFront(text))
        text.remove_prefix(n);
    while (const std::size_t n = spaceLengthAtBack(text))
        text.remove_suffix(n);
    return text;
}

std::string lowerCasedText(std::string_view text) {
    if (isAscii(text))
        return core::lowerAscii(text); // most mail text
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++at;
            continue;
        }
        const gunichar decoded =
            g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
        // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text.
        if (decoded == static_cast<gunichar>(-1) || decoded == static_cast<gunichar>(-2)) {
            out.push_back(c); // a broken byte stays as it is; matching skips over it
            ++at;
            continue;
        }
        appendLowered(out, decoded);
        // Skips the lead byte and its continuation bytes, landing on the next character.
        at = advanceCharacters(text, at, 1);
    }
    return out;
}

std::size_t advanceCharacters(std::string_view text, std::size_t offset, std::size_t count) {
    std::size_t at = std::min(offset, text.size());
    while (count > 0 && at < text.size()) {
        ++at;
        // For example, at 0 in "é!" (bytes C3 A9 21) this moves to 1, then skips A9 and stops at
        // 2.
        while (at < text.size() && isContinuationByte(text[at]))
            ++at;
        --count;
    }
    return at;
}

std::size_t retreatCharacters(std::string_view text, std::size_t offset, std::size_t count) {
    std::size_t at = std::min(offset, text.size());
    while (count > 0 && at > 0) {
        --at;
        // Backs up to the lead byte of the previous character, or to 0.
        while (at > 0 && isContinuationByte(text[at]))
            --at;
        --count;
    }
    return at;
}

} // namespace parvel::core
