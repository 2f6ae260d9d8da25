#pragma once
// Folding for search: lower case without accents, so "Café", "cafe" and "CAFÉ" meet, "ß"
// reads as "ss", "æ" as "ae" and "ø" as "o". Stored search columns and query terms are folded
// the same way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::backend {

std::string foldForSearch(std::string_view text);

// The folded text with, for every folded byte, the offset of the original character it came
// from (snippets are cut from the original text around a folded match).
struct FoldedText {
    std::string text;
    std::vector<std::size_t> origin;
};
FoldedText foldWithOrigins(std::string_view text);

} // namespace parvel::backend
