#pragma once
// The server's reading of a search text. Plain words and "quoted phrases" must occur in the
// subject, sender, body or attachment text; operators narrow the hits: from:, to:, subject:,
// body:, label:, is:unread, is:read, is:important, has:attachment, in:<folder>,
// after:/before: (a date, "today" or an age such as 7d), newer_than:/older_than:, age:<7d /
// age:>30d and ai:newsletter|automated|person. A leading "-" or an upper-case NOT negates a
// term, an upper-case OR joins the terms on either side, AND is implied. Operators with a value
// this server cannot evaluate (has:pdf, after:someday) are accepted and filter nothing; any
// other word:value is a plain word. Texts are compared folded (case and accents ignored).

#include "core/time.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parvel::backend {

enum class SearchField { Any, From, To, Subject, Body, Label };

enum class TermKind {
    Text,
    Unread,
    Read,
    Important,
    HasAttachment,
    InFolder,
    ReceivedFrom,   // received at or after `text` (an ISO time)
    ReceivedBefore, // received before `text`
    Category,       // "newsletter", "automated" or "person"
};

enum class Polarity { Wanted, Excluded };

struct SearchTerm {
    TermKind kind = TermKind::Text;
    SearchField field = SearchField::Any;
    std::string text; // folded words, a folder key, an ISO time or a category
    Polarity polarity = Polarity::Wanted;
};

// Which folders a search covers: trash and spam only when the query asks for them.
enum class FolderScope { WithoutTrashAndSpam, Everywhere };

struct SearchQuery {
    // Every clause must hold; a clause holds when any of its terms does.
    std::vector<std::vector<SearchTerm>> clauses;
    FolderScope scope = FolderScope::WithoutTrashAndSpam;

    bool empty() const { return clauses.empty(); }
};

// `now` resolves relative dates ("today", "7d").
SearchQuery parseSearchQuery(std::string_view text, core::Instant now);

} // namespace parvel::backend
