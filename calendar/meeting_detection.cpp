/*
 * Decides what a mail means for scheduling: whether it is bulk mail, a cancellation, about a
 * meeting or asking for one, and which start and end it names. isNewsletter and isCancelledMeeting
 * act as gates that isMeetingMail and asksForMeeting check first. meetingTimeOfMail tries sources
 * in a fixed order: the Outlook start and end with their zone names (via instantInZone and the
 * Windows zone table), then a fixed time found by the reminders time reader, then a booked
 * appointment's confirmation. cancellationWhenLabel formats that span. Most patterns are plain
 * regexes run on lowercased text, so only those that see unlowered text need the case-insensitive
 * flag.
 */
#include "calendar/meeting_detection.hpp"

#include "calendar/appointment_detection.hpp"
#include "calendar/free_slots.hpp"
#include "calendar/zone_names.hpp"
#include "core/regex.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/local_time.hpp"
#include "reminders/meeting_time.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

namespace parvel::calendar {
namespace {

using core::RegexFlag;
// Used where a pattern may read text that was not lowercased first (asksForMeeting reads
// subjectAndText as is).
constexpr RegexFlag kCi = RegexFlag::CaseInsensitive;

// Trimmed and lowercased so the sender patterns below, which are written in lowercase and not
// case-insensitive, still match "NoReply@…".
std::string lowerSenderAddress(const mail::Mail& mail) {
    return core::lowerCasedText(core::trimmedText(mail.from.email));
}

// isNewsletter and isCancelledMeeting join subject and body with a newline, isMeetingMail with a
// space; either way the result is lowercased.
std::string lowerJoined(const mail::Mail& mail, std::string_view joiner) {
    std::string text = mail.subject;
    text.append(joiner).append(mail.bodyText);
    return core::lowerCasedText(text);
}

// Any one of the three labels makes the mail a newsletter, whatever its sender or text.
bool hasNewsletterLabel(const mail::Mail& mail) {
    return std::any_of(mail.labels.begin(), mail.labels.end(), [](const std::string& label) {
        return label == mail::kLabelNewsletter || label == mail::kLabelAutomated ||
               label == "marketing";
    });
}

// Generic words first, then the senders of social networks, bulk and marketing mail,
// publishing platforms, house portals, photo-book shops and beauty booking.
constexpr std::array<std::string_view, 31> kBulkSenderDomains = {
    "notification", "noreply",   "mailer",       "bounces",  "deliveries", "news",      "automated",
    "marketing",    "campaign",  "facebookmail", "linkedin", "twitter",    "instagram", "pinterest",
    "tiktok",       "mailchimp", "sendgrid",     "mailgun",  "brevo",      "klaviyo",   "mailjet",
    "substack",     "medium",    "beehiiv",      "funda",    "pararius",   "idealista", "albelli",
    "smartphoto",   "treatwell", "salonized",
};

// The local part and the domain are judged separately: the local part must start with one of the
// listed names as a whole word, while a domain only has to contain one of kBulkSenderDomains
// anywhere, so "mail.linkedin.com" counts.
bool fromBulkSender(const mail::Mail& mail) {
    // Anchored and word-bounded: "noreply-team" and "alerts" match, but "information" and "hilde"
    // do not, because "info" and "hi" are followed by a letter.
    static const core::Regex localPart = core::textPattern(
        R"(^(no[-_.]?reply|donotreply|noreply|notification|notifications|alerts?|news(letter)?|updates?|info|hello|support|hi|team)\b)");
    const std::string address = lowerSenderAddress(mail);
    // The last '@' splits the address. Without one, substr(0, npos) hands the whole address to the
    // local-part test, and the domain test is skipped.
    const auto at = address.rfind('@');
    if (localPart.test(std::string_view(address).substr(0, at)))
        return true;
    if (at == std::string::npos)
        return false;
    const std::string_view domain = std::string_view(address).substr(at + 1);
    return std::any_of(
        kBulkSenderDomains.begin(), kBulkSenderDomains.end(),
        [&](std::string_view fragment) { return domain.find(fragment) != std::string_view::npos; });
}

// Expects lowercased text; the three patterns cover unsubscribe footers, property alerts and sales
// wording, and any single hit is enough.
bool readsAsBulkMail(const std::string& lowerText) {
    static const core::Regex footer = core::textPattern(
        R"(\b(unsubscribe|uitschrijven|afmelden|darse de baja|cancelar suscripci[oó]n|view in browser|bekijk in browser|update your preferences|update je voorkeuren|preferences|privacybeleid|copyright \d{4}|all rights reserved|©\s*\d{4})\b)");
    static const core::Regex property = core::textPattern(
        R"(\b(te koop|te huur|for sale|for rent|woningen alert|property alert|nieuwe woningen|inmueble|villa te koop|flat te koop|appartement te|landhuis te koop)\b)");
    static const core::Regex promotion = core::textPattern(
        R"(\b(inmail|fotoboek|bestseller|shop now|nu bestellen|boek nu|book now|gratis verzending|kortingscode|\d{1,3}%\s*korting|aanbieding(?:en)? lopen|deze aanbieding|sale ends|black friday|cyber monday|opted[- ]in for updates|je ontvangt deze e-mail omdat je recent|you are receiving notification emails|je ontvangt deze melding omdat je een account hebt)\b)");
    return footer.test(lowerText) || property.test(lowerText) || promotion.test(lowerText);
}

} // namespace

std::string subjectAndText(const mail::Mail& mail) {
    return mail.subject + "\n" + mail.bodyText;
}

// Cheapest checks first: labels, then the sender address, and only then the regexes over the whole
// text.
bool isNewsletter(const mail::Mail& mail) {
    return hasNewsletterLabel(mail) || fromBulkSender(mail) ||
           readsAsBulkMail(lowerJoined(mail, "\n"));
}

// Outlook's own meeting message type wins outright, even if the text asks for a new time; only the
// text route is held back by reschedule wording.
bool isCancelledMeeting(const mail::Mail& mail) {
    if (mail.messageMeta && mail.messageMeta->outlook &&
        mail.messageMeta->outlook->meetingMessageType &&
        core::lowerCasedText(*mail.messageMeta->outlook->meetingMessageType) == "meetingcancelled")
        return true;
    static const core::Regex cancelled = core::textPattern(
        R"((?:geannuleerde\s+afspraak|geannuleerde\s+vergadering|geannuleerde\s+uitnodiging|afspraak\s+is\s+geannuleerd|vergadering\s+is\s+geannuleerd|deze\s+afspraak\s+is\s+geannuleerd|deze\s+vergadering\s+is\s+geannuleerd|uitnodiging\s+is\s+geannuleerd|event\s+(?:has\s+been\s+)?cancel+led|appointment\s+(?:has\s+been\s+)?cancel+led|meeting\s+(?:has\s+been\s+)?cancel+led|cancelled\s*:\s*|canceled\s*:\s*))",
        kCi);
    static const core::Regex geannuleerd = core::textPattern(R"(\bgeannuleerd\b)", kCi);
    static const core::Regex meetingWord =
        core::textPattern(R"(afspraak|vergadering|uitnodiging|event|appointment|meeting)", kCi);
    static const core::Regex reschedule = core::textPattern(
        R"((verzetten|herplannen|opnieuw\s+inplannen|nieuwe\s+datum|alternatieve?\s+datum|reschedule|nieuwe\s+tijd|pick\s+a\s+new\s+time|find\s+a\s+new\s+time|wanneer\s+(?:kan|past|kun|kunt)|stel\s+(?:een\s+)?tijd\s+voor|prik\s+(?:een\s+)?(?:datum|moment)))",
        kCi);
    const std::string text = lowerJoined(mail, "\n");
    // A cancellation phrase is enough alone; a bare "geannuleerd" also needs a meeting word, which
    // here may appear anywhere in the text, even inside a longer word, and need not stand next to
    // it.
    const bool reads = cancelled.test(text) || (geannuleerd.test(text) && meetingWord.test(text));
    // "Meeting cancelled, can we reschedule?" matches both patterns and so is not treated as a
    // cancellation.
    return reads && !reschedule.test(text);
}

// Newsletters and cancellations are excluded first, so a promotional mail that mentions lunch and
// a weekday never counts.
bool isMeetingMail(const mail::Mail& mail) {
    if (isNewsletter(mail) || isCancelledMeeting(mail))
        return false;
    static const core::Regex meetingWord = core::textPattern(
        R"(\b(meeting|call|sparren|afspraak|gesprek|vergader|vergadering|uitnodiging|koffie|lunch|video[\s-]?call|teams[\s-]?call|zoom)\b)");
    // Any one is enough: "14:30" or "14.30", "10 uur" or "3 pm", "16 dec", "dec 16", "16-12" or
    // "16-12-2026", scheduling phrases, or a weekday name. "Koffie donderdag?" passes on "koffie"
    // plus "donderdag".
    static const std::array<core::Regex, 7> whenWords = {
        core::textPattern(R"(\b\d{1,2}[:.]\d{2}\b)"),
        core::textPattern(R"(\b\d{1,2}\s?(uur|hour|am|pm|h)\b)"),
        core::textPattern(
            R"(\b\d{1,2}[\s\-/](jan|feb|maart|mar|apr|mei|may|jun|jul|aug|sep|okt|oct|nov|dec)\b)"),
        core::textPattern(
            R"(\b(jan|feb|maart|mar|apr|mei|may|jun|jul|aug|sep|okt|oct|nov|dec)\s\d{1,2}\b)"),
        core::textPattern(R"(\b\d{1,2}-\d{1,2}(-\d{2,4})?\b)"),
        core::textPattern(
            R"((wanneer (kan|past|kun|kunt|heb|heeft|schikt)|wanneer schikt|kan jij|kun je|kunt u|past het|past dit|past je|past u|stel (een )?tijd voor|kies een tijd|prik (een )?datum|prik (een )?moment|inplannen|inplan|afspraak (maken|plannen)|in (mijn|jouw|onze) agenda|book (a|some) time|schedule a (call|meeting)|find a time|set up a (call|meeting)|grab \d?\d minutes|let'?s (meet|catch up|jump on|hop on)))",
            kCi),
        core::textPattern(
            R"(\b(maandag|dinsdag|woensdag|donderdag|vrijdag|zaterdag|zondag|monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b)"),
    };
    const std::string text = lowerJoined(mail, " ");
    if (!meetingWord.test(text))
        return false;
    // The meeting word and the time may sit far apart in the text, since each pattern scans all of
    // it.
    return std::any_of(whenWords.begin(), whenWords.end(),
                       [&](const core::Regex& r) { return r.test(text); });
}

// Less strict than isMeetingMail: a concrete time is enough, and any other kind of time finding
// counts only together with scheduling wording.
bool asksForMeeting(const mail::Mail& mail, core::Instant now) {
    if (isNewsletter(mail) || isCancelledMeeting(mail))
        return false;
    // Covers the Outlook invitation data, a fixed time in the text and booked appointments in one
    // call.
    if (meetingTimeOfMail(mail, now))
        return true;
    const std::string text = subjectAndText(mail);
    const auto found = reminders::findMeetingTime(text, now);
    if (!found)
        return false;
    // Reached when meetingTimeOfMail found nothing, so a fixed time found here still answers yes.
    if (std::holds_alternative<reminders::FixedMeetingTime>(*found))
        return true;
    // Case-insensitive because this text comes from subjectAndText, which is not lowercased.
    static const core::Regex scheduling = core::textPattern(
        R"((wanneer (?:kan|past|kun|kunt)|past (?:het|je|u|dit)|kunnen we|kun je|kunt u|afspraak|inplannen|bellen we|meeting|schedule|find a time|pick a time|stel (?:een )?tijd|laten we (?:afstemmen|plannen)))",
        kCi);
    return scheduling.test(text);
}

// An ISO text carrying its own offset is taken as it stands; otherwise the wall-clock fields are
// read and placed in the named zone through GLib.
std::optional<core::Instant> instantInZone(const std::string& dateTime, const std::string& zone) {
    if (auto exact = core::parseIsoInstant(dateTime))
        return exact;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0;
    // Year through minute are required and the seconds are optional: "2026-12-16T14:00" reads 5
    // fields, leaving seconds at 0.
    const int read = std::sscanf(dateTime.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &year, &month, &day,
                                 &hour, &minute, &seconds);
    if (read < 5)
        return std::nullopt;
    // An empty zone name and the common names for UTC all skip the zone lookup.
    const bool utc = zone.empty() || zone == "UTC" || zone == "Etc/UTC" || zone == "GMT" ||
                     zone == "Z" || zone == "Coordinated Universal Time";
    // A Windows name such as "W. Europe Standard Time" becomes "Europe/Amsterdam"; any other name
    // is passed to GLib unchanged.
    const std::string iana = ianaZoneOfWindowsName(zone).value_or(zone);
    GTimeZone* tz = utc ? g_time_zone_new_utc() : g_time_zone_new_identifier(iana.c_str());
    // A name GLib cannot resolve leaves tz null, and the wall-clock time is then read in the
    // machine's local zone.
    if (!tz)
        tz = g_time_zone_new_local();
    // Returns null for impossible fields such as month 13, which ends the parse with nothing. The
    // zone can be released right after, because the date-time keeps its own reference.
    GDateTime* moment = g_date_time_new(tz, year, month, day, hour, minute, seconds);
    g_time_zone_unref(tz);
    if (!moment)
        return std::nullopt;
    // Whole seconds plus the fraction, in milliseconds: 14:00 in Europe/Amsterdam in December
    // (UTC+1) becomes 13:00 UTC in epoch milliseconds.
    const auto millis =
        g_date_time_to_unix(moment) * 1000 + g_date_time_get_microsecond(moment) / 1000;
    g_date_time_unref(moment);
    return core::instantFromEpochMillis(millis);
}

std::optional<MeetingSpan> meetingTimeOfMail(const mail::Mail& mail, core::Instant now) {
    // The invitation data is used only when its start parses; otherwise the text is read as if the
    // data were absent.
    if (mail.messageMeta && mail.messageMeta->outlook && mail.messageMeta->outlook->startDateTime) {
        const auto& meta = *mail.messageMeta->outlook;
        if (auto start =
                instantInZone(meta.startDateTime->dateTime, meta.startDateTime->timeZone)) {
            std::optional<core::Instant> end;
            if (meta.endDateTime)
                end = instantInZone(meta.endDateTime->dateTime, meta.endDateTime->timeZone);
            // A missing or unreadable end means one hour (3,600,000 ms) after the start.
            const auto finish = end.value_or(*start + core::Millis{60 * 60'000});
            // An end at or before the start discards the invitation data, and the mail text is
            // tried next.
            if (finish > *start)
                return MeetingSpan{*start, finish};
        }
    }
    // An invitation subject is its own first line, and the time phrases then read only that
    // line; any other subject is read together with the text, as the rule asks.
    const auto found = reminders::findMeetingTime(subjectAndText(mail), now);
    if (found)
        if (const auto* fixed = std::get_if<reminders::FixedMeetingTime>(&*found))
            return MeetingSpan{fixed->start, fixed->end};
    // Tried last, so a time written in the text takes precedence over an appointment confirmation.
    if (auto booked = detectAppointment(mail, now))
        return MeetingSpan{booked->start, booked->end};
    return std::nullopt;
}

// Built from meetingTimeOfMail, so the label shows whatever source that order picks.
std::optional<std::string> cancellationWhenLabel(const mail::Mail& mail, core::Instant now) {
    const auto span = meetingTimeOfMail(mail, now);
    if (!span)
        return std::nullopt;
    const auto start = reminders::toLocalDateTime(span->start);
    const auto end = reminders::toLocalDateTime(span->end);
    // "·" and "–" take 2 and 3 bytes in UTF-8, so " · 14:00 – 15:00" is 19 bytes plus the
    // terminator and fits in 32.
    char times[32];
    std::snprintf(times, sizeof times, " · %02d:%02d – %02d:%02d", start.hour, start.minute,
                  end.hour, end.minute);
    // The date and year come from the start only, so a meeting that runs past midnight still shows
    // a single date.
    return longDutchDate(span->start) + " " + std::to_string(start.year) + times;
}

} // namespace parvel::calendar
