/*
 * Rewrites Dutch phrases in the search bar into query operators. Each rule in a fixed table is
 * tried once, in table order, against what earlier rules left behind. Only its leftmost match is
 * replaced by a blank and recorded. The output lists the produced operators in rule order,
 * followed by the untaken words with their white space collapsed. For example, "zonder bijlage
 * ongelezen" gives "-has:attachment is:unread" and an empty rest.
 */
#include "mail/search_translation.hpp"

#include "core/regex.hpp"
#include "core/text_folding.hpp"

#include <array>
#include <vector>

namespace parvel::mail {
namespace {

// A word ends where no letter or digit follows: the pattern's own \b only knows ASCII, which
// would read "van José" as the sender "jos".
#define WORD_END "(?![\\p{L}\\p{N}])"
#define WORD_START "(?<![\\p{L}\\p{N}])"

// A rule either emits its fixed `produces` text or, when that is empty, `prefix` plus its first
// capture group lower-cased.
struct Rule {
    core::Regex pattern;
    std::string produces; // a fixed operator text; empty: the prefix + group 1
    std::string prefix;
};

// The table is built once, on first use, as a function-local static. Order matters, because a rule
// only sees the text that earlier rules have not taken.
const std::vector<Rule>& rules() {
    static const auto table = [] {
        const auto ci = core::RegexFlag::CaseInsensitive;
        const std::string sender = "([a-z0-9._-]+@[a-z0-9.-]+|\\p{L}+)";
        // A label path starts with a letter and may contain digits, "/", "_" and "-", so "in
        // klanten/2024" yields "label:klanten/2024".
        const std::string path = "(\\p{L}[\\p{L}0-9/_-]+)";
        std::vector<Rule> r;
        r.push_back({core::Regex(WORD_START "van\\s+" + sender + WORD_END, ci), "", "from:"});
        r.push_back({core::Regex(WORD_START "aan\\s+" + sender + WORD_END, ci), "", "to:"});
        r.push_back({core::Regex(WORD_START "van vandaag" WORD_END, ci), "after:today", ""});
        r.push_back({core::Regex(WORD_START "van deze week" WORD_END, ci), "after:7d", ""});
        r.push_back(
            {core::Regex(WORD_START "van vorige week" WORD_END, ci), "after:14d before:7d", ""});
        r.push_back({core::Regex(WORD_START "met bijlage" WORD_END, ci), "has:attachment", ""});
        r.push_back({core::Regex(WORD_START "zonder bijlage" WORD_END, ci), "-has:attachment", ""});
        r.push_back(
            {core::Regex(WORD_START "in\\s+(?:label\\s+)?" + path + WORD_END, ci), "", "label:"});
        r.push_back({core::Regex(WORD_START "gelabeld\\s+" + path + WORD_END, ci), "", "label:"});
        r.push_back({core::Regex(WORD_START "ongelezen" WORD_END, ci), "is:unread", ""});
        r.push_back({core::Regex(WORD_START "belangrijk" WORD_END, ci), "is:important", ""});
        return r;
    }();
    return table;
}

#undef WORD_END
#undef WORD_START

// Runs of white space become one blank and the ends are trimmed. This tidies the gaps left where
// matches were cut out.
std::string singleBlanks(std::string_view text) {
    static const core::Regex blanks(R"(\s+)");
    return std::string(core::trimmedText(blanks.replace(text, " ")));
}

} // namespace

SearchTranslation translateSearchPhrase(std::string_view text) {
    std::string rest(text);
    std::vector<std::string> produced;
    for (const auto& rule : rules()) {
        // search finds only the leftmost match, so a second "van X" in the phrase stays in the
        // rest.
        const auto match = rule.pattern.search(rest);
        if (!match)
            continue;
        produced.push_back(rule.produces.empty() ? rule.prefix + core::lowerCasedText(match->str(1))
                                                 : rule.produces);
        const auto begin = match->position();
        const auto length = match->length();
        // The cut span becomes a blank so the words on either side do not run together, as "a" +
        // "b" would.
        rest = rest.substr(0, begin) + " " + rest.substr(begin + length);
    }
    SearchTranslation out;
    // `matched` is set only when some rule fired; a phrase that is just kept words leaves it false
    // while `dsl` still holds the rest.
    out.matched = !produced.empty();
    out.rest = singleBlanks(rest);
    for (const auto& p : produced)
        out.dsl += (out.dsl.empty() ? "" : " ") + p;
    if (!out.rest.empty())
        out.dsl += (out.dsl.empty() ? "" : " ") + out.rest;
    return out;
}

} // namespace parvel::mail
