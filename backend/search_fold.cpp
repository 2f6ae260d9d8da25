/*
 * Folds text for search one character at a time. ASCII letters are lowered in place; other valid
 * UTF-8 characters are decomposed, stripped of marks and lowered; bytes that are not valid UTF-8
 * are copied unchanged. The shared fold loop reports, after each source character, which output
 * bytes it produced. foldForSearch ignores that report, while foldWithOrigins records the source
 * offset for every produced byte.
 */
#include "backend/search_fold.hpp"

#include <glib.h>

namespace parvel::backend {
namespace {

// Letters that no canonical decomposition takes apart.
const char* specialFold(gunichar c) {
    switch (c) {
    case 0x00DF: // ß
    case 0x1E9E: // ẞ
        return "ss";
    case 0x00E6: // æ
    case 0x00C6:
        return "ae";
    case 0x0153: // œ
    case 0x0152:
        return "oe";
    case 0x00F8: // ø
    case 0x00D8:
        return "o";
    case 0x0111: // đ
    case 0x0110:
    case 0x00F0: // ð
    case 0x00D0:
        return "d";
    case 0x0142: // ł
    case 0x0141:
        return "l";
    case 0x00FE: // þ
    case 0x00DE:
        return "th";
    case 0x0131: // dotless i
        return "i";
    default:
        return nullptr;
    }
}

// Marks of all three Unicode mark categories are dropped, which is what removes accents once a
// character is decomposed.
bool isMark(gunichar c) {
    const auto type = g_unichar_type(c);
    return type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK ||
           type == G_UNICODE_ENCLOSING_MARK;
}

void appendUtf8(std::string& out, gunichar c) {
    // Six bytes is the most g_unichar_to_utf8 writes for one character.
    char buffer[6];
    const int n = g_unichar_to_utf8(c, buffer);
    out.append(buffer, static_cast<std::size_t>(n));
}

// Folds one non-ASCII character: compatibility decomposition ("ĳ" → "ij", "ﬁ" → "fi"),
// marks dropped, the rest in lower case.
void foldCharacter(std::string& out, gunichar c) {
    // Letters handled whole are checked before decomposition, e.g. "Ø" lowers to "ø" and becomes
    // "o".
    if (const char* special = specialFold(g_unichar_tolower(c))) {
        out += special;
        return;
    }
    gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    // Compatibility decomposition (TRUE) splits "É" into "E" plus a combining acute; the mark is
    // skipped and "E" lowers to "e", a single output byte.
    const gsize n = g_unichar_fully_decompose(c, TRUE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
    for (gsize i = 0; i < n; ++i) {
        if (isMark(parts[i]))
            continue;
        const gunichar lower = g_unichar_tolower(parts[i]);
        if (const char* special = specialFold(lower))
            out += special;
        else if (lower < 0x80)
            out.push_back(static_cast<char>(lower));
        else
            appendUtf8(out, lower);
    }
}

// onAppended receives the output range [before, after) and the source offset of the character that
// produced it; after equals before when a character folds to nothing, such as a lone combining
// mark.
template <typename OnByte> std::string fold(std::string_view text, OnByte&& onAppended) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t before = out.size();
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a')
                                                     : static_cast<char>(byte));
            onAppended(before, out.size(), i);
            ++i;
            continue;
        }
        const char* start = text.data() + i;
        const gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - i));
        // g_utf8_get_char_validated returns -1 for an invalid sequence and -2 for one cut off at
        // the end of the text; in either case only one byte is consumed.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out.push_back(text[i]); // not UTF-8: kept as it is
            onAppended(before, out.size(), i);
            ++i;
            continue;
        }
        const auto length = static_cast<std::size_t>(g_utf8_next_char(start) - start);
        foldCharacter(out, c);
        onAppended(before, out.size(), i);
        i += length;
    }
    return out;
}

} // namespace

std::string foldForSearch(std::string_view text) {
    return fold(text, [](std::size_t, std::size_t, std::size_t) {});
}

FoldedText foldWithOrigins(std::string_view text) {
    FoldedText folded;
    // Each produced byte gets the offset of its source character, so origin.size() always equals
    // text.size(); "ß" at offset 3 adds two entries of 3 for "ss".
    folded.text = fold(text, [&](std::size_t from, std::size_t to, std::size_t origin) {
        folded.origin.insert(folded.origin.end(), to - from, origin);
    });
    return folded;
}

} // namespace parvel::backend
