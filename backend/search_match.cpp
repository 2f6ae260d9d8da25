/*
 * Decides whether one candidate mail satisfies a parsed query and picks the text to show for the
 * hit. matchSearch treats the query as AND over clauses and OR within each clause, testing single
 * terms with holds. The first wanted plain-text term that hits records which column matched and
 * with what term, and searchSnippet later cuts the display text from that column. requiredText
 * hands a caller one word that every hit must contain.
 */
#include "backend/search_match.hpp"

#include "backend/search_fold.hpp"

#include <algorithm>

namespace parvel::backend {
namespace {

using Source = mail::SearchSnippetSource;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A label matches when its folded form equals the wanted text or starts with it plus "/", so
// "work" also matches "work/clients" but not "workshop".
bool hasFoldedLabel(const mail::Mail& m, const std::string& wanted) {
    return std::any_of(m.labels.begin(), m.labels.end(), [&](const std::string& label) {
        const auto folded = foldForSearch(label);
        return folded == wanted || folded.rfind(wanted + "/", 0) == 0;
    });
}

std::string recipientsText(const mail::Mail& m) {
    std::string out;
    for (const auto& p : m.to)
        out += p.name.value_or("") + " " + p.email + " ";
    return foldForSearch(out);
}

// The "sent" key tests whether the thread holds a sent mail rather than its folder, and "inbox"
// also covers the "inbox_nested" folder.
bool inFolder(const SearchCandidate& c, const std::string& key) {
    if (key == "sent")
        return c.threadHasSent;
    if (key == "inbox")
        return c.folder == "inbox" || c.folder == "inbox_nested";
    return c.folder == key;
}

bool inCategory(const mail::Mail& m, const std::string& category) {
    if (category == "person")
        return !hasFoldedLabel(m, "newsletter") && !hasFoldedLabel(m, "automated");
    return hasFoldedLabel(m, category);
}

// Whether the term holds for the mail, and where a wanted text was found.
bool holds(const SearchCandidate& c, const SearchTerm& term, std::optional<Source>& where) {
    const auto& t = term.text;
    const auto& m = c.mail;
    switch (term.kind) {
    case TermKind::Text:
        switch (term.field) {
        case SearchField::Any:
            // Columns are tried in a fixed order and only the first hit sets where, so a word in
            // both subject and body shows the subject.
            if (contains(c.subject, t))
                where = Source::Subject;
            else if (contains(c.from, t))
                where = Source::From;
            else if (contains(c.body, t))
                where = Source::Body;
            else if (contains(c.attachment, t))
                where = Source::Attachment;
            return where.has_value();
        // For a named field, where is set before the test; matchSearch only uses it when the term
        // holds and is wanted.
        case SearchField::From:
            where = Source::From;
            return contains(c.from, t);
        case SearchField::Subject:
            where = Source::Subject;
            return contains(c.subject, t);
        case SearchField::Body:
            where = Source::Body;
            return contains(c.body, t);
        // To and Label terms leave where empty, so they never choose the snippet source.
        case SearchField::To:
            return contains(recipientsText(m), t);
        case SearchField::Label:
            return hasFoldedLabel(m, t);
        }
        return false;
    case TermKind::Unread:
        return m.status == mail::MailStatus::Unread;
    case TermKind::Read:
        return m.status != mail::MailStatus::Unread;
    case TermKind::Important:
        return hasFoldedLabel(m, "vip") || hasFoldedLabel(m, "important");
    case TermKind::HasAttachment:
        return !c.attachment.empty() || !m.attachments.empty();
    case TermKind::InFolder:
        return inFolder(c, t);
    case TermKind::ReceivedFrom:
        return m.receivedAt >= t;
    case TermKind::ReceivedBefore:
        return m.receivedAt < t;
    case TermKind::Category:
        return inCategory(m, t);
    }
    return false;
}

} // namespace

std::optional<SearchMatch> matchSearch(const SearchCandidate& c, const SearchQuery& q) {
    std::optional<SearchMatch> found;
    for (const auto& clause : q.clauses) {
        bool clauseHolds = false;
        for (const auto& term : clause) {
            std::optional<Source> where;
            const bool wanted = term.polarity == Polarity::Wanted;
            // For an excluded term the clause is satisfied when the term does not hold, e.g.
            // -draft holds for a mail without that word.
            if (holds(c, term, where) != wanted)
                continue;
            clauseHolds = true;
            // Only the first wanted text hit across all clauses sets the match; excluded or
            // non-text terms satisfy a clause without giving a source.
            if (!found && wanted && where && term.kind == TermKind::Text)
                found = SearchMatch{*where, term.text};
            break;
        }
        if (!clauseHolds)
            return std::nullopt;
    }
    return found.value_or(SearchMatch{Source::Subject, {}});
}

std::string searchSnippet(const SearchCandidate& c, const SearchMatch& match) {
    const auto& m = c.mail;
    switch (match.source) {
    case Source::Subject:
        return m.subject;
    case Source::From:
        return m.from.name ? *m.from.name + " <" + m.from.email + ">" : m.from.email;
    case Source::Body:
    case Source::Attachment: {
        // The attachment column is already folded; the body is cut from the original text.
        const bool body = match.source == Source::Body;
        const std::string& original = body ? m.bodyText : c.attachment;
        // The term is searched in the folded text, and origin turns its position there into a byte
        // offset in the original.
        const auto folded = foldWithOrigins(original);
        const auto pos = match.term.empty() ? std::string::npos : folded.text.find(match.term);
        std::size_t start = pos == std::string::npos ? 0 : folded.origin[pos];
        // Backs up 40 bytes, then to just after the previous space or newline: a hit at original
        // offset 100 starts at 60 or earlier.
        start = start < 40 ? 0 : start - 40;
        // Start at a word, which is also never inside a UTF-8 sequence.
        while (start > 0 && original[start - 1] != ' ' && original[start - 1] != '\n')
            --start;
        return mail::snippetOf(std::string_view(original).substr(start, 200));
    }
    }
    return {};
}

// To and Label terms are skipped because holds checks them against the record's recipients and
// labels, not against the folded columns.
std::optional<SearchTerm> requiredText(const SearchQuery& query) {
    for (const auto& clause : query.clauses)
        if (clause.size() == 1 && clause[0].kind == TermKind::Text &&
            clause[0].polarity == Polarity::Wanted && clause[0].field != SearchField::To &&
            clause[0].field != SearchField::Label)
            return clause[0];
    return std::nullopt;
}

} // namespace parvel::backend
