/*
 * Turns a typed search into a SearchQuery, matches threads against it locally, and builds the
 * terms, snippet and highlight parts shown for results. parseSearchQuery tokenizes, splits at OR
 * into sides and parses each with parseSide. SearchMatcher folds each side once and then tests
 * threads, any matching side being enough. searchTerms takes words from the parsed text, while
 * searchSnippetOf and highlightTerms search folded text but cut their output from the original
 * through the folded-to-original offset map.
 */
#include "mail/search_query.hpp"

#include "core/text.hpp"
#include "core/text_folding.hpp"
#include "mail/search_text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace parvel::mail {
namespace {

// ASCII blanks only; other Unicode spaces stay inside tokens.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Tokens split at white space; a double-quoted part (after "word:", "-" or at the start) keeps
// its blanks.
std::vector<std::string_view> tokensOf(std::string_view query) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && isBlank(query[i]))
            ++i;
        if (i >= query.size())
            break;
        const std::size_t begin = i;
        while (i < query.size() && !isBlank(query[i])) {
            // A quote keeps its part together only at the token start, right after a colon, or
            // right after a leading minus: subject:"big news" x gives the tokens subject:"big
            // news" and x.
            const bool quoteOpens = query[i] == '"' && (i == begin || query[i - 1] == ':' ||
                                                        (i == begin + 1 && query[begin] == '-'));
            if (quoteOpens) {
                const auto close = query.find('"', i + 1);
                // An unmatched or empty pair of quotes is an ordinary character, and the token
                // still ends at the next blank.
                if (close != std::string_view::npos && close > i + 1) {
                    i = close + 1;
                    continue;
                }
            }
            ++i;
        }
        tokens.push_back(query.substr(begin, i - begin));
    }
    return tokens;
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"')
        value.remove_prefix(1);
    if (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return value;
}

struct OperatorToken {
    std::string name; // lower case
    std::string value;
};

// "word:value" with a word of letters and a value; a web address ("https://…") is text.
std::optional<OperatorToken> operatorOf(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 >= token.size())
        return std::nullopt;
    const auto word = token.substr(0, colon);
    // Only ASCII letters may precede the colon, so a token like 12:30 stays text.
    if (!std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
        return std::nullopt;
    const auto value = token.substr(colon + 1);
    if (value.starts_with("//"))
        return std::nullopt;
    const auto bare = unquoted(value);
    // An empty quoted value such as label:"" is not an operator and ends up as text.
    if (bare.empty())
        return std::nullopt;
    return OperatorToken{core::lowerAscii(word), core::lowerCasedText(bare)};
}

// A negated after: or before: is ignored, and a repeated one replaces the earlier value.
void addOperator(SearchQuery& q, const OperatorToken& op, bool negated) {
    if (op.name == "from") {
        (negated ? q.notFrom : q.from).push_back(op.value);
    } else if (op.name == "to") {
        (negated ? q.notTo : q.to).push_back(op.value);
    } else if (op.name == "label") {
        (negated ? q.notLabel : q.label).push_back(op.value);
    } else if (op.name == "has") {
        // has: with any other value is dropped; negation sets notHasAttachment rather than
        // clearing hasAttachment.
        if (op.value == "attachment")
            (negated ? q.notHasAttachment : q.hasAttachment) = true;
    } else if (op.name == "is") {
        // unread is tri-state: -is:unread and is:read set it to false, is:unread and -is:read to
        // true; the last such token wins.
        if (op.value == "unread")
            q.unread = !negated;
        else if (op.value == "read")
            q.unread = negated;
    } else if ((op.name == "after" || op.name == "before") && !negated) {
        (op.name == "after" ? q.after : q.before) = op.value;
    }
    // Every other operator is the server's: it stays out of the local text.
}

bool anyOperator(const SearchQuery& q) {
    // Negated words are not operators, so a query of plain and negated words stays raw; unread
    // counts whichever value it holds.
    return !q.from.empty() || !q.to.empty() || !q.label.empty() || q.hasAttachment ||
           !q.notFrom.empty() || !q.notTo.empty() || !q.notLabel.empty() || q.notHasAttachment ||
           q.unread || q.after || q.before;
}

SearchQuery parseSide(const std::vector<std::string_view>& tokens) {
    SearchQuery q;
    std::vector<std::string> words;
    bool negateNext = false;
    for (auto token : tokens) {
        // NOT and AND must be upper case; NOT negates only the next token, and AND cancels a
        // pending NOT.
        if (token == "NOT") {
            negateNext = true;
            continue;
        }
        if (token == "AND") {
            negateNext = false;
            continue;
        }
        // The pending NOT is spent here even when the token is then skipped, such as a bare minus.
        bool negated = std::exchange(negateNext, false);
        if (token.size() > 1 && token.front() == '-') {
            // A leading minus flips rather than sets, so NOT -word is a plain word.
            negated = !negated;
            token.remove_prefix(1);
        } else if (token == "-") {
            continue;
        }
        if (auto op = operatorOf(token)) {
            addOperator(q, *op, negated);
            continue;
        }
        const auto word = core::lowerCasedText(unquoted(token));
        if (word.empty())
            continue;
        if (negated)
            q.notWords.push_back(word);
        else
            words.push_back(word);
    }
    // Plain words are joined with single spaces into one text that matching looks for as one
    // contiguous piece: big news needs both words adjacent and in that order.
    for (const auto& w : words)
        q.text += (q.text.empty() ? "" : " ") + w;
    q.isRaw = !anyOperator(q);
    return q;
}

template <typename T> void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

SearchQuery parseSearchQuery(std::string_view query) {
    const auto tokens = tokensOf(query);
    // OR must be upper case and a token of its own; starting with one empty side makes a query
    // without OR a single side.
    std::vector<std::vector<std::string_view>> sides(1);
    for (auto token : tokens) {
        if (token == "OR")
            sides.emplace_back();
        else
            sides.back().push_back(token);
    }
    if (sides.size() == 1)
        return parseSide(sides[0]);
    // The sides are matched one by one; the whole carries everything for terms and display.
    SearchQuery whole;
    for (const auto& side : sides) {
        if (side.empty())
            continue;
        auto q = parseSide(side);
        if (!q.text.empty())
            whole.text += (whole.text.empty() ? "" : " ") + q.text;
        // Only text, from, to, label and hasAttachment are merged into the whole; negations,
        // unread and dates live only in the sides.
        append(whole.from, q.from);
        append(whole.to, q.to);
        append(whole.label, q.label);
        whole.hasAttachment = whole.hasAttachment || q.hasAttachment;
        whole.anyOf.push_back(std::move(q));
    }
    // One non-empty side is returned alone. With none, anyOf stays empty and a query such as OR
    // alone becomes an empty raw query that the matcher treats as one side matching every thread.
    if (whole.anyOf.size() == 1)
        return std::move(whole.anyOf.front());
    whole.isRaw = std::all_of(whole.anyOf.begin(), whole.anyOf.end(),
                              [](const SearchQuery& side) { return side.isRaw; });
    return whole;
}

std::vector<std::string> searchTerms(std::string_view query) {
    const auto parsed = parseSearchQuery(query);
    std::vector<std::string> terms;
    std::size_t i = 0;
    const std::string_view text = parsed.text;
    while (i < text.size()) {
        // Splits on the single spaces that parseSide and the side merge put between words.
        auto end = text.find(' ', i);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string word(text.substr(i, end - i));
        // g_utf8_strlen counts characters, not bytes; duplicates keep their first position.
        // Example: a bé bé gives the single term bé.
        if (g_utf8_strlen(word.data(), static_cast<gssize>(word.size())) >= 2 &&
            std::find(terms.begin(), terms.end(), word) == terms.end())
            terms.push_back(word);
        i = end + 1;
    }
    return terms;
}

std::optional<core::Instant> searchMoment(std::string_view value, core::Instant now) {
    // Dates GLib rejects, such as the 31st of a 30-day month, make g_date_time_new_local return
    // NULL and the result nullopt.
    const auto localMidnight = [](int year, int month, int day) -> std::optional<core::Instant> {
        GDateTime* at = g_date_time_new_local(year, month, day, 0, 0, 0);
        if (!at)
            return std::nullopt;
        const auto ms = g_date_time_to_unix(at) * 1000;
        g_date_time_unref(at);
        return core::instantFromEpochMillis(ms);
    };
    const auto today = [&]() -> std::optional<core::Instant> {
        GDateTime* local = g_date_time_new_from_unix_local(core::epochMillis(now) / 1000);
        const int y = g_date_time_get_year(local), m = g_date_time_get_month(local),
                  d = g_date_time_get_day_of_month(local);
        g_date_time_unref(local);
        return localMidnight(y, m, d);
    };
    if (value == "today" || value == "vandaag")
        return today();
    if (value == "yesterday" || value == "gisteren") {
        auto t = today();
        // Exactly 24 hours before today's local midnight, not a calendar-day step.
        return t ? std::optional(*t - core::Millis{86'400'000}) : std::nullopt;
    }
    // "7d", "2w", "3m", "1y": that long before now.
    if (value.size() >= 2) {
        int amount = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size() - 1, amount);
        if (error == std::errc() && end == value.data() + value.size() - 1 && amount >= 0) {
            constexpr long long day = 86'400'000;
            const long long unit = value.back() == 'd'   ? day
                                   : value.back() == 'w' ? 7 * day
                                   : value.back() == 'm' ? 30 * day
                                   : value.back() == 'y' ? 365 * day
                                                         : 0;
            if (unit > 0)
                return now - core::Millis{amount * unit};
        }
    }
    // 2024-05-01 or 2024/05/01.
    int y = 0, m = 0, d = 0;
    // Both separators must be the same character, so 2024-05/01 is rejected.
    if (value.size() == 10 && (value[4] == '-' || value[4] == '/') && value[7] == value[4] &&
        std::from_chars(value.data(), value.data() + 4, y).ec == std::errc() &&
        std::from_chars(value.data() + 5, value.data() + 7, m).ec == std::errc() &&
        std::from_chars(value.data() + 8, value.data() + 10, d).ec == std::errc())
        return localMidnight(y, m, d);
    return std::nullopt;
}

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Query values go through the same foldedForSearch as the thread text they are compared with.
std::vector<std::string> foldedAll(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& v : values)
        out.push_back(foldedForSearch(v));
    return out;
}

// "name address", folded, into a buffer that is reused across threads.
void appendParticipant(std::string& out, const Participant& p) {
    if (p.name)
        appendFoldedForSearch(out, *p.name);
    out += ' ';
    appendFoldedForSearch(out, p.email);
}

// The label path rule: equal, or a parent of the label.
bool labelMatches(std::string_view value, std::string_view label) {
    // Example: work matches work and work/clients but not workshop.
    return label == value ||
           (label.size() > value.size() && label.starts_with(value) && label[value.size()] == '/');
}

} // namespace

// One alternative of the query, with every string folded and dates resolved to instants.
struct SearchMatcher::Side {
    std::vector<std::string> from, notFrom, to, notTo, label, notLabel, notWords;
    std::string text;
    bool hasAttachment = false;
    bool notHasAttachment = false;
    std::optional<bool> unread;
    std::optional<core::Instant> after, before;
};

SearchMatcher::SearchMatcher(const SearchQuery& query, core::Instant now) {
    // Folding and date parsing happen once here, so matching many threads repeats none of it; a
    // date searchMoment can't read leaves that bound unset and unfiltered.
    const auto prepare = [now](const SearchQuery& q) {
        Side side;
        side.from = foldedAll(q.from);
        side.notFrom = foldedAll(q.notFrom);
        side.to = foldedAll(q.to);
        side.notTo = foldedAll(q.notTo);
        side.label = foldedAll(q.label);
        side.notLabel = foldedAll(q.notLabel);
        side.notWords = foldedAll(q.notWords);
        side.text = foldedForSearch(q.text);
        side.hasAttachment = q.hasAttachment;
        side.notHasAttachment = q.notHasAttachment;
        side.unread = q.unread;
        if (q.after)
            side.after = searchMoment(*q.after, now);
        if (q.before)
            side.before = searchMoment(*q.before, now);
        return side;
    };
    // A query without alternatives is its own single side; with alternatives only the sides are
    // used and the merged lists of the whole are ignored.
    if (query.anyOf.empty())
        sides_.push_back(prepare(query));
    for (const auto& q : query.anyOf)
        sides_.push_back(prepare(q));
}

SearchMatcher::~SearchMatcher() = default;
SearchMatcher::SearchMatcher(SearchMatcher&&) noexcept = default;

bool SearchMatcher::matches(const Thread& thread, const Mail* latest) const {
    return std::any_of(sides_.begin(), sides_.end(),
                       [&](const Side& side) { return matchesSide(side, thread, latest); });
}

bool SearchMatcher::matchesSide(const Side& q, const Thread& thread, const Mail* latest) const {
    if (q.hasAttachment && !thread.hasAttachments)
        return false;
    if (q.notHasAttachment && thread.hasAttachments)
        return false;
    // A thread without a latest status passes the unread filter.
    if (q.unread && thread.latestStatus &&
        (*thread.latestStatus == MailStatus::Unread) != *q.unread)
        return false;
    if (q.after || q.before) {
        // A thread whose lastActiveAt doesn't parse passes both bounds; after is inclusive and
        // before exclusive, so after:today keeps a thread active at midnight and before:today
        // drops it.
        const auto active = core::parseIsoInstant(thread.lastActiveAt);
        if (active && q.after && *active < *q.after)
            return false;
        if (active && q.before && *active >= *q.before)
            return false;
    }
    // scratch_ is reused by every call, so one matcher must not run two matches at the same time.
    std::string& buffer = scratch_;
    const auto anyParticipantHas = [&](const std::string& value) {
        for (const auto& p : thread.participants) {
            buffer.clear();
            appendParticipant(buffer, p);
            if (contains(buffer, value))
                return true;
        }
        return false;
    };
    // Each from value must appear in the folded name and address of some participant, each value
    // possibly in a different one.
    for (const auto& v : q.from)
        if (!anyParticipantHas(v))
            return false;
    for (const auto& v : q.notFrom)
        if (anyParticipantHas(v))
            return false;
    // The to and label filters read only the latest mail; without one they are skipped and the
    // thread passes them.
    if (latest && (!q.to.empty() || !q.notTo.empty())) {
        buffer.clear();
        for (const auto& p : latest->to) {
            if (!buffer.empty())
                buffer += ' ';
            appendParticipant(buffer, p);
        }
        for (const auto& v : q.to)
            if (!contains(buffer, v))
                return false;
        for (const auto& v : q.notTo)
            if (contains(buffer, v))
                return false;
    }
    if (latest && (!q.label.empty() || !q.notLabel.empty())) {
        // Labels are folded on each call, since they come from the mail, not the prepared side.
        const auto labels = foldedAll(latest->labels);
        const auto anyLabel = [&](const std::string& v) {
            return std::any_of(labels.begin(), labels.end(),
                               [&](const std::string& l) { return labelMatches(v, l); });
        };
        for (const auto& v : q.label)
            if (!anyLabel(v))
                return false;
        for (const auto& v : q.notLabel)
            if (anyLabel(v))
                return false;
    }
    if (!q.text.empty() || !q.notWords.empty()) {
        buffer.clear();
        // Subject, participants and, when present, the latest body are joined with spaces, so text
        // and negated words are searched in one string.
        appendFoldedForSearch(buffer, thread.subject);
        for (const auto& p : thread.participants) {
            buffer += ' ';
            appendParticipant(buffer, p);
        }
        if (latest) {
            buffer += ' ';
            appendFoldedForSearch(buffer, latest->bodyText);
        }
        if (!q.text.empty() && !contains(buffer, q.text))
            return false;
        for (const auto& w : q.notWords)
            if (contains(buffer, w))
                return false;
    }
    return true;
}

bool matchesLocally(const Thread& thread, const Mail* latest, const SearchQuery& query,
                    core::Instant now) {
    // Builds a fresh matcher, so each call folds the query again; a SearchMatcher kept across
    // threads avoids that.
    return SearchMatcher(query, now).matches(thread, latest);
}

namespace {

struct Hit {
    std::size_t begin = 0; // in the original text
    std::size_t end = 0;
};

// The earliest occurrence of any term; at one position the first term in the list.
std::optional<Hit> firstHit(const FoldedText& folded, const std::vector<std::string>& foldedTerms,
                            std::size_t from = 0) {
    std::optional<std::pair<std::size_t, std::size_t>> best; // folded begin, length
    for (const auto& term : foldedTerms) {
        if (term.empty())
            continue;
        const auto at = folded.text.find(term, from);
        // Strict less-than keeps the earlier term in the list when two start at the same folded
        // position.
        if (at != std::string::npos && (!best || at < best->first))
            best = {at, term.size()};
    }
    if (!best)
        return std::nullopt;
    return Hit{folded.originalBegin(best->first), folded.originalEnd(best->first + best->second)};
}

bool containsAny(std::string_view text, const std::vector<std::string>& foldedTerms) {
    const auto folded = foldedForSearch(text);
    // Empty terms are skipped, since an empty string is found in any text.
    return std::any_of(foldedTerms.begin(), foldedTerms.end(),
                       [&](const std::string& t) { return !t.empty() && contains(folded, t); });
}

std::string collapsedBlanks(std::string_view text) {
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto next = core::advanceCharacters(text, i, 1);
        const auto ch = text.substr(i, next - i);
        // A character counts as blank when trimming leaves nothing; runs of blanks become one
        // space, and blanks at either end are dropped.
        if (core::trimmedText(ch).empty()) {
            blank = true;
        } else {
            if (blank && !out.empty())
                out += ' ';
            blank = false;
            out += ch;
        }
        i = next;
    }
    return out;
}

} // namespace

std::optional<SearchSnippet> searchSnippetOf(const Thread& thread, const Mail* latest,
                                             const std::vector<std::string>& terms) {
    if (terms.empty())
        return std::nullopt;
    const auto foldedTerms = foldedAll(terms);
    // Preference runs subject, then participants, then body; the first two are returned whole.
    if (containsAny(thread.subject, foldedTerms))
        return SearchSnippet{thread.subject, SearchSnippetSource::Subject};
    std::string people;
    for (const auto& p : thread.participants)
        people += (people.empty() ? "" : ", ") + p.name.value_or("") + " <" + p.email + ">";
    if (containsAny(people, foldedTerms))
        return SearchSnippet{people, SearchSnippetSource::From};
    std::string_view body;
    // The latest body wins when non-empty, else the thread's stored snippet; with neither, body is
    // empty and no hit is found.
    if (latest && !latest->bodyText.empty())
        body = latest->bodyText;
    else if (thread.latestSnippet)
        body = *thread.latestSnippet;
    const auto folded = foldedWithOrigins(body);
    const auto hit = firstHit(folded, foldedTerms);
    if (!hit)
        return std::nullopt;
    // A window of up to 30 characters before the hit and 50 after it, counted in characters, not
    // bytes; an ellipsis marks each side that was cut.
    const auto begin = core::retreatCharacters(body, hit->begin, 30);
    const auto end = core::advanceCharacters(body, hit->end, 50);
    std::string cut = collapsedBlanks(body.substr(begin, end - begin));
    if (begin > 0)
        cut = "…" + cut;
    if (end < body.size())
        cut += "…";
    return SearchSnippet{cut, SearchSnippetSource::Body};
}

std::vector<HighlightPart> highlightTerms(std::string_view text,
                                          const std::vector<std::string>& terms) {
    // The parts alternate plain and highlighted text and together spell out the whole text.
    std::vector<HighlightPart> parts;
    const auto foldedTerms = foldedAll(terms);
    const auto folded = foldedWithOrigins(text);
    std::size_t shown = 0;      // original offset up to which parts are made
    std::size_t searchFrom = 0; // folded offset
    while (searchFrom < folded.text.size()) {
        // At each position the first term in the list that matches there wins.
        std::optional<std::pair<std::size_t, std::size_t>> best;
        for (const auto& term : foldedTerms) {
            if (term.empty())
                continue;
            const auto at = folded.text.find(term, searchFrom);
            if (at != std::string::npos && (!best || at < best->first))
                best = {at, term.size()};
        }
        if (!best)
            break;
        // Only hits that start on a character of their own can be cut out of the original.
        const auto begin = folded.originalBegin(best->first);
        // A hit whose folded start shares its original character with the byte before begins
        // inside one character's folding; the search moves on one folded byte.
        if (best->first > 0 && folded.origin[best->first - 1] == begin) {
            searchFrom = best->first + 1;
            continue;
        }
        const auto end = folded.originalEnd(best->first + best->second);
        if (begin > shown)
            parts.push_back({std::string(text.substr(shown, begin - shown)), false});
        parts.push_back({std::string(text.substr(begin, end - begin)), true});
        shown = end;
        searchFrom = best->first + best->second;
        // Folded bytes that map before the end of the hit are passed over, so the next hit never
        // overlaps text already cut.
        while (searchFrom < folded.text.size() && folded.origin[searchFrom] < shown)
            ++searchFrom;
    }
    // The rest of the text becomes a plain part; with no hit, including empty text, the whole text
    // is the only part.
    if (shown < text.size() || parts.empty())
        parts.push_back({std::string(text.substr(shown)), false});
    return parts;
}

} // namespace parvel::mail
