/*
 * Turns raw values into the short Dutch texts of a thread row and the toolbar: relative local
 * times, entity-decoded and collapsed snippets cut at whole UTF-8 characters, initials and a
 * hashed badge colour, bulk-run labels and tallies, account labels and counted words. The
 * anonymous helpers carry the shared steps. Local calendar conversion and day numbering serve
 * relativeTime, and entity decoding and UTF-8 character counting serve snippetText. A small UTF-8
 * decoder and encoder with ASCII/Latin-1 upper-casing serve initials and the colour hash. Each
 * public function depends only on its arguments, and relativeTime also on the process time zone.
 */
#include "views/row_text.hpp"

#include <array>
#include <cctype>
#include <ctime>
#include <vector>

namespace parvel::views {
namespace {

// Indexed by tm_mon, which counts the first month as 0.
constexpr std::array<const char*, 12> kShortMonths{"jan", "feb", "mrt", "apr", "mei", "jun",
                                                   "jul", "aug", "sep", "okt", "nov", "dec"};
// Indexed by tm_wday, which counts Sunday as 0, so the list starts with Sunday's abbreviation.
constexpr std::array<const char*, 7> kShortWeekdays{"zo", "ma", "di", "wo", "do", "vr", "za"};

std::tm localTime(std::int64_t epochMs) {
    // Integer division drops the milliseconds; localtime_r fills `local` from the process time
    // zone rather than handing back a shared static buffer.
    const auto seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Days since the epoch of a local calendar date, so "yesterday" and "6 days ago" count whole
// calendar days whatever the clock times.
std::int64_t dayNumber(const std::tm& t) {
    // Copying the local fields into a noon time and reading them with timegm, which takes them as
    // UTC, gives a day count free of the zone offset, so 23:59 and 00:01 of the next local day
    // land on consecutive numbers.
    std::tm noon = t;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    noon.tm_isdst = -1;
    return static_cast<std::int64_t>(timegm(&noon)) / 86400;
}

std::string clock(const std::tm& t) {
    // Eight bytes hold the five characters of "HH:MM" plus the terminator.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.tm_hour, t.tm_min);
    return buffer;
}

// `word` must already be lower case, since only the text side is lowered, and `at` must not exceed
// the text's size. Example: at the '&' of "a&AMP;b", "&amp;" matches.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

struct Entity {
    std::string_view name;
    std::string_view replacement;
};
// All names are lower case, as startsWithIgnoringCase requires; "&nbsp;" and "&#160;" both become
// an ordinary space, which snippetText then collapses like any other blank.
constexpr std::array<Entity, 7> kEntities{{{"&nbsp;", " "},
                                           {"&#160;", " "},
                                           {"&amp;", "&"},
                                           {"&lt;", "<"},
                                           {"&gt;", ">"},
                                           {"&quot;", "\""},
                                           {"&#39;", "'"}}};

std::string decodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        // At an '&' the first entity that matches is written and its whole name skipped; an '&'
        // that starts no known entity, as in "A & B", is copied as it is. It is a single pass, so
        // "&amp;lt;" gives "&lt;", not "<".
        if (text[i] == '&')
            for (const auto& entity : kEntities)
                if (startsWithIgnoringCase(text, i, entity.name)) {
                    out += entity.replacement;
                    i += entity.name.size();
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Byte offsets of the first `count` UTF-8 characters' ends.
std::size_t byteLengthOfCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Each step takes one lead byte plus the continuation bytes (10xxxxxx) after it, so a cut
    // never lands inside a character. Example: "éa" with count 1 returns 2, the two bytes of é.
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

std::vector<std::u32string> wordsOf(std::string_view name);

// Decodes UTF-8 into code points; malformed bytes stand for themselves.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte fixes how many continuation bytes follow and which of its own bits count;
        // each continuation adds six bits. A stray continuation byte is taken as a one-byte
        // character, and a sequence cut short by the end keeps the bits read so far.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        std::size_t j = i + 1;
        for (int k = 0; k < extra && j < text.size(); ++k, ++j)
            cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        out.push_back(cp);
        i = j;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Writes one to four bytes by code point range; for example U+00E9, below 0x800, becomes 0xC3
    // 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Upper case for ASCII and Latin-1 letters, which is what names here carry.
char32_t upper(char32_t c) {
    // Latin-1 lower-case letters sit 32 above their capitals, as in ASCII; 0xF7 is skipped because
    // it is not a letter, and 0xFF, whose capital lies outside Latin-1, stays as it is.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 32;
    return c;
}

} // namespace

std::string relativeTime(std::string_view isoTime, core::Instant now) {
    const auto moment = core::parseIsoInstant(isoTime);
    if (!moment)
        return {};
    const auto atMs = core::epochMillis(*moment);
    const auto nowMs = core::epochMillis(now);
    if (nowMs - atMs < 60'000)
        return "nu"; // also a time in the future (a clock ahead of ours)
    const auto at = localTime(atMs);
    const auto today = localTime(nowMs);
    // Whole calendar days between the two local dates, so a mail from 23:50 read at 00:10 is
    // already one day back and gets "gist · 23:50".
    const auto daysAgo = dayNumber(today) - dayNumber(at);
    const auto time = clock(at);
    if (daysAgo == 0)
        return time;
    if (daysAgo == 1)
        return "gist · " + time;
    // Two to six days back show the weekday; seven or more fall through to the date.
    if (daysAgo < 7)
        return std::string(kShortWeekdays[static_cast<std::size_t>(at.tm_wday)]) + " · " + time;
    const std::string day =
        std::to_string(at.tm_mday) + " " + kShortMonths[static_cast<std::size_t>(at.tm_mon)];
    // Within the current calendar year the date keeps its time; from an earlier year the time
    // gives way to a two-digit year.
    if (at.tm_year == today.tm_year)
        return day + " · " + time;
    // Two digits and the terminator fit in four bytes; %02d pads, so a year ending in 5 prints
    // "05".
    char year[4];
    std::snprintf(year, sizeof year, "%02d", (at.tm_year + 1900) % 100);
    return day + " " + year;
}

std::string snippetText(std::string_view text) {
    const auto decoded = decodeEntities(text);
    std::string collapsed;
    collapsed.reserve(decoded.size());
    // pendingBlank only turns on once something has been written, so leading blanks vanish. A run
    // of blanks becomes one space, written just before the next visible character, so trailing
    // blanks vanish too. Example: "  a \n\t b  " gives "a b".
    bool pendingBlank = false;
    for (char c : decoded) {
        if (isBlank(c)) {
            pendingBlank = !collapsed.empty();
            continue;
        }
        if (pendingBlank)
            collapsed += ' ';
        pendingBlank = false;
        collapsed += c;
    }
    // The limit counts UTF-8 characters, not bytes: a text of exactly 90 characters comes back
    // whole, and one of 91 keeps 90 and gets "…".
    const auto cut = byteLengthOfCharacters(collapsed, kSnippetLength);
    if (cut >= collapsed.size())
        return collapsed;
    return collapsed.substr(0, cut) + "…";
}

namespace {
// Splits on space, tab, newline and carriage return only, and runs of these produce no empty
// words.
std::vector<std::u32string> wordsOf(std::string_view name) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : codePoints(name)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}
} // namespace

std::string initialsOfName(std::string_view name) {
    const auto words = wordsOf(name);
    // A name of blanks alone also yields no words and gets "?".
    if (words.empty())
        return "?";
    std::string out;
    if (words.size() == 1) {
        // A single word gives at most its first two code points, so a one-letter name gives one
        // letter.
        for (std::size_t i = 0; i < words[0].size() && i < 2; ++i)
            appendUtf8(out, upper(words[0][i]));
        return out;
    }
    // Middle words are ignored: "ab cd ef" gives "AE".
    appendUtf8(out, upper(words.front()[0]));
    appendUtf8(out, upper(words.back()[0]));
    return out;
}

std::string_view badgeColourOf(std::string_view address) {
    static constexpr std::array<std::string_view, 8> kColours{
        "#14b8a6", "#22d3ee", "#4ade80", "#f87171", "#facc15", "#a78bfa", "#fb7185", "#34d399"};
    // h wraps modulo 2^32 as an unsigned value, and the remainder by eight picks the colour.
    // Example: "ab" gives 97·31 + 98 = 3105, and 3105 % 8 = 1, the second entry.
    std::uint32_t h = 0;
    for (char32_t cp : codePoints(address)) {
        // As UTF-16 code units: characters beyond the basic plane count as two.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            h = h * 31 + static_cast<std::uint32_t>(0xD800 + (v >> 10));
            h = h * 31 + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
        } else {
            h = h * 31 + static_cast<std::uint32_t>(cp);
        }
    }
    return kColours[h % kColours.size()];
}

std::string_view bulkLabel(BulkAction action) {
    // SpamNewsletter leaves the switch and takes the shared "Afmelden" after it, as does any value
    // no case names.
    switch (action) {
    case BulkAction::Archive:
        return "Archiveren";
    case BulkAction::Trash:
        return "Verwijderen";
    case BulkAction::Spam:
        return "Spam markeren";
    case BulkAction::SpamNewsletter:
        break;
    }
    return "Afmelden";
}

std::string bulkResultText(BulkAction action, const BulkTally& tally) {
    const auto ok = std::to_string(tally.ok);
    const auto failed = std::to_string(tally.failed);
    // The three plain actions give one of two sentences: success and failure counts when something
    // failed, else the success count alone.
    switch (action) {
    case BulkAction::Archive:
        return tally.failed > 0 ? ok + " gearchiveerd, " + failed + " mislukt"
                                : ok + " mails gearchiveerd";
    case BulkAction::Trash:
        return tally.failed > 0 ? ok + " verwijderd, " + failed + " mislukt — lijst ververst"
                                : ok + " mails verwijderd";
    case BulkAction::Spam:
        return tally.failed > 0 ? ok + " als spam, " + failed + " mislukt"
                                : ok + " als spam gemarkeerd (Junk/Spam bij provider)";
    case BulkAction::SpamNewsletter:
        break;
    }
    // SpamNewsletter builds one sentence per tally part and appends a part only when its count is
    // above zero. Example: ok 3, failed 0, unsubscribed 2, attempts 0 gives "3 naar spam/reclame.
    // 2 afmelding OK.".
    std::string text = ok + " naar spam/reclame.";
    if (tally.failed > 0)
        text += " " + failed + " mislukt.";
    if (tally.unsubscribed > 0)
        text += " " + std::to_string(tally.unsubscribed) + " afmelding OK.";
    if (tally.unsubscribeAttempts > 0)
        text += " " + std::to_string(tally.unsubscribeAttempts) + "× afmelden mislukt.";
    return text;
}

std::string accountShortLabel(std::string_view email, std::string_view displayName) {
    const auto at = email.find('@');
    if (at != std::string_view::npos && at + 1 < email.size()) {
        std::string domain(email.substr(at + 1));
        for (auto& c : domain)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return domain;
    }
    // The display name counts only if it holds something besides spaces and tabs, and is trimmed
    // of those two alone.
    const auto first = displayName.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
        const auto last = displayName.find_last_not_of(" \t");
        return std::string(displayName.substr(first, last - first + 1));
    }
    // Fallbacks: "user@" with a blank display name gives "user", an address without "@" comes back
    // whole, and "@" alone or an empty address gives "Account".
    if (at != std::string_view::npos && at > 0)
        return std::string(email.substr(0, at));
    if (at == std::string_view::npos && !email.empty())
        return std::string(email);
    return "Account";
}

std::string countedWord(int count, std::string_view singular, std::string_view plural) {
    // Only a count of exactly one takes the singular; zero and negative counts take the plural.
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

} // namespace parvel::views
