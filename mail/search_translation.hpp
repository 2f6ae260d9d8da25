#pragma once
// Dutch phrases in the search bar turned into operators: "mails van jan van deze week" →
// "from:jan mails week" (the sender rule comes first), "in klanten met bijlage" →
// "label:klanten has:attachment". The search bar puts the result in place 600 ms after typing.

#include <string>
#include <string_view>

namespace parvel::mail {

inline constexpr long long kSearchTranslationDelayMs = 600;

struct SearchTranslation {
    std::string dsl; // the operators in rule order, then the rest
    bool matched = false;
    std::string rest; // what no rule took, single blanks, trimmed

    bool operator==(const SearchTranslation&) const = default;
};

SearchTranslation translateSearchPhrase(std::string_view text);

} // namespace parvel::mail
