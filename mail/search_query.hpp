#pragma once
// The search language of the search bar: operators, the words left over, and how a thread is
// matched, cut into a snippet and highlighted on the client. The server gets the query as typed;
// everything here is what the list can decide locally with the data it holds.
//
// Operators are recognised only at the start of the query or after white space ("e-mail:x" is
// text). from:, to:, label: and has:attachment filter; a leading "-" or the builder's "NOT"
// turns an operator or a word into an exclusion; is:unread / is:read and after: / before: are
// applied where the data exists. Other word:value tokens and the builder's AND / OR / NOT are
// for the server and stay out of the local text; an "OR" makes the query match when any of its
// sides does.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

struct SearchQuery {
    std::string text; // the words left over, lower case, single blanks
    std::vector<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> label;
    bool hasAttachment = false;
    bool isRaw = true; // no operator the list applies (has:pdf, subject:… are the server's)

    std::vector<std::string> notFrom;
    std::vector<std::string> notTo;
    std::vector<std::string> notLabel;
    std::vector<std::string> notWords;
    bool notHasAttachment = false;
    std::optional<bool> unread;       // is:unread → true, is:read or -is:unread → false
    std::optional<std::string> after; // "today", "yesterday", "7d", "2w", "3m", "1y", a date
    std::optional<std::string> before;
    std::vector<SearchQuery> anyOf; // the sides of an "OR"; empty without one

    bool operator==(const SearchQuery&) const = default;
};

SearchQuery parseSearchQuery(std::string_view query);

// The distinct words (at least two characters) of the query's text, lower case.
std::vector<std::string> searchTerms(std::string_view query);

// The moment an after:/before: value stands for, in local time; nothing for a value the list
// cannot read (the server may).
std::optional<core::Instant> searchMoment(std::string_view value, core::Instant now);

// A query made ready for many threads: its values folded and its dates read once. Not for use
// from two threads at once (it keeps a scratch buffer).
class SearchMatcher {
public:
    SearchMatcher(const SearchQuery& query, core::Instant now);
    ~SearchMatcher();
    SearchMatcher(SearchMatcher&&) noexcept;
    bool matches(const Thread& thread, const Mail* latest) const;

private:
    struct Side;
    bool matchesSide(const Side& side, const Thread& thread, const Mail* latest) const;
    std::vector<Side> sides_;
    mutable std::string scratch_;
};

// Whether the thread passes the query. `latest` is its newest mail when loaded: conditions on
// recipients and labels pass while it is not. `now` reads relative dates.
bool matchesLocally(const Thread& thread, const Mail* latest, const SearchQuery& query,
                    core::Instant now);

struct SearchSnippet {
    std::string snippet;
    SearchSnippetSource source = SearchSnippetSource::Body;

    bool operator==(const SearchSnippet&) const = default;
};
std::optional<SearchSnippet> searchSnippetOf(const Thread& thread, const Mail* latest,
                                             const std::vector<std::string>& terms);

struct HighlightPart {
    std::string text;
    bool hit = false; // shown with the class "search-hit"

    bool operator==(const HighlightPart&) const = default;
};
// The text split at every occurrence of a term (ignoring case and accents); at one position the
// first term in the list wins. Without terms or hits: the text as one plain part.
std::vector<HighlightPart> highlightTerms(std::string_view text,
                                          const std::vector<std::string>& terms);

} // namespace parvel::mail
