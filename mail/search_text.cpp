/*
 * Folds text so search can compare it without regard to case or accents. ASCII input only has A–Z
 * lowered, which is the cheap common path. Other input is checked as UTF-8, decomposed with GLib's
 * NFD, stripped of combining marks and then lower-cased. foldedWithOrigins folds one character at
 * a time and records where each folded byte's character began, so FoldedText can map a match found
 * in folded text back to a byte range of the display text.
 */
#include "mail/search_text.hpp"

#include "core/text.hpp"
#include "core/text_folding.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace parvel::mail {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decomposes, drops the combining marks (the accents), lower-cases.
std::string foldNonAscii(std::string_view text) {
    // Invalid UTF-8 cannot be normalized, so it is only lower-cased and keeps its accents.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return core::lowerCasedText(text);
    std::unique_ptr<gchar, decltype(&g_free)> decomposed(
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFD), g_free);
    if (!decomposed)
        return core::lowerCasedText(text);
    std::string bare;
    bare.reserve(text.size());
    for (const gchar* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // NFD splits "é" into "e" plus a combining acute, so skipping the marks leaves the bare
        // letter.
        if (g_unichar_ismark(c))
            continue;
        // g_unichar_to_utf8 writes at most six bytes and returns the count used.
        gchar buffer[6];
        bare.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
    }
    return core::lowerCasedText(bare);
}

} // namespace

std::string foldedForSearch(std::string_view text) {
    if (isAscii(text))
        return core::lowerAscii(text);
    return foldNonAscii(text);
}

// The ASCII branch lowers in place inside `out` and builds no temporary string.
void appendFoldedForSearch(std::string& out, std::string_view text) {
    if (!isAscii(text)) {
        out += foldNonAscii(text);
        return;
    }
    const auto at = out.size();
    out.append(text);
    for (auto i = at; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

// Example: for "øb", "ø" has two bytes and no accent to drop, so origin is [0,0,2,3].
// originalEnd(1) finds lastStart 0, steps past folded byte 1 (also 0) to byte 2, and returns 2,
// which covers the whole "ø".
std::size_t FoldedText::originalEnd(std::size_t foldedEnd) const {
    // A match that ends inside one original character's folding takes the whole character.
    if (foldedEnd == 0)
        return origin[0];
    const std::size_t lastStart = origin[foldedEnd - 1];
    std::size_t next = foldedEnd;
    while (next < text.size() && origin[next] == lastStart)
        ++next;
    return origin[next];
}

FoldedText foldedWithOrigins(std::string_view text) {
    FoldedText out;
    out.text.reserve(text.size());
    out.origin.reserve(text.size() + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t next = i + 1;
        if (c >= 0x80)
            next = core::advanceCharacters(text, i, 1);
        const auto piece = c < 0x80 ? core::lowerAscii(text.substr(i, 1))
                                    : foldNonAscii(text.substr(i, next - i));
        out.text += piece;
        // Each folded byte points at its character's start, so a piece that folds to nothing adds
        // no entries.
        out.origin.insert(out.origin.end(), piece.size(), i);
        i = next;
    }
    // The final entry is the text's length, so originalEnd and originalBegin may take the folded
    // end itself.
    out.origin.push_back(text.size());
    return out;
}

} // namespace parvel::mail
