#pragma once
// The server's reading of a search text: plain words that must all occur (subject, sender,
// body or attachment text), and the operators from:, subject:, label: and is:unread. Other
// "word:value" tokens count as plain words. Matching is case-insensitive for ASCII letters.

#include <string>
#include <string_view>
#include <vector>

namespace parvel::backend {

enum class SearchField { Any, From, Subject, Label };

struct SearchTerm {
    SearchField field = SearchField::Any;
    std::string text; // lower-cased
};

struct SearchQuery {
    std::vector<SearchTerm> terms;
    bool unreadOnly = false;

    bool empty() const { return terms.empty() && !unreadOnly; }
};

SearchQuery parseSearchQuery(std::string_view text);
std::string lowerAscii(std::string_view text);

} // namespace parvel::backend
