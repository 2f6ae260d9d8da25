#pragma once
// Text as search compares it: lower case for the whole of Unicode and without accents, so
// "Café", "CAFE" and "café" are one word to a Dutch user. Positions found in folded text map
// back to the display text for snippets and highlighting.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

std::string foldedForSearch(std::string_view text);
void appendFoldedForSearch(std::string& out, std::string_view text);

// Folded text that remembers, for each of its bytes, where its character starts in the original.
struct FoldedText {
    std::string text;
    std::vector<std::size_t> origin; // origin.size() == text.size() + 1; the last is the end

    std::size_t originalBegin(std::size_t foldedOffset) const { return origin[foldedOffset]; }
    // The end in the original of a match that ends at `foldedEnd`.
    std::size_t originalEnd(std::size_t foldedEnd) const;
};
FoldedText foldedWithOrigins(std::string_view text);

} // namespace parvel::mail
