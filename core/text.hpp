#pragma once
// The small text helpers every subsystem needs. ASCII-only on purpose: protocol words, header
// names, e-mail addresses and schemes are ASCII, and a locale-dependent tolower() or a Unicode
// fold would change them (core/text_folding.hpp has the Unicode rules for mail prose).

#include <exception>
#include <string>
#include <string_view>

namespace parvel::core {

// Space, tab, line feed, carriage return, form feed, vertical tab.
constexpr std::string_view kAsciiBlanks = " \t\n\r\f\v";

constexpr bool isAsciiBlank(char c) {
    return kAsciiBlanks.find(c) != std::string_view::npos && c != '\0';
}

// The view without leading and trailing ASCII blanks; never allocates.
std::string_view trimmed(std::string_view text);
std::string_view trimmedEnd(std::string_view text);
// True when the text is empty or holds only ASCII blanks.
inline bool isBlank(std::string_view text) {
    return trimmed(text).empty();
}

constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Only A-Z are lowered: same length and byte offsets as the input, other bytes untouched.
std::string lowerAscii(std::string_view text);
void lowerAsciiInPlace(std::string& text);
// Case-insensitive for A-Z only.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// The failure's what() for the log, or "onbekende fout" for an exception that is no
// std::exception. Never throws; an empty pointer gives "onbekende fout" too.
std::string describeException(std::exception_ptr error);

} // namespace parvel::core
