/*
 * Turns a search text into a SearchQuery. tokens splits at blanks outside quotes; readToken and
 * operatorTerm turn each token into a term or decide it filters nothing. parseSearchQuery applies
 * NOT, "-", OR and AND while appending terms to clauses. Values are folded before operators
 * compare them, while operator names are only lowered, so "FROM:Café" reads as from with the value
 * "cafe". Relative dates are resolved against the now passed in, so the same text parsed at
 * another moment gives other bounds.
 */
#include "backend/search_query.hpp"

#include "core/text.hpp"

#include "backend/search_fold.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

namespace parvel::backend {
namespace {

// One day in milliseconds; ages use 30-day months and 365-day years.
constexpr core::Millis kDay{86'400'000};

// startsQuoted is set only when a quote is the token's first character. So label:"mijn klanten"
// stays an operator with the value "mijn klanten", while a quoted "from:x" is searched as the
// plain text from:x.
struct Token {
    std::string text;
    bool startsQuoted = false; // "…" as a whole: never an operator
};

// Splits at blanks, keeping "quoted phrases" (label:"mijn klanten") together.
std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    Token current;
    bool quoted = false;
    bool started = false;
    auto flush = [&] {
        if (!current.text.empty())
            out.push_back(std::move(current));
        current = Token{};
        started = false;
    };
    for (char c : text) {
        // Quote characters are dropped and toggle quoting, so blanks inside quotes stay in the
        // token; an empty pair "" marks the token started but adds no text, and flush drops it.
        if (c == '"') {
            if (!started)
                current.startsQuoted = true;
            started = true;
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            flush();
            continue;
        }
        started = true;
        current.text.push_back(c);
    }
    flush();
    return out;
}

// Only lower-case letters and underscores are allowed, checked after lowering, so the "http" of a
// link also counts as an operator name and ends as plain text op:value in operatorTerm.
bool isOperatorName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return false;
    return true;
}

// Keeps the first ten characters of the ISO text, the date part, and sets the time to midnight
// UTC.
std::string midnightOf(core::Instant t) {
    return core::toIsoString(t).substr(0, 10) + "T00:00:00.000Z";
}

// "7d", "2w", "3m", "1y" → that long.
std::optional<core::Millis> ageOf(std::string_view text) {
    // Needs at least one digit and a unit letter; the count is capped at 100000 to bound the
    // product, e.g. "2w" gives 14 days, 1,209,600,000 ms.
    if (text.size() < 2)
        return std::nullopt;
    int n = 0;
    const auto* end = text.data() + text.size() - 1;
    // from_chars must stop exactly at the unit, so "7xd" or "+7d" fail.
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc{} || ptr != end || n < 0 || n > 100'000)
        return std::nullopt;
    switch (text.back()) {
    case 'd':
        return kDay * n;
    case 'w':
        return kDay * 7 * n;
    case 'm':
        return kDay * 30 * n;
    case 'y':
        return kDay * 365 * n;
    default:
        return std::nullopt;
    }
}

// "2024-05-01" or "2024/5/1" → midnight UTC of that day.
std::optional<std::string> calendarDate(std::string value) {
    for (auto& c : value)
        if (c == '/')
            c = '-';
    int parts[3] = {0, 0, 0};
    std::string_view rest = value;
    for (int i = 0; i < 3; ++i) {
        const auto dash = rest.find('-');
        const auto piece = rest.substr(0, dash);
        const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        if (ec != std::errc{} || ptr != piece.data() + piece.size() || piece.empty())
            return std::nullopt;
        // The first two pieces must end in a dash and the last must not, so "2024-05" and
        // "2024-05-01-02" are refused.
        if ((i < 2) == (dash == std::string_view::npos))
            return std::nullopt;
        rest = dash == std::string_view::npos ? std::string_view{} : rest.substr(dash + 1);
    }
    char buffer[32];
    // Zero padding turns "2024/5/1" into "2024-05-01T00:00:00.000Z"; if parseIsoInstant refuses
    // the result, no moment is returned.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT00:00:00.000Z", parts[0], parts[1],
                  parts[2]);
    if (!core::parseIsoInstant(buffer))
        return std::nullopt;
    return std::string(buffer);
}

// A moment named by a date operator: a calendar date, today/yesterday, or an age back from now.
std::optional<std::string> momentOf(const std::string& value, core::Instant now) {
    // Named days are tried first, then ages, then a calendar date, so "7d" never reaches
    // calendarDate; values arrive folded, so "Today" matches as well.
    if (value == "today" || value == "vandaag")
        return midnightOf(now);
    if (value == "yesterday" || value == "gisteren")
        return midnightOf(now - kDay);
    if (auto age = ageOf(value))
        return core::toIsoString(now - *age);
    return calendarDate(value);
}

std::optional<std::string> folderKeyOf(const std::string& value) {
    // Several names, Dutch ones among them, map to one folder key; a name outside this table gives
    // no key, and the in: term is ignored.
    static const std::pair<const char*, const char*> kNames[] = {
        {"inbox", "inbox"},     {"sent", "sent"},        {"verzonden", "sent"},
        {"drafts", "drafts"},   {"draft", "drafts"},     {"concepten", "drafts"},
        {"archive", "archive"}, {"archief", "archive"},  {"done", "archive"},
        {"trash", "trash"},     {"prullenbak", "trash"}, {"bin", "trash"},
        {"spam", "spam"},       {"junk", "spam"},
    };
    for (const auto& [name, key] : kNames)
        if (value == name)
            return std::string(key);
    return std::nullopt;
}

SearchTerm textTerm(SearchField field, std::string text) {
    return SearchTerm{TermKind::Text, field, std::move(text), Polarity::Wanted};
}

SearchTerm kindTerm(TermKind kind, std::string text = {}) {
    return SearchTerm{kind, SearchField::Any, std::move(text), Polarity::Wanted};
}

// Term adds a term, Ignored accepts the token but filters nothing, and Everywhere widens the
// folder scope without adding a term.
enum class Reading { Term, Ignored, Everywhere };

struct ReadTerm {
    Reading reading = Reading::Ignored;
    SearchTerm term;
};

ReadTerm dateTerm(TermKind kind, const std::string& value, core::Instant now) {
    auto at = momentOf(value, now);
    if (!at)
        return {};
    return {Reading::Term, kindTerm(kind, *at)};
}

// One operator with its (folded) value.
ReadTerm operatorTerm(const std::string& op, const std::string& value, core::Instant now) {
    // An operator with nothing after the colon, such as "from:", is ignored.
    if (value.empty())
        return {};
    if (op == "from")
        return {Reading::Term, textTerm(SearchField::From, value)};
    if (op == "to")
        return {Reading::Term, textTerm(SearchField::To, value)};
    if (op == "subject")
        return {Reading::Term, textTerm(SearchField::Subject, value)};
    if (op == "body")
        return {Reading::Term, textTerm(SearchField::Body, value)};
    if (op == "label")
        return {Reading::Term, textTerm(SearchField::Label, value)};
    if (op == "is") {
        if (value == "unread")
            return {Reading::Term, kindTerm(TermKind::Unread)};
        if (value == "read")
            return {Reading::Term, kindTerm(TermKind::Read)};
        if (value == "important")
            return {Reading::Term, kindTerm(TermKind::Important)};
        return {};
    }
    if (op == "has")
        return value == "attachment" ? ReadTerm{Reading::Term, kindTerm(TermKind::HasAttachment)}
                                     : ReadTerm{};
    if (op == "in") {
        if (value == "anywhere" || value == "all")
            return {Reading::Everywhere, {}};
        auto key = folderKeyOf(value);
        return key ? ReadTerm{Reading::Term, kindTerm(TermKind::InFolder, *key)} : ReadTerm{};
    }
    if (op == "after" || op == "since")
        return dateTerm(TermKind::ReceivedFrom, value, now);
    if (op == "before")
        return dateTerm(TermKind::ReceivedBefore, value, now);
    if (op == "newer_than" || op == "older_than") {
        auto age = ageOf(value);
        if (!age)
            return {};
        return {Reading::Term,
                kindTerm(op == "newer_than" ? TermKind::ReceivedFrom : TermKind::ReceivedBefore,
                         core::toIsoString(now - *age))};
    }
    if (op == "age") {
        // The filter builder's "<7d" (younger than) and ">30d" (older than).
        const auto age = ageOf(std::string_view(value).substr(1));
        if (!age || (value.front() != '<' && value.front() != '>'))
            return {};
        return {Reading::Term,
                kindTerm(value.front() == '<' ? TermKind::ReceivedFrom : TermKind::ReceivedBefore,
                         core::toIsoString(now - *age))};
    }
    if (op == "ai" || op == "category") {
        if (value == "newsletter" || value == "automated")
            return {Reading::Term, kindTerm(TermKind::Category, value)};
        if (value == "person" || value == "personal")
            return {Reading::Term, kindTerm(TermKind::Category, "person")};
        return {};
    }
    if (op == "filename")
        return {Reading::Term, textTerm(SearchField::Any, value)};
    // Any other operator name is searched as a plain word with its colon kept, e.g. "foo:bar".
    return {Reading::Term, textTerm(SearchField::Any, op + ":" + value)};
}

ReadTerm readToken(const Token& token, std::string_view text, core::Instant now) {
    // A token opened by a quote is always a plain phrase, even when it holds a colon.
    if (token.startsQuoted)
        return {Reading::Term, textTerm(SearchField::Any, foldForSearch(text))};
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        const auto op = core::lowerAscii(text.substr(0, colon));
        if (isOperatorName(op))
            return operatorTerm(op, foldForSearch(text.substr(colon + 1)), now);
    }
    return {Reading::Term, textTerm(SearchField::Any, foldForSearch(text))};
}

} // namespace

SearchQuery parseSearchQuery(std::string_view text, core::Instant now) {
    SearchQuery query;
    bool joinWithPrevious = false;
    bool negateNext = false;
    for (const auto& token : tokens(text)) {
        // Only the upper-case words are connectives, as in the usual mail search syntax.
        if (!token.startsQuoted && token.text == "OR") {
            // OR at the start has nothing to join and is dropped; otherwise the next term joins
            // the last clause, so "a OR b c" gives the clauses [a, b] and [c].
            joinWithPrevious = !query.clauses.empty();
            continue;
        }
        if (!token.startsQuoted && token.text == "AND")
            continue;
        if (!token.startsQuoted && token.text == "NOT") {
            // NOT toggles, so NOT NOT x is wanted again.
            negateNext = !negateNext;
            continue;
        }
        bool negated = negateNext;
        negateNext = false;
        std::string_view body = token.text;
        // A leading dash flips the negation, so NOT -x is wanted; a lone "-" is skipped below.
        if (!token.startsQuoted && body.size() > 1 && body.front() == '-') {
            negated = !negated;
            body.remove_prefix(1);
        }
        if (!token.startsQuoted && body == "-")
            continue;
        auto read = readToken(token, body, now);
        // A negated in:anywhere neither widens the scope nor adds a term.
        if (read.reading == Reading::Everywhere && !negated)
            query.scope = FolderScope::Everywhere;
        if (read.reading != Reading::Term) {
            // A token that adds no term breaks an OR chain: in "a OR has:pdf b", b starts its own
            // clause.
            joinWithPrevious = false;
            continue;
        }
        auto& term = read.term;
        if (term.kind == TermKind::Text && term.text.empty())
            continue; // only marks: nothing left to look for
        term.polarity = negated ? Polarity::Excluded : Polarity::Wanted;
        // Asking for trash or spam widens the scope, since the default scope leaves those folders
        // out; -in:trash does not widen it.
        if (term.kind == TermKind::InFolder && !negated &&
            (term.text == "trash" || term.text == "spam"))
            query.scope = FolderScope::Everywhere;
        if (joinWithPrevious)
            query.clauses.back().push_back(std::move(term));
        else
            query.clauses.push_back({std::move(term)});
        joinWithPrevious = false;
    }
    return query;
}

} // namespace parvel::backend
