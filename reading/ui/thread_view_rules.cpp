/*
 * Text rules and open-mail state for the thread view: entity decoding and whitespace collapsing
 * for snippets, shortened previews of collapsed mails, labels for senders, contacts, trackers and
 * times, ISO week numbers, and the words a cancelled meeting keeps. The helpers in the unnamed
 * namespace count and cut UTF-8 by character, decode character references and split text into
 * sentences, and the public functions build on them. ExpandedMails keeps a set of open positions
 * over a mail count; after reset and after each collapse, a nonempty thread has at least one open
 * mail.
 */
#include "reading/ui/thread_view_rules.hpp"

#include "assistant/readable_text.hpp"
#include "calendar/meeting_detection.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "frame/settings/settings_defaults.hpp"
#include "views/row_text.hpp"

#include <algorithm>
#include <ctime>

namespace parvel::reading::ui {
namespace {

constexpr std::size_t kCancellationTextMaximum = 600;
constexpr std::size_t kMessageMinimum = 12;
constexpr std::size_t kSentenceMaximum = 220;

// A character is each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
// counts once.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The byte length of the first `count` characters.
std::size_t bytesOfCharacters(std::string_view text, std::size_t count) {
    // Each step takes a lead byte and then its continuation bytes, so a cut never splits a
    // character: "aéb" with count 2 gives 3 bytes.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

// A numeric reference's code point, when it names one a text may hold.
std::optional<char32_t> numericReference(std::string_view digits, bool hex) {
    // Seven digits at most keeps the accumulator in range (0xFFFFFFF or 9999999). Zero, values
    // above 0x10FFFF and surrogates are refused. For example, "233" decimal gives U+00E9.
    if (digits.empty() || digits.size() > 7)
        return std::nullopt;
    char32_t value = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

// Decodes one reference starting at `text[i] == '&'`; answers the bytes it used (0: none).
std::size_t decodeReference(std::string_view text, std::size_t i, std::string& out) {
    // Only these five names are known. "&eacute;" returns 0, and the caller then copies the '&' as
    // it stands.
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
    const auto rest = text.substr(i);
    for (const auto& [name, value] : kNamed)
        if (rest.starts_with(name)) {
            out += value;
            return name.size();
        }
    if (!rest.starts_with("&#"))
        return 0;
    // "&#x41;" reads "41" as hex, appends 'A' and uses 6 bytes. A missing ';' or a bad digit uses
    // none.
    const bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
    const std::size_t start = hex ? 3 : 2;
    const auto semicolon = rest.find(';', start);
    if (semicolon == std::string_view::npos)
        return 0;
    const auto code = numericReference(rest.substr(start, semicolon - start), hex);
    if (!code)
        return 0;
    // A numeric non-breaking space becomes a plain space, as "&nbsp;" does, so the whitespace
    // collapse later merges it.
    core::appendUtf8(out, *code == 0xA0 ? U' ' : *code);
    return semicolon + 1;
}

// Trims the text, then turns each run of ASCII blanks into one space: "a \t\n b" becomes "a b".
std::string collapsedWhiteSpace(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : core::trimmed(text)) {
        if (core::isAsciiBlank(c)) {
            blank = true;
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a replacement is never scanned again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whole seconds only: integer division drops the milliseconds before the conversion to local time.
std::tm localDate(core::Instant moment) {
    const std::time_t seconds = static_cast<std::time_t>(core::epochMillis(moment) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

bool startsWithLeadWord(std::string_view sentence) {
    // Anchored and case-insensitive: sentences that open with an invitation field label are not
    // taken as the sender's message.
    static const core::Regex lead(
        R"(^(?:wanneer|when|organisator|organizer|deelnemer|gasten|guests|van:|from:))",
        core::RegexFlag::CaseInsensitive);
    return lead.test(sentence);
}

std::vector<std::string> sentencesOf(std::string_view text) {
    // Breaks after '.', '!' or '?' followed by whitespace, and at each line break. "Sorry! Tot
    // later.\nGroet" gives "Sorry!", "Tot later." and "Groet". Pieces are trimmed and may be
    // empty.
    static const core::Regex breaks(R"((?<=[.!?])\s+|\r?\n)");
    std::vector<std::string> sentences;
    std::size_t from = 0;
    for (const auto& m : breaks.searchAll(text)) {
        sentences.emplace_back(core::trimmed(text.substr(from, m.position() - from)));
        from = m.end();
    }
    sentences.emplace_back(core::trimmed(text.substr(from)));
    return sentences;
}

} // namespace

std::string decodedSnippet(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A '&' that starts no known reference falls through and is copied as a plain byte.
        if (text[i] == '&')
            if (const auto used = decodeReference(text, i, decoded)) {
                i += used;
                continue;
            }
        decoded += text[i++];
    }
    return collapsedWhiteSpace(decoded);
}

std::string headerSubtitle(const mail::Thread& thread) {
    // The decoded latest snippet wins. If it is missing or decodes to nothing, the participants'
    // sender labels are joined with ", ".
    auto subtitle = thread.latestSnippet ? decodedSnippet(*thread.latestSnippet) : std::string();
    if (!subtitle.empty())
        return subtitle;
    for (const auto& person : thread.participants) {
        if (!subtitle.empty())
            subtitle += ", ";
        subtitle += senderLabel(person);
    }
    return subtitle;
}

std::string collapsedSnippet(std::string_view bodyText) {
    std::string text(core::trimmed(bodyText));
    // "&amp;" is replaced last, so "&amp;lt;" ends as the literal "&lt;" rather than "<".
    text = replaceAll(std::move(text), "&nbsp;", " ");
    text = replaceAll(std::move(text), "&lt;", "<");
    text = replaceAll(std::move(text), "&gt;", ">");
    text = replaceAll(std::move(text), "&amp;", "&");
    std::string words;
    std::size_t count = 0;
    // Takes up to kCollapsedSnippetWords words, split on ASCII blanks and joined by single spaces.
    // Text of blanks only gives the placeholder.
    for (std::size_t i = 0; i < text.size() && count < kCollapsedSnippetWords;) {
        while (i < text.size() && core::isAsciiBlank(text[i]))
            ++i;
        const auto start = i;
        while (i < text.size() && !core::isAsciiBlank(text[i]))
            ++i;
        if (i == start)
            break;
        if (!words.empty())
            words += ' ';
        words.append(text, start, i - start);
        ++count;
    }
    if (words.empty())
        return "(Geen tekstvoorbeeld)";
    // Too long: the text is cut at a character boundary to three characters under the limit, then
    // the ellipsis is added.
    if (characterCount(words) > kCollapsedSnippetLength)
        return words.substr(0, bytesOfCharacters(words, kCollapsedSnippetLength - 3)) + "…";
    return words;
}

std::string trackerBannerText(int count) {
    return std::to_string(count) + (count == 1 ? " tracker" : " trackers") +
           " geblokkeerd — afzender ziet niet dat je opent";
}

std::string trackerBannerTooltip(const std::vector<std::string>& domains) {
    if (domains.empty())
        return "Tracker-elementen geblokkeerd";
    std::string text = "Geblokkeerde domeinen: ";
    for (std::size_t i = 0; i < domains.size(); ++i)
        text += (i ? ", " : "") + domains[i];
    return text;
}

bool hasHtmlBody(const mail::Mail& mail) {
    return !core::isBlank(mail.bodyHtml);
}

std::string forwardSubject(std::string_view subject) {
    // Only the exact, case-sensitive prefix "Fwd:" counts as already forwarded.
    if (subject.starts_with("Fwd:"))
        return std::string(subject);
    return "Fwd: " + std::string(subject);
}

bool sentByUser(const mail::Mail& mail, std::string_view accountEmail) {
    // An empty or blank account address falls back to frame::DemoOwnerAddress. Matching ignores
    // ASCII case.
    const auto own = core::trimmed(accountEmail);
    return core::equalsIgnoringAsciiCase(mail.from.email,
                                         own.empty() ? frame::DemoOwnerAddress : own);
}

const mail::Mail* latestIncoming(const std::vector<mail::Mail>& mails,
                                 std::string_view accountEmail) {
    // Walks from the newest mail back and returns the first one the user did not send. The result
    // is null for an empty list or when the user sent every mail, and it points into `mails`.
    for (auto it = mails.rbegin(); it != mails.rend(); ++it)
        if (!sentByUser(*it, accountEmail))
            return &*it;
    return nullptr;
}

int isoWeekOf(core::Instant moment) {
    const auto date = localDate(moment);
    // tm_wday counts from Sunday 0; the shift makes Monday 0 and Sunday 6.
    const int weekday = (date.tm_wday + 6) % 7; // Monday 0
    // The Thursday of the same week decides the year and the week.
    const int thursdayYday = date.tm_yday - weekday + 3;
    if (thursdayYday < 0) {
        // Belongs to the last week of the previous year.
        return isoWeekOf(moment - core::Millis{std::int64_t{date.tm_yday + 1} * 86'400'000});
    }
    const int year = date.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // A Thursday past the year's last day means week 1 of the next year. A Monday at tm_yday 363
    // in a 365-day year gives 366, so it is week 1.
    if (thursdayYday >= (leap ? 366 : 365))
        return 1;
    // A Thursday at tm_yday 3 is week 1, and at tm_yday 10 it is week 2.
    return thursdayYday / 7 + 1;
}

std::string mailTimeLabel(std::string_view receivedAt, core::Instant now) {
    const auto moment = core::parseIsoInstant(receivedAt);
    // An unparsable timestamp gives an empty label, not a partial one.
    if (!moment)
        return {};
    return views::relativeTime(receivedAt, now) + " · week " + std::to_string(isoWeekOf(*moment));
}

std::string senderLabel(const mail::Participant& from) {
    // A missing or empty name falls back to the address.
    return from.name && !from.name->empty() ? *from.name : from.email;
}

std::string contactLabel(const mail::Participant& contact) {
    if (!contact.name || contact.name->empty())
        return contact.email;
    return *contact.name + " <" + contact.email + ">";
}

std::optional<std::string> cancellationMessage(const mail::Mail& mail) {
    static const core::Regex lead(
        R"(^(?:deze\s+(?:afspraak|vergadering|uitnodiging)\s+is\s+geannuleerd|this\s+(?:event|appointment|meeting)\s+(?:has\s+been\s+)?cancel+led)[.!?\s]*)",
        core::RegexFlag::CaseInsensitive);
    static const core::Regex summary(R"(✦\s*samenvatting:[\s\S]*)",
                                     core::RegexFlag::CaseInsensitive);
    static const core::Regex threadTail(R"(thread:\s*\d+\s+bericht[\s\S]*)",
                                        core::RegexFlag::CaseInsensitive);
    // Reads at most 600 characters of readable text. It strips a leading cancellation phrase and
    // everything from the summary marker or thread tail onward.
    auto text = assistant::readableText(mail, kCancellationTextMaximum);
    text = lead.replace(text, "", false);
    text = summary.replace(text, "");
    text = threadTail.replace(text, "");
    const std::string rest(core::trimmed(text));
    // Under 12 characters left means the mail has no words of its own.
    if (characterCount(rest) < kMessageMinimum)
        return std::nullopt;
    // The first sentence of 12 to 220 characters that opens with no field label is the message.
    for (auto& sentence : sentencesOf(rest)) {
        const auto length = characterCount(sentence);
        if (length >= kMessageMinimum && length <= kSentenceMaximum &&
            !startsWithLeadWord(sentence))
            return sentence;
    }
    return std::nullopt;
}

bool hidesBody(const mail::Mail& mail) {
    // Only a cancelled meeting without its own message hides its body. Any other mail shows it.
    return calendar::isCancelledMeeting(mail) && !cancellationMessage(mail);
}

// A new thread opens only its last mail. A count of zero leaves nothing open.
void ExpandedMails::reset(std::size_t mailCount) {
    count_ = mailCount;
    open_.clear();
    if (mailCount > 0)
        open_.insert(mailCount - 1);
}

void ExpandedMails::expand(std::size_t position) {
    // Positions at or past the count are ignored.
    if (position < count_)
        open_.insert(position);
}

void ExpandedMails::collapse(std::size_t position) {
    // Collapsing the only open mail reopens the last one. So collapsing a lone open last mail
    // leaves it open.
    open_.erase(position);
    if (open_.empty() && count_ > 0)
        open_.insert(count_ - 1);
}

void ExpandedMails::toggle(std::size_t position) {
    if (isOpen(position))
        collapse(position);
    else
        expand(position);
}

// Scans from the first mail. The result is nullopt when every mail is open or the count is zero.
std::optional<std::size_t> ExpandedMails::firstCollapsed() const {
    for (std::size_t i = 0; i < count_; ++i)
        if (!isOpen(i))
            return i;
    return std::nullopt;
}

std::optional<std::size_t> ExpandedMails::lastCollapsed() const {
    // Scans backward from the last position. `i-- > 0` stops at position 0 without unsigned
    // wraparound.
    for (std::size_t i = count_; i-- > 0;)
        if (!isOpen(i))
            return i;
    return std::nullopt;
}

} // namespace parvel::reading::ui
