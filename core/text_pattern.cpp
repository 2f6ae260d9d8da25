/*
 * Rewrites a text-rule pattern one character at a time into the house regex syntax, tracking
 * whether it is inside a bracket class. An escaped `s` becomes the wider space set: wrapped in
 * brackets outside a class, spliced in bare inside one, so "a\s$" turns into "a[…]\z" and "[\s-]"
 * stays a single class. An unescaped `$` outside a class becomes `\z`. Every other escape and
 * character is copied unchanged.
 */
#include "core/text_pattern.hpp"

namespace parvel::core {
namespace {

constexpr std::string_view kSpaceClassBody =
    R"(\s\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})";

} // namespace

std::string translateTextPattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 64);
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A backslash as the last character has no partner, so it falls through and is copied as a
        // literal.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            if (next == 's') {
                if (inClass)
                    out += kSpaceClassBody;
                else
                    out.append("[").append(kSpaceClassBody).append("]");
            } else {
                out.push_back(c);
                out.push_back(next);
            }
            continue;
        }
        if (inClass) {
            // Escaped characters never reach this point, so in `[a\]]` the class stays open past
            // the escaped bracket.
            inClass = c != ']';
            out.push_back(c);
        } else if (c == '[') {
            inClass = true;
            out.push_back(c);
            // In PCRE2 a "]" right after "[" or "[^" is a member, not the end of the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                out.push_back(pattern[++i]);
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                out.push_back(pattern[++i]);
        } else if (c == '$') {
            out += R"(\z)";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace parvel::core
