/*
 * Builds the agenda proposal for a mail thread. It picks the newest mail not sent by the user,
 * strips reply prefixes from the subject, and names the sender and their company from the display
 * name or else from the address domain. It takes the time from meeting detection or, failing that,
 * from the time phrases in the mail. The description lists the optional summary and then every
 * mail of the thread. All helpers are pure functions of their arguments, and eventFromThread
 * relies on `mails` being oldest first so that the reverse scan finds the newest mail.
 */
#include "calendar/event_proposal.hpp"

#include "calendar/meeting_detection.hpp"
#include "core/regex.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/find_time_phrases.hpp"
#include "reminders/local_time.hpp"

#include <algorithm>
#include <cstdio>

namespace parvel::calendar {
namespace {

// Used only to size the suggested end: an hour after a timed hit, half an hour after a date-only
// hit.
constexpr core::Millis kMinute{60'000};

std::string lowerAddress(std::string_view address) {
    return core::lowerCasedText(core::trimmedText(address));
}

// Scans newest first and returns the newest mail whose sender is not the user. When every mail is
// the user's own, it falls back to the newest mail. It returns null only for an empty list.
const mail::Mail* mailFromOthers(const std::vector<mail::Mail>& mails,
                                 const std::string& userAddress) {
    const std::string me = lowerAddress(userAddress);
    for (auto it = mails.rbegin(); it != mails.rend(); ++it)
        if (lowerAddress(it->from.email) != me)
            return &*it;
    return mails.empty() ? nullptr : &mails.back();
}

// Only an ASCII lowercase first letter is raised; an empty string or any other first character
// comes back unchanged.
std::string capitalised(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Splits on a spaced hyphen " - ", an en dash, an em dash or a bar, trimming each piece. "Anna de
// Vries | Studio Noord" gives two parts, while "Jan-Willem" stays whole because a bare hyphen
// needs spaces around it.
std::vector<std::string> splitName(std::string_view name) {
    static const core::Regex separator(R"( - |–|—|\|)");
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (const auto& m : separator.searchAll(name)) {
        parts.emplace_back(core::trimmedText(name.substr(from, m.position() - from)));
        from = m.end();
    }
    parts.emplace_back(core::trimmedText(name.substr(from)));
    // Dropping empty pieces means "| Studio" yields a single part, so personOf then uses the
    // address instead of the name split.
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    return parts;
}

// "studio-noord.nl" → "Studio Noord": the label before the top-level domain.
std::optional<std::string> companyOfAddress(std::string_view address) {
    // The domain is whatever follows the last '@'; an address without one gives no company.
    const auto at = address.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view domain = address.substr(at + 1);
    const auto lastDot = domain.rfind('.');
    // A domain with no dot, or one that begins with its only dot, has no label before the
    // top-level domain.
    if (lastDot == std::string_view::npos || lastDot == 0)
        return std::nullopt;
    const std::string_view rest = domain.substr(0, lastDot);
    // Only the last label before the top-level domain counts, so "mail.studio-noord.nl" gives
    // "studio-noord".
    const auto labelStart = rest.rfind('.');
    const std::string_view label =
        labelStart == std::string_view::npos ? rest : rest.substr(labelStart + 1);
    std::string company;
    std::size_t from = 0;
    // Each hyphen-separated piece is capitalised and joined with single spaces; the empty pieces
    // left by doubled or edge hyphens are skipped.
    while (from <= label.size()) {
        const auto dash = label.find('-', from);
        const auto part =
            label.substr(from, dash == std::string_view::npos ? label.npos : dash - from);
        if (!part.empty())
            company.append(company.empty() ? "" : " ").append(capitalised(std::string(part)));
        if (dash == std::string_view::npos)
            break;
        from = dash + 1;
    }
    // A label made only of hyphens, such as "-", leaves nothing and so gives no company.
    if (company.empty())
        return std::nullopt;
    return company;
}

struct PersonAndCompany {
    std::string person;
    std::optional<std::string> company;
};

// When the display name splits into two or more parts, the first is the person and the rest,
// rejoined with " - ", the company: "Anna | Studio | Noord" gives "Anna" and "Studio - Noord".
// Otherwise the whole name is the person, and the company comes from the address domain.
PersonAndCompany personOf(const mail::Participant& sender) {
    const std::string name(core::trimmedText(sender.name.value_or("")));
    if (auto parts = splitName(name); parts.size() >= 2) {
        std::string company = parts[1];
        for (std::size_t i = 2; i < parts.size(); ++i)
            company.append(" - ").append(parts[i]);
        return {parts[0], company};
    }
    const std::string address(core::trimmedText(sender.email));
    std::string person = name;
    // Without a display name, the capitalised part before '@' names the person:
    // "anna@studio-noord.nl" gives "Anna". An address without '@' is used whole.
    if (person.empty())
        person = capitalised(address.substr(0, address.find('@')));
    return {person, companyOfAddress(address)};
}

std::string withoutReplyPrefixes(std::string_view subject) {
    // Removes any run of leading "re:", "fw:", "fwd:" or "antw:" in any case, so "RE: Fwd:
    // Offerte" becomes "Offerte".
    static const core::Regex prefixes =
        core::textPattern(R"(^(?:(?:re|fw|fwd|antw):\s*)+)", core::RegexFlag::CaseInsensitive);
    return std::string(core::trimmedText(prefixes.replace(core::trimmedText(subject), "", false)));
}

// Local time as day-month-year hour:minute, for example "18-12-2026 09:00"; a string that does not
// parse is shown as it is.
std::string shortDutchDateTime(const std::string& iso) {
    const auto moment = core::parseIsoInstant(iso);
    if (!moment)
        return iso;
    const auto t = reminders::toLocalDateTime(*moment);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d", t.day, t.month, t.year, t.hour,
                  t.minute);
    return text;
}

// Runs of three or more newlines shrink to one blank line. The text is cut where advanceCharacters
// counts 800 characters from the start, and the ellipsis is added only when something was cut.
std::string mailTextForDescription(std::string_view body) {
    static const core::Regex manyBreaks(R"(\n{3,})");
    std::string text = manyBreaks.replace(core::trimmedText(body), "\n\n");
    const std::size_t cut = core::advanceCharacters(text, 0, 800);
    if (cut < text.size())
        text = text.substr(0, cut) + "…";
    return text;
}

// The layout is an optional summary line and a blank line, then a count line ("1 bericht", "3
// berichten") with the thread subject, then for each mail a "— sender · subject · date —" line,
// its body and a blank line. The final trim removes the trailing blank line.
std::string descriptionOf(const mail::Thread& thread, const std::vector<mail::Mail>& mails,
                          const std::optional<std::string>& summary) {
    std::vector<std::string> lines;
    if (summary) {
        lines.push_back("✦ Samenvatting: " + *summary);
        lines.emplace_back();
    }
    lines.push_back("Thread: " + std::to_string(mails.size()) +
                    (mails.size() == 1 ? " bericht" : " berichten") + " · " + thread.subject);
    lines.emplace_back();
    for (const auto& m : mails) {
        // An absent or empty display name falls back to the address.
        const std::string sender =
            m.from.name && !m.from.name->empty() ? *m.from.name : m.from.email;
        const std::string subject = m.subject.empty() ? "(geen onderwerp)" : m.subject;
        lines.push_back("— " + sender + " · " + subject + " · " + shortDutchDateTime(m.receivedAt) +
                        " —");
        lines.push_back(mailTextForDescription(m.bodyText));
        lines.emplace_back();
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i)
        joined.append(i ? "\n" : "").append(lines[i]);
    return std::string(core::trimmedText(joined));
}

} // namespace

EventProposal eventFromThread(const mail::Thread& thread, const std::vector<mail::Mail>& mails,
                              const std::string& userAddress,
                              const std::optional<std::string>& summary, core::Instant now) {
    EventProposal proposal;
    proposal.threadId = thread.id;
    proposal.aiSummary = summary;
    const mail::Mail* chosen = mailFromOthers(mails, userAddress);

    // The thread subject wins; the chosen mail's subject is used only when the thread's subject is
    // empty, and "Afspraak" is used when both are empty or no mail exists.
    const std::string rawSubject =
        !thread.subject.empty() ? thread.subject : (chosen ? chosen->subject : std::string());
    proposal.subject = withoutReplyPrefixes(rawSubject);
    if (proposal.subject.empty())
        proposal.subject = "Afspraak";
    proposal.title = proposal.subject;
    // With no mails at all, the proposal keeps only its subject, title and description, with no
    // sender, company or time.
    if (chosen) {
        const auto who = personOf(chosen->from);
        proposal.primarySender = {chosen->from.email, who.person};
        proposal.company = who.company;
        // Gives for example "Offerte — Anna (Studio Noord)". With neither a company nor a person,
        // the title stays the bare subject.
        if (who.company)
            proposal.title += " — " + who.person + " (" + *who.company + ")";
        else if (!who.person.empty())
            proposal.title += " — " + who.person;

        // A detected meeting span sets both ends and counts as an explicit time.
        if (auto span = meetingTimeOfMail(*chosen, now)) {
            proposal.suggestedStart = span->start;
            proposal.suggestedEnd = span->end;
            proposal.hasExplicitTime = true;
        } else {
            // Otherwise the first time phrase that carries a clock time wins, else the first
            // phrase found as a date only. With no phrases, start and end stay empty and
            // hasExplicitTime stays false.
            const auto hits = reminders::findTimePhrases(subjectAndText(*chosen), now);
            const auto timed =
                std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.hasTime; });
            if (!hits.empty()) {
                const auto& hit = timed != hits.end() ? *timed : hits.front();
                proposal.hasExplicitTime = timed != hits.end();
                proposal.suggestedStart = hit.date;
                proposal.suggestedEnd =
                    hit.date + (proposal.hasExplicitTime ? 60 * kMinute : 30 * kMinute);
            }
        }
    }
    // The description covers every mail of the thread, not only the chosen one.
    proposal.description = descriptionOf(thread, mails, summary);
    return proposal;
}

} // namespace parvel::calendar
