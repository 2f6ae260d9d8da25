/*
 * Turns an assistant's raw summary of a mail thread into at most four short lines. cleanSummary
 * tries three paths in order. A cancelled meeting in the last mail gets a fixed Dutch or English
 * text, plus the organiser's own sentence when one is found. Otherwise an assistant summary that
 * survives bulletLines is used. Failing that, fallbackLine builds one line from the last mail's
 * readable text and runs it through bulletLines as well. Every regex is a function-local static,
 * built on first use and shared by later calls, and lengths are counted in UTF-8 characters, not
 * bytes.
 */
#include "assistant/summary_cleanup.hpp"

#include "assistant/readable_text.hpp"
#include "calendar/meeting_detection.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"

#include <glib.h>

#include <algorithm>

namespace parvel::assistant {
namespace {

using core::RegexFlag;
constexpr auto kCi = RegexFlag::CaseInsensitive;

std::string trimmed(std::string_view text) {
    return std::string(core::trimmedText(text));
}

// Counts UTF-8 characters through GLib, passing the byte length so the view need not be
// NUL-terminated; the text is taken to be valid UTF-8.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// Cuts after `count` characters, never inside a multi-byte character: GLib's pointer to character
// `count` gives the byte length of the prefix. A text of `count` characters or fewer comes back
// whole.
std::string firstCharacters(std::string_view text, std::size_t count) {
    if (characterCount(text) <= count)
        return std::string(text);
    const char* end = g_utf8_offset_to_pointer(text.data(), static_cast<glong>(count));
    return std::string(text.substr(0, static_cast<std::size_t>(end - text.data())));
}

// Matches http(s) and www addresses up to the next white space; bulletLines both strips them and
// rejects on them.
const core::Regex& webAddress() {
    static const core::Regex p = core::textPattern(R"((?:https?://|www\.)\S+)", kCi);
    return p;
}
// Host names that serve images embedded in mails; a bullet naming one is dropped.
const core::Regex& imageHost() {
    static const core::Regex p = core::textPattern(
        R"((?:googleusercontent\.com|ggpht\.com|gstatic\.com|outlook\.office(?:365)?\.com|attachments\.office\.net|mail\.yimg\.com))",
        kCi);
    return p;
}
// A line that starts with a mail header label in Dutch or English, such as "Van:" or "Subject:";
// Multiline lets ^ match at every line start, so searchAll counts header lines.
const core::Regex& headerLabel() {
    static const core::Regex p = core::textPattern(
        R"(^\s*(?:from|van|sent|to|aan|subject|onderwerp)\s*:)", kCi | RegexFlag::Multiline);
    return p;
}

// Every run of white space, line breaks included, becomes one space, and both ends are trimmed.
std::string collapsed(std::string_view text) {
    static const core::Regex space = core::textPattern(R"(\s+)");
    return trimmed(space.replace(text, " "));
}

// Returns the pieces between the matches, empty ones included: n matches give n+1 parts, so "a\nb"
// gives "a" and "b", and a text with no match gives itself.
std::vector<std::string> splitOn(std::string_view text, const core::Regex& separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (const auto& m : separator.searchAll(text)) {
        parts.emplace_back(text.substr(at, m.position() - at));
        at = m.end();
    }
    parts.emplace_back(text.substr(at));
    return parts;
}

// At most four bullet sentences, or nothing when the text is no usable summary.
std::string bulletLines(std::string_view summary) {
    static const core::Regex references =
        core::textPattern(R"(\[cid:[^\]]+\]|\[(?:mobilePhone|emailAddress|website|address|X)\])");
    static const core::Regex placeholder =
        core::textPattern(R"(\[[A-Za-z_ ]{1,40}\]|\{\{[^}]*\}\})");
    // Web addresses and the listed reference tags are removed first; what remains must still pass
    // the checks below.
    std::string text = trimmed(references.replace(webAddress().replace(trimmed(summary), ""), ""));
    const auto headerLines = headerLabel().searchAll(text).size();
    // Rejects the summary outright when it is empty, longer than 520 characters, still holds an
    // address or an unclosed "[cid:", has two or more header lines, or holds a placeholder such as
    // a bracketed word of up to 40 letters or a "{{...}}" template.
    if (text.empty() || characterCount(text) > 520 || webAddress().test(text) ||
        text.find("[cid:") != std::string::npos || headerLines >= 2 || placeholder.test(text))
        return {};
    // A separator is a line break, with or without a bullet mark (•, * or -) after it, or a • or *
    // between spaces inside a line.
    static const core::Regex lineOrBullet =
        core::textPattern(R"((?:\n|^)\s*[•*-]\s+|\n|\s[•*]\s+)");
    std::vector<std::string> parts;
    for (auto& part : splitOn(text, lineOrBullet))
        if (characterCount(trimmed(part)) > 4)
            parts.push_back(trimmed(part));
    // A single line has no bullets to split, so the whole text is split again at sentence ends,
    // keeping pieces longer than 8 characters.
    if (parts.size() == 1) {
        static const core::Regex sentenceEnd = core::textPattern(R"((?<=[.!?])\s+)");
        parts.clear();
        for (auto& part : splitOn(text, sentenceEnd))
            if (characterCount(trimmed(part)) > 8)
                parts.push_back(trimmed(part));
    }
    std::string out;
    int kept = 0;
    for (const auto& raw : parts) {
        std::string part = collapsed(raw);
        // Over 160 characters: the first 157 plus an ellipsis, 158 characters in all.
        if (characterCount(part) > 160)
            part = firstCharacters(part, 157) + "\u2026";
        // Pieces that still carry an address, an image host, a cid reference or a header label are
        // skipped and do not count towards the four.
        if (webAddress().test(part) || imageHost().test(part) ||
            part.find("[cid:") != std::string::npos || headerLabel().test(part))
            continue;
        // Checked after filtering, so a fifth usable piece ends the loop while skipped pieces
        // never do; with no usable piece the result is empty and the caller falls back.
        if (kept == 4)
            break;
        out += (kept++ ? "\n" : "") + part;
    }
    return out;
}

// -- a cancelled appointment ---------------------------------------------------------------------

std::string cancellationTitle(const mail::Mail& last, const mail::Thread& thread) {
    // Takes the subject after a Dutch "Geannuleerde afspraak/vergadering/uitnodiging:" prefix. For
    // "Geannuleerde afspraak: Jan — Overleg op di 4 mrt" the rest is "Jan — Overleg op di 4 mrt",
    // and organiserAndTitle yields "Overleg"; without the dash, titleBeforeDay takes the text
    // before "op" and a day abbreviation.
    static const core::Regex subject = core::textPattern(
        R"(^geannuleerde\s+(?:afspraak|vergadering|uitnodiging)\s*:\s*(.+)$)", kCi);
    static const core::Regex organiserAndTitle =
        core::textPattern(R"(^(.+?)\s*[—–-]\s*(.+?)\s+op\s+)", kCi);
    static const core::Regex titleBeforeDay = core::textPattern(
        R"(^(.+?)\s+op\s+(?:ma|di|wo|do|vr|za|zo|mon|tue|wed|thu|fri|sat|sun))", kCi);
    const std::string lastSubject = trimmed(last.subject); // the match points into it
    if (const auto m = subject.search(lastSubject)) {
        const std::string rest(m->str(1));
        if (const auto both = organiserAndTitle.search(rest))
            return std::string(both->str(2));
        if (const auto title = titleBeforeDay.search(rest))
            return std::string(title->str(1));
        // When neither pattern matches, the text before the last "(" is used, or all of it when
        // there is none (npos as a length takes the whole string), capped at 120 characters.
        const std::size_t bracket = rest.rfind('(');
        return firstCharacters(trimmed(rest.substr(0, bracket)), 120);
    }
    // The last mail's subject lacks the cancelled form, so the thread subject is used with any
    // such prefix removed, capped at 80 characters.
    static const core::Regex prefix =
        core::textPattern(R"(^geannuleerde\s+(?:afspraak|vergadering):\s*)", kCi);
    return firstCharacters(trimmed(prefix.replace(trimmed(thread.subject), "")), 80);
}

// The organiser's own words in a cancellation, if any.
std::string personalMessage(const mail::Mail& mail) {
    static const core::Regex opening = core::textPattern(
        R"(^(?:deze\s+(?:afspraak|vergadering|uitnodiging)\s+is\s+geannuleerd|this\s+(?:event|appointment|meeting)\s+(?:has\s+been\s+)?cancel+led)[.!?\s]*)",
        kCi);
    static const core::Regex footer =
        core::textPattern(R"(✦\s*samenvatting:[\s\S]*|thread:\s*\d+\s+bericht[\s\S]*)", kCi);
    static const core::Regex sentenceEnd = core::textPattern(R"((?<=[.!?])\s+|\n)");
    static const core::Regex detailLine = core::textPattern(
        R"(^(?:wanneer|when|organisator|organizer|deelnemer|gasten|guests|van:|from:))", kCi);
    // The stock cancellation sentence at the start, and everything from a summary or thread footer
    // onwards, are removed before looking for the organiser's words.
    const std::string text =
        trimmed(footer.replace(opening.replace(readableText(mail, 600), "", false), ""));
    // Fewer than 12 characters left means there is no message.
    if (characterCount(text) < 12)
        return {};
    for (const auto& raw : splitOn(text, sentenceEnd)) {
        const std::string sentence = trimmed(raw);
        const std::size_t n = characterCount(sentence);
        // The first line or sentence of 12 to 220 characters that is not a detail line (time,
        // organiser, guests, sender) is the message.
        if (n >= 12 && n <= 220 && !detailLine.test(sentence))
            return sentence;
    }
    return {};
}

std::string cancellationSummary(const mail::Mail& last, const mail::Thread& thread,
                                SummaryLanguage language, core::Instant now) {
    const std::string title = cancellationTitle(last, thread);
    // May be empty, in which case the text names no time.
    const auto when = calendar::cancellationWhenLabel(last, now);
    std::string out =
        language == SummaryLanguage::Dutch
            ? "Afspraak \"" + title + "\"" + (when ? " op " + *when : "") +
                  " is geannuleerd.\nGeen reactie nodig, tenzij je een nieuwe datum wilt "
                  "afspreken."
            : "Appointment \"" + title + "\"" + (when ? " on " + *when : "") +
                  " was cancelled.\nNo reply needed unless you want to reschedule.";
    // The organiser's sentence, when found, becomes a third line.
    if (const std::string message = personalMessage(last); !message.empty())
        out += "\n" + message;
    return out;
}

// -- the fallback line ----------------------------------------------------------------------------

std::string senderFirstName(const mail::Mail& mail) {
    // Takes the display name, else the address, and keeps only the part before the first space or
    // tab, so an address stays whole; an empty result becomes "Afzender" in either language.
    std::string name = trimmed(mail.from.name.value_or(""));
    if (name.empty())
        name = trimmed(mail.from.email);
    const std::size_t space = name.find_first_of(" \t");
    name = name.substr(0, space);
    return name.empty() ? "Afzender" : name;
}

std::string fallbackLine(const std::vector<mail::Mail>& mails, const mail::Thread& thread,
                         SummaryLanguage language) {
    const bool dutch = language == SummaryLanguage::Dutch;
    if (mails.empty())
        return dutch ? "Geen berichten in deze thread." : "No messages in this thread.";
    const mail::Mail& last = mails.back();
    const std::string name = senderFirstName(last);
    // Sentence ends or any run of line breaks split the last mail's text; pieces of 13 to 199
    // characters are candidates.
    static const core::Regex sentenceEnd = core::textPattern(R"((?<=[.!?])\s+|\n+)");
    static const core::Regex detail =
        core::textPattern(R"(^(?:wanneer|organisator|gasten|guests))", kCi);
    std::vector<std::string> sentences;
    for (const auto& raw : splitOn(readableText(last, 1500), sentenceEnd)) {
        std::string s = trimmed(raw);
        const std::size_t n = characterCount(s);
        if (n >= 13 && n <= 199)
            sentences.push_back(std::move(s));
    }
    // With no candidate, the line names only the sender and the thread subject.
    if (sentences.empty())
        return name + (dutch ? " schreef over \"" : " wrote about \"") + thread.subject + "\".";
    // Picks the first candidate not starting with a meeting detail label, else the first
    // candidate.
    const auto chosen = std::find_if(sentences.begin(), sentences.end(),
                                     [](const std::string& s) { return !detail.test(s); });
    const std::string line = name + ": " + (chosen != sentences.end() ? *chosen : sentences[0]);
    // The line also passes through bulletLines; when it is rejected there, for instance for a
    // placeholder, the plain line is returned.
    const std::string bullets = bulletLines(line);
    return bullets.empty() ? line : bullets;
}

} // namespace

bool isCancelledMeeting(const mail::Mail& mail) {
    return calendar::isCancelledMeeting(mail);
}

std::string cleanSummary(std::string_view summary, const mail::Thread& thread,
                         const std::vector<mail::Mail>& mails, SummaryLanguage language,
                         core::Instant now) {
    // A cancellation in the last mail takes precedence over whatever the assistant wrote.
    if (!mails.empty() && isCancelledMeeting(mails.back()))
        return cancellationSummary(mails.back(), thread, language, now);
    if (std::string bullets = bulletLines(summary); !bullets.empty())
        return bullets;
    return fallbackLine(mails, thread, language);
}

} // namespace parvel::assistant
