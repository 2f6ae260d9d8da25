/*
 * Turns command-line input for the meeting readings into mail records, calls the calendar
 * detectors, and returns each result as JSON. Input text is either a mail JSON object, completed
 * with placeholder id, time and status, or plain body text whose subject and sender come from
 * options; --subject and --from override in both cases. Bad input surfaces as MeetingInputError.
 * Times are written both as ISO instants and as local-time strings.
 */
#include "host/meeting_text.hpp"

#include "calendar/appointment_detection.hpp"
#include "calendar/event_proposal.hpp"
#include "calendar/free_slots.hpp"
#include "calendar/meeting_detection.hpp"
#include "core/text_folding.hpp"
#include "mail/records_json.hpp"
#include "reminders/local_time.hpp"

#include <charconv>
#include <fstream>

namespace parvel::host {
namespace {

using nlohmann::json;

// Gives an empty string when the option is missing; callers that must tell a missing option from
// an empty one check count first.
std::string option(const MeetingTextInput& input, std::string_view name) {
    const auto found = input.options.find(name);
    return found == input.options.end() ? std::string() : found->second;
}

// "Naam <adres>" or a bare address.
mail::Participant participantOf(const std::string& text) {
    // The last angle-bracket pair wins: "Ann <ann@host>" gives address ann@host and name Ann, and
    // a name left empty after trimming is dropped; "ann@host" alone, or text with only one
    // bracket, becomes the trimmed address with no name.
    const auto open = text.rfind('<');
    const auto close = text.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        mail::Participant p{text.substr(open + 1, close - open - 1), std::nullopt};
        const auto name = core::trimmedText(std::string_view(text).substr(0, open));
        if (!name.empty())
            p.name = std::string(name);
        return p;
    }
    return {std::string(core::trimmedText(text)), std::nullopt};
}

// A mail record may leave out everything a reading does not need.
mail::Mail mailFromJson(json value) {
    // emplace adds only keys that are missing, so values given in the record win over the
    // placeholders. A missing or null sender becomes an empty address and a plain string becomes
    // {"email": ...}, so both forms deserialize.
    if (!value.is_object())
        throw MeetingInputError("een mail moet een JSON-object zijn");
    value.emplace("id", "mail-1");
    value.emplace("receivedAt", "1970-01-01T00:00:00.000Z");
    value.emplace("status", "read");
    if (!value.contains("from") || value["from"].is_null())
        value["from"] = json{{"email", ""}};
    else if (value["from"].is_string())
        value["from"] = json{{"email", value["from"].get<std::string>()}};
    try {
        return value.get<mail::Mail>();
    } catch (const json::exception& e) {
        throw MeetingInputError(std::string("ongeldige mail: ") + e.what());
    }
}

mail::Mail mailOf(const MeetingTextInput& input) {
    // Parsing without exceptions turns invalid JSON into a discarded value; that value, and any
    // JSON that is not an object (an array or a string), is treated as the body text.
    const auto parsed = json::parse(input.text, nullptr, false);
    mail::Mail mail;
    if (parsed.is_object()) {
        mail = mailFromJson(parsed);
    } else {
        mail.bodyText = input.text;
        mail.subject = option(input, "--subject");
        mail.from = participantOf(option(input, "--from"));
    }
    // These overrides run after both branches, so options also replace the subject and sender of a
    // JSON mail.
    if (input.options.count("--subject"))
        mail.subject = option(input, "--subject");
    if (input.options.count("--from"))
        mail.from = participantOf(option(input, "--from"));
    return mail;
}

json moment(core::Instant t) {
    return core::toIsoString(t);
}

json span(core::Instant start, core::Instant end) {
    return {{"start", moment(start)},
            {"end", moment(end)},
            {"localStart", reminders::toLocalIsoString(start)},
            {"localEnd", reminders::toLocalIsoString(end)}};
}

// Errors for an unreadable file and for a file that is not JSON are reported separately, both
// naming the path.
json readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw MeetingInputError("kan " + path + " niet lezen");
    auto parsed = json::parse(file, nullptr, false);
    if (parsed.is_discarded())
        throw MeetingInputError(path + " bevat geen JSON");
    return parsed;
}

// Without --agenda the agenda is empty. The file may hold a bare list or an object whose "items"
// member holds the list.
std::vector<calendar::CalendarEvent> agendaOf(const MeetingTextInput& input) {
    const std::string path = option(input, "--agenda");
    if (path.empty())
        return {};
    json list = readFile(path);
    if (list.is_object() && list.contains("items"))
        list = list["items"];
    if (!list.is_array())
        throw MeetingInputError(path + " moet een JSON-lijst van afspraken bevatten");
    try {
        return list.get<std::vector<calendar::CalendarEvent>>();
    } catch (const json::exception& e) {
        throw MeetingInputError(path + ": " + e.what());
    }
}

// Accepts a whole number from 0 to 24 inclusive: "9" passes, while "9.5" fails the end check and
// "25" fails the range check.
int hourOption(const MeetingTextInput& input, std::string_view name, int fallback) {
    if (!input.options.count(name))
        return fallback;
    const std::string value = option(input, name);
    int hour = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), hour);
    if (error != std::errc() || end != value.data() + value.size() || hour < 0 || hour > 24)
        throw MeetingInputError(std::string(name) + " verwacht een uur van 0 tot 24, niet '" +
                                value + "'");
    return hour;
}

// Defaults to ISO days 1..5. Parts are trimmed, so "1, 3,5" gives [1, 3, 5]. An empty value,
// "1,,2" or a trailing comma yields an empty part and throws. Duplicates are kept as given.
std::vector<int> workdaysOf(const MeetingTextInput& input) {
    if (!input.options.count("--workdays"))
        return {1, 2, 3, 4, 5};
    std::vector<int> days;
    const std::string value = option(input, "--workdays");
    std::size_t from = 0;
    while (from <= value.size()) {
        const auto comma = value.find(',', from);
        const std::string part(core::trimmedText(std::string_view(value).substr(
            from, comma == std::string::npos ? value.npos : comma - from)));
        int day = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), day);
        if (error != std::errc() || end != part.data() + part.size() || day < 1 || day > 7)
            throw MeetingInputError("--workdays verwacht ISO-dagnummers 1-7, zoals 1,2,3,4,5");
        days.push_back(day);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return days;
}

// The fixed-invitation fields appear only for slots that are fixed invitations, so ordinary slots
// carry no isBusyAtSlot field.
json slotJson(const calendar::FreeSlot& slot) {
    json out = span(slot.start, slot.end);
    out["weekdayLabel"] = slot.weekdayLabel;
    out["timeLabel"] = slot.timeLabel;
    out["fullLabel"] = slot.fullLabel;
    if (slot.isFixedInvitation) {
        out["isFixedInvitation"] = true;
        out["isBusyAtSlot"] = slot.isBusyAtSlot;
    }
    return out;
}

} // namespace

json isNewsletterJson(const MeetingTextInput& input) {
    return {{"isNewsletter", calendar::isNewsletter(mailOf(input))}};
}

json isCancelledMeetingJson(const MeetingTextInput& input) {
    return {{"isCancelledMeeting", calendar::isCancelledMeeting(mailOf(input))}};
}

json isMeetingMailJson(const MeetingTextInput& input) {
    return {{"isMeetingMail", calendar::isMeetingMail(mailOf(input))}};
}

json asksForMeetingJson(const MeetingTextInput& input) {
    return {{"asksForMeeting", calendar::asksForMeeting(mailOf(input), input.now)}};
}

// When no meeting time is found, the key is still present with null, so readers can always index
// meetingTime.
json meetingTimeOfMailJson(const MeetingTextInput& input) {
    const auto found = calendar::meetingTimeOfMail(mailOf(input), input.now);
    return {{"meetingTime", found ? span(found->start, found->end) : json(nullptr)}};
}

json detectAppointmentJson(const MeetingTextInput& input) {
    const auto found = calendar::detectAppointment(mailOf(input), input.now);
    if (!found)
        return {{"appointment", nullptr}};
    // startAt and endAt repeat start and end as ISO instants beside the local strings that span
    // adds.
    json out = span(found->start, found->end);
    out["title"] = found->title;
    out["startAt"] = moment(found->start);
    out["endAt"] = moment(found->end);
    out["withName"] = found->withName ? json(*found->withName) : json(nullptr);
    out["matchedText"] = found->matchedText;
    return {{"appointment", out}};
}

// Work hours default to 9 to 18 on days 1..5. The mail is read before the agenda, so a bad mail is
// reported first. findFreeSlots gets the negation of --disabled as its first argument.
json findFreeSlotsJson(const MeetingTextInput& input) {
    calendar::WorkWeek week;
    week.workdays = workdaysOf(input);
    week.startHour = hourOption(input, "--work-start", 9);
    week.endHour = hourOption(input, "--work-end", 18);
    const auto mail = mailOf(input);
    const auto agenda = agendaOf(input);
    const auto result = calendar::findFreeSlots(!input.disabled, &mail, agenda, input.now, week);
    json slots = json::array();
    for (const auto& s : result.slots)
        slots.push_back(slotJson(s));
    return {{"slots", slots},
            {"events", result.events},
            {"range", result.range ? span(result.range->start, result.range->end) : json(nullptr)},
            {"dayKey", result.dayKey},
            {"ready", result.ready}};
}

json eventFromThreadJson(const MeetingTextInput& input) {
    const auto parsed = json::parse(input.text, nullptr, false);
    if (!parsed.is_object() && !parsed.is_array())
        throw MeetingInputError("event-from-thread verwacht JSON: {thread, mails, userAddress, "
                                "summary} of een lijst van mails");
    // An array is the mail list itself; an object supplies it under "mails", and an object without
    // "mails" gives an empty list. Each mail lacking an id gets the same placeholder id from
    // mailFromJson.
    const json mailList = parsed.is_array() ? parsed : parsed.value("mails", json::array());
    std::vector<mail::Mail> mails;
    for (const auto& m : mailList)
        mails.push_back(mailFromJson(m));
    mail::Thread thread;
    if (parsed.is_object() && parsed.contains("thread") && parsed["thread"].is_object()) {
        thread.id = parsed["thread"].value("id", std::string());
        thread.subject = parsed["thread"].value("subject", std::string());
    }
    // Thread id and subject fall back to the first mail's when the thread object is missing or
    // leaves them empty.
    if (thread.id.empty() && !mails.empty())
        thread.id = mails.front().threadId;
    if (thread.subject.empty() && !mails.empty())
        thread.subject = mails.front().subject;
    // The user address and the summary come from the JSON first; --user and --summary replace them
    // when given.
    std::string user = parsed.is_object() ? parsed.value("userAddress", std::string()) : "";
    if (input.options.count("--user"))
        user = option(input, "--user");
    std::optional<std::string> summary;
    if (parsed.is_object() && parsed.contains("summary") && parsed["summary"].is_string())
        summary = parsed["summary"].get<std::string>();
    if (input.options.count("--summary"))
        summary = option(input, "--summary");

    const auto p = calendar::eventFromThread(thread, mails, user, summary, input.now);
    return {{"threadId", p.threadId},
            {"subject", p.subject},
            {"title", p.title},
            {"description", p.description},
            {"aiSummary", p.aiSummary ? json(*p.aiSummary) : json(nullptr)},
            {"primarySender",
             {{"name", p.primarySender.name.value_or("")}, {"email", p.primarySender.email}}},
            {"company", p.company ? json(*p.company) : json(nullptr)},
            {"suggestedStart", p.suggestedStart ? moment(*p.suggestedStart) : json(nullptr)},
            {"suggestedEnd", p.suggestedEnd ? moment(*p.suggestedEnd) : json(nullptr)},
            {"hasExplicitTime", p.hasExplicitTime}};
}

} // namespace parvel::host
