#pragma once
// Trimming, lower-casing and character counting as the text rules expect them: whitespace
// includes the Unicode spaces mail text is full of (no-break space from HTML), letters lower-case
// beyond ASCII ("É" → "é"), and "characters" are code points, never bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace parvel::core {

// Without leading and trailing whitespace (ASCII, no-break and other Unicode spaces, line
// separators, byte-order mark).
std::string_view trimmedText(std::string_view text);

// Lower case for the whole of Unicode, character by character. Bytes that are no valid UTF-8
// stay as they are, so binary input is safe and nothing is cut at a NUL byte.
std::string lowerCasedText(std::string_view text);

// Byte offset `count` code points after (or before) `offset`, stopping at the ends.
std::size_t advanceCharacters(std::string_view text, std::size_t offset, std::size_t count);
std::size_t retreatCharacters(std::string_view text, std::size_t offset, std::size_t count);

} // namespace parvel::core
