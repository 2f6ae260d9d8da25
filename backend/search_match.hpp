#pragma once
// Whether one stored mail matches a parsed search, and the snippet its hit shows.

#include "backend/search_query.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>

namespace parvel::backend {

// A mail as the search sees it: the folded search columns, the record, and its thread's place.
struct SearchCandidate {
    std::string subject, from, body, attachment; // folded
    mail::Mail mail;
    std::string folder; // the thread's folder key
    bool threadHasSent = false;
};

struct SearchMatch {
    mail::SearchSnippetSource source = mail::SearchSnippetSource::Subject;
    std::string term; // the wanted text that gave the source, for the snippet
};

std::optional<SearchMatch> matchSearch(const SearchCandidate& candidate, const SearchQuery& query);

// A short window of the matching text: the subject, the sender, or the body or attachment
// text around the term.
std::string searchSnippet(const SearchCandidate& candidate, const SearchMatch& match);

// The one wanted word every hit must contain, if the query has one (a cheap first filter).
std::optional<SearchTerm> requiredText(const SearchQuery& query);

} // namespace parvel::backend
