/*
 * Runs one named text function from the command line and prints its result as JSON. runTextCommand
 * treats args[1] as the function name and looks it up in the static table. requestFrom turns the
 * remaining arguments into a TextRequest that holds the time, the language, the options, the flags
 * and the positional words. The chosen function reads its text from those words or from standard
 * input and returns JSON, which is printed compactly on one line. Bad arguments throw UsageError
 * anywhere along that path; the message and the usage text go to standard error and the exit code
 * is 2.
 */
#include "host/text_command.hpp"

#include "assistant/finished_text.hpp"
#include "assistant/readable_text.hpp"
#include "assistant/summary_cleanup.hpp"
#include "assistant/writing_rules.hpp"
#include "compose/outgoing_message_input.hpp"
#include "core/regex.hpp"
#include "core/time.hpp"
#include "host/meeting_text.hpp"
#include "mail/records_json.hpp"
#include "mail/search_query.hpp"
#include "mail/search_translation.hpp"
#include "reading/attachment_kinds.hpp"
#include "reading/body_document.hpp"
#include "reading/body_viewport.hpp"
#include "reading/tracker_report.hpp"
#include "reminders/awaiting_reply.hpp"
#include "reminders/find_time_phrases.hpp"
#include "reminders/local_time.hpp"
#include "reminders/meeting_time.hpp"
#include "reminders/reply_expectation.hpp"
#include "reminders/time_phrase.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace parvel::host {
namespace {

using nlohmann::json;
namespace rem = parvel::reminders;

// Bad arguments: the message goes to standard error and the exit code is 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Option keys keep their leading dashes ("--subject"); text stays empty only when no positional
// word was given, which is what tells textOf to read standard input.
struct TextRequest {
    core::Instant now;
    rem::ReplyLanguage language = rem::ReplyLanguage::Dutch;
    std::map<std::string, std::string, std::less<>> options; // the function's own options
    std::set<std::string, std::less<>> flags;                // its options without a value
    std::optional<std::string> text; // positional words joined, or standard input
    std::vector<std::string> words;  // the positional words one by one (a name may hold blanks)
};

// Reads the text when the function needs it: the words after the options, else standard input.
std::string textOf(const TextRequest& request) {
    // Positional words win, so standard input is read to end of file only when there were none; a
    // single empty word ("") counts as text and stops the read.
    if (request.text)
        return *request.text;
    std::string text;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin))
        text.append(buffer, n);
    return text;
}

// A missing option and an option given as "" both return an empty string, so callers that must
// tell them apart check options.count first.
std::string option(const TextRequest& request, std::string_view name) {
    const auto found = request.options.find(name);
    return found == request.options.end() ? std::string() : found->second;
}

// -- the functions ------------------------------------------------------------------------------

json timePhrase(const TextRequest& request) {
    const auto result = rem::parseTimePhrase(textOf(request), request.now);
    if (!result.ok())
        return {{"ok", false}, {"error", result.error}};
    const auto& p = *result.phrase;
    return {{"ok", true},
            {"date", core::toIsoString(p.date)},
            {"localDate", rem::toLocalIsoString(p.date)},
            {"confidence", p.confidence},
            {"rule", rem::timePhraseRuleName(p.rule)},
            {"needsConfirmation", p.needsConfirmation}};
}

// No hits still gives {"hits": []}, never null.
json findTimePhrases(const TextRequest& request) {
    json hits = json::array();
    for (const auto& hit : rem::findTimePhrases(textOf(request), request.now))
        hits.push_back({{"match", hit.match},
                        {"startIndex", hit.startIndex},
                        {"date", core::toIsoString(hit.date)},
                        {"localDate", rem::toLocalIsoString(hit.date)},
                        {"hasTime", hit.hasTime}});
    return {{"hits", hits}};
}

json meetingTime(const TextRequest& request) {
    const auto found = rem::findMeetingTime(textOf(request), request.now);
    if (!found)
        return {{"meetingTime", nullptr}};
    // Any result that is not a fixed time is read as the flexible kind.
    if (const auto* fixed = std::get_if<rem::FixedMeetingTime>(&*found))
        return {{"meetingTime",
                 {{"mode", "fixed"},
                  {"start", core::toIsoString(fixed->start)},
                  {"end", core::toIsoString(fixed->end)},
                  {"localStart", rem::toLocalIsoString(fixed->start)},
                  {"localEnd", rem::toLocalIsoString(fixed->end)}}}};
    const auto& flexible = std::get<rem::FlexibleMeetingTime>(*found);
    return {
        {"meetingTime", {{"mode", "flexible"}, {"preferredWeekdays", flexible.preferredWeekdays}}}};
}

json expectsReply(const TextRequest& request) {
    return {{"expectsReply", rem::expectsReply(textOf(request))}};
}

json informational(const TextRequest& request) {
    return {{"isInformational", rem::isInformational(textOf(request))}};
}

json statusUpdate(const TextRequest& request) {
    return {{"isStatusUpdate", rem::isStatusUpdate(textOf(request))}};
}

// Absent and "first" both mean First; the comparison is exact, so "Reply" is refused.
rem::ThreadPosition positionOf(const std::string& value) {
    if (value.empty() || value == "first")
        return rem::ThreadPosition::First;
    if (value == "reply")
        return rem::ThreadPosition::Reply;
    throw UsageError("--position moet first of reply zijn, niet '" + value + "'");
}

json classifyAwaiting(const TextRequest& request) {
    rem::OutgoingMailContext mail;
    mail.subject = option(request, "--subject");
    // --body wins even when its value is empty, and then standard input is never read.
    mail.bodyText = request.options.count("--body") ? option(request, "--body") : textOf(request);
    mail.recipient = option(request, "--recipient");
    mail.language = request.language;
    mail.position = positionOf(option(request, "--position"));
    // Only the second member of InboundMail is filled from --inbound; the rest stay
    // default-constructed.
    if (request.options.count("--inbound"))
        mail.lastInbound = rem::InboundMail{{}, option(request, "--inbound"), {}, {}};
    const auto verdict = rem::classifyAwaitingReplyLocally(mail);
    return {{"shouldTrack", verdict.shouldTrack},
            {"confidence", verdict.confidence},
            {"reason", verdict.reason},
            {"method", rem::classificationMethodName(verdict.method)}};
}

// -- mail bodies ----------------------------------------------------------------------------------

std::vector<mail::AttachmentMeta> attachmentsFrom(const std::string& path) {
    // An empty path means no attachments. Parsing does not throw, so malformed JSON becomes a
    // discarded value; that fails the is_array check below and is reported as "must contain a JSON
    // list".
    if (path.empty())
        return {};
    json list;
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw UsageError("kan " + path + " niet lezen");
        list = json::parse(file, nullptr, false);
    } catch (const UsageError&) {
        // Rethrown unchanged so the generic handler below does not replace its message.
        throw;
    } catch (const std::exception&) {
        // A folder or a device opens but fails on the first read.
        throw UsageError("kan " + path + " niet lezen");
    }
    if (!list.is_array())
        throw UsageError(path + " moet een JSON-lijst van bijlagen bevatten");
    try {
        // A wrong member type or a missing member throws json::exception, which is shown with the
        // path in front.
        return list.get<std::vector<mail::AttachmentMeta>>();
    } catch (const json::exception& e) {
        throw UsageError(path + ": " + e.what());
    }
}

// The document a body is shown as once images are resolved. Attachment files are not fetched
// here (there is no session), so cid: images without a source are dropped as in the view.
json bodyDocument(const TextRequest& request) {
    namespace rd = parvel::reading;
    // An option given with an empty value is a mistake, not a request for the default.
    const bool viewportGiven = request.options.count("--viewport") > 0;
    // "reading" is the default only when the option is absent; a value that was given, even "",
    // goes to parseViewport unchanged.
    const auto viewport =
        rd::parseViewport(viewportGiven ? option(request, "--viewport") : "reading");
    if (!viewport)
        throw UsageError("--viewport moet reading, compact, forward of thread zijn");
    // Checked here because attachmentsFrom treats an empty path as no attachments and would accept
    // it without complaint.
    if (request.options.count("--attachments") && option(request, "--attachments").empty())
        throw UsageError("--attachments verwacht een bestand");
    const auto attachments = attachmentsFrom(option(request, "--attachments"));
    const std::string body = textOf(request);
    const bool block = request.flags.count("--block-trackers") > 0;
    const bool dark = request.flags.count("--dark") > 0;
    // cid: images are always removed, since no attachment data is loaded here.
    const rd::BodyDocumentOptions options{
        block ? rd::TrackerBlocking::On : rd::TrackerBlocking::Off,
        dark ? rd::Theme::Dark : rd::Theme::Light, rd::UnresolvedCid::Remove};
    json parts = json::array();
    for (const auto& a : attachments)
        parts.push_back({{"id", a.id}, {"isInlinePart", rd::isInlinePart(a)}});
    // Only the minimum of the height limits is reported.
    const auto limits = rd::heightLimits(*viewport);
    return {{"document", rd::buildBodyDocument(body, options)},
            {"viewport", rd::viewportName(*viewport)},
            {"minHeight", limits.minimum},
            {"attachments", parts}};
}

json countTrackersOf(const TextRequest& request) {
    const auto report = parvel::reading::countTrackers(textOf(request), "");
    return {{"count", report.count}, {"domains", report.domains}};
}

// A size in bytes: a whole number, possibly negative; an empty word is a missing size (0).
// Anything else is refused rather than read as some other size.
long long sizeArgument(const std::string& word) {
    // Trims spaces and tabs, then drops one '+' that std::from_chars would refuse. For example "
    // +2000 " gives 2000; "+-5" keeps its '+' and fails; "12kb" fails because parsing stops before
    // the end; a value outside long long fails with result_out_of_range.
    std::string_view text = word;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return 0;
    if (text.front() == '+' && text.size() > 1 && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    long long size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError("GROOTTE moet een geheel aantal bytes zijn, niet '" + word + "'");
    return size;
}

// NAME MIME SIZE as three words; "" stands for an empty name or type, or a missing size.
json embeddedImage(const TextRequest& request) {
    // A copy, so the split below does not touch the request.
    std::vector<std::string> words = request.words;
    // The three as one quoted line ("logo.png image/png 2000") still read as three.
    if (words.size() == 1 && std::count(words[0].begin(), words[0].end(), ' ') == 2) {
        const std::string line = words[0];
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        words = {line.substr(0, first), line.substr(first + 1, second - first - 1),
                 line.substr(second + 1)};
    }
    if (words.size() != 3)
        throw UsageError("embedded-image verwacht NAAM MIME GROOTTE (gebruik \"\" voor leeg)");
    const long long size = sizeArgument(words[2]);
    return {{"isEmbeddedImage", parvel::reading::isEmbeddedImage(words[0], words[1], size)}};
}

// -- writing rules ------------------------------------------------------------------------------

namespace as = parvel::assistant;

json cleanTextOf(const TextRequest& request) {
    const auto cleaned = as::cleanText(textOf(request));
    return {{"text", cleaned.text}, {"changedWords", cleaned.changedWords}};
}

json cleanFinishedOf(const TextRequest& request) {
    return {{"text", as::cleanFinishedText(textOf(request))}};
}

json cleanDictationOf(const TextRequest& request) {
    return {{"text", as::cleanDictation(textOf(request))}};
}

// Without --max the readable-text maximum applies. from_chars into an unsigned refuses "-3", the
// end check refuses "10x", and the zero check refuses "0".
std::size_t maximumOf(const TextRequest& request) {
    if (!request.options.count("--max"))
        return as::kReadableTextMaximum;
    const std::string value = option(request, "--max");
    std::size_t maximum = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), maximum);
    if (error != std::errc() || end != value.data() + value.size() || maximum == 0)
        throw UsageError("--max verwacht een positief aantal tekens, niet '" + value + "'");
    return maximum;
}

// A body that holds a tag is the HTML body; anything else the text body.
mail::Mail mailWithBody(const std::string& body) {
    mail::Mail mail;
    // Matches '<' followed by a letter, '!' or '/', so "<p>" and "<!--" make the body HTML while
    // "a < b" stays text. The regex is static, so it is compiled once.
    static const core::Regex tag(R"(<[A-Za-z!/])");
    const bool html = tag.test(body);
    (html ? mail.bodyHtml : mail.bodyText) = body;
    return mail;
}

json readableTextOf(const TextRequest& request) {
    const std::size_t maximum = maximumOf(request);
    return {{"text", as::readableText(mailWithBody(textOf(request)), maximum)}};
}

// The summary from the words or standard input; the thread's last mail from the options.
json cleanSummaryOf(const TextRequest& request) {
    // A last mail is added only when --last-mail or --from is given; it takes the thread's
    // subject, and --from fills only the sender's display name.
    mail::Thread thread;
    thread.subject = option(request, "--subject");
    std::vector<mail::Mail> mails;
    if (request.options.count("--last-mail") || request.options.count("--from")) {
        mail::Mail last = mailWithBody(option(request, "--last-mail"));
        last.subject = thread.subject;
        last.from.name = option(request, "--from");
        mails.push_back(std::move(last));
    }
    // Any language other than English gives a Dutch summary.
    const auto language = request.language == rem::ReplyLanguage::English
                              ? as::SummaryLanguage::English
                              : as::SummaryLanguage::Dutch;
    return {{"text", as::cleanSummary(textOf(request), thread, mails, language, request.now)}};
}

// -- meetings ---------------------------------------------------------------------------------

// One meeting reading on the mail of the request; unreadable input is a usage error.
template <json (*Reading)(const MeetingTextInput&)>
json meetingReading(const TextRequest& request) {
    // All options are copied into the input as they stand and --disabled becomes a bool. The
    // reading is a template parameter, so each table entry gets its own instantiation.
    MeetingTextInput input{textOf(request),
                           request.now,
                           {request.options.begin(), request.options.end()},
                           request.flags.count("--disabled") > 0};
    try {
        return Reading(input);
    } catch (const MeetingInputError& error) {
        throw UsageError(error.what());
    }
}

json outgoingMessageOf(const TextRequest& request) {
    // Parsed without exceptions, so bad JSON shows up as a discarded value rather than a
    // parse_error.
    const auto input = json::parse(textOf(request), nullptr, false);
    if (input.is_discarded())
        throw UsageError("outgoing-message verwacht JSON op standaardinvoer");
    try {
        return parvel::compose::outgoingMessageFromInput(input);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

// -- search -------------------------------------------------------------------------------------

json searchQueryJson(const mail::SearchQuery& q) {
    // Optional fields become null when unset; anyOf is added only when it has entries, and each
    // side is rendered by the same function recursively.
    json out{{"text", q.text},
             {"from", q.from},
             {"to", q.to},
             {"label", q.label},
             {"hasAttachment", q.hasAttachment},
             {"isRaw", q.isRaw},
             {"notFrom", q.notFrom},
             {"notTo", q.notTo},
             {"notLabel", q.notLabel},
             {"notWords", q.notWords},
             {"notHasAttachment", q.notHasAttachment}};
    out["unread"] = q.unread ? json(*q.unread) : json(nullptr);
    out["after"] = q.after ? json(*q.after) : json(nullptr);
    out["before"] = q.before ? json(*q.before) : json(nullptr);
    if (!q.anyOf.empty()) {
        out["anyOf"] = json::array();
        for (const auto& side : q.anyOf)
            out["anyOf"].push_back(searchQueryJson(side));
    }
    return out;
}

json searchParseOf(const TextRequest& request) {
    const auto text = textOf(request);
    // The terms are taken from the raw text separately from the parsed query.
    auto out = searchQueryJson(mail::parseSearchQuery(text));
    out["terms"] = mail::searchTerms(text);
    return out;
}

json searchTranslateOf(const TextRequest& request) {
    const auto t = mail::translateSearchPhrase(textOf(request));
    return {{"dsl", t.dsl}, {"matched", t.matched}, {"rest", t.rest}};
}

// -- the table ----------------------------------------------------------------------------------

struct TextFunction {
    // Matched exactly against args[1]; the summary is the line shown in the usage text.
    std::string_view name;
    std::string_view summary;
    // --now and --locale are accepted for every function by requestFrom and need no listing here.
    std::vector<std::string_view> options; // beyond --now and --locale, each with a value
    json (*run)(const TextRequest&);
    std::vector<std::string_view> flags{}; // options that take no value
};

// A new text function is one entry here and one function above.
const std::vector<TextFunction>& textFunctions() {
    // Built once on first use. The order here is the order of the usage text, and lookup returns
    // the first entry with a matching name.
    static const std::vector<TextFunction> functions = {
        {"time-phrase", "een tijdsaanduiding (\"morgen 9u\") als moment", {}, timePhrase},
        {"find-time-phrases", "alle tijdsaanduidingen in een tekst", {}, findTimePhrases},
        {"meeting-time", "de voorgestelde vergadertijd in een mailtekst", {}, meetingTime},
        {"expects-reply", "vraagt de tekst om een reactie?", {}, expectsReply},
        {"informational", "is de tekst alleen informatief?", {}, informational},
        {"status-update", "is de tekst een statusupdate?", {}, statusUpdate},
        {"classify-awaiting",
         "wacht de afzender op antwoord? (--subject, --body, --inbound, --position first|reply, "
         "--recipient)",
         {"--subject", "--body", "--inbound", "--position", "--recipient"},
         classifyAwaiting},
        {"body-document",
         "het veilige document van een mailbody (standaardinvoer; --block-trackers, --dark, "
         "--viewport reading|compact|forward|thread, --attachments BESTAND.json)",
         {"--viewport", "--attachments"},
         bodyDocument,
         {"--block-trackers", "--dark"}},
        {"count-trackers",
         "het aantal volgpixels en volglinks in een mailbody",
         {},
         countTrackersOf},
        {"embedded-image", "is NAAM MIME GROOTTE een ingesloten afbeelding?", {}, embeddedImage},
        {"clean",
         "de Nederlandse schrijfregels op een tekst, met het aantal gewijzigde woorden",
         {},
         cleanTextOf},
        {"clean-finished",
         "de schrijfregels op een afgeronde mailtekst (citaat blijft)",
         {},
         cleanFinishedOf},
        {"clean-dictation", "de schrijfregels op een gedicteerd fragment", {}, cleanDictationOf},
        {"readable-text",
         "de leesbare tekst van een mailbody, HTML of tekst (standaardinvoer; --max TEKENS)",
         {"--max"},
         readableTextOf},
        {"outgoing-message",
         "het uitgaande bericht (tekst, handtekening, doorgestuurde mail, bijlagen) uit JSON op "
         "standaardinvoer",
         {},
         outgoingMessageOf},
        {"clean-summary",
         "een samenvatting als opsommingsregels (--subject, --from, --last-mail TEKST)",
         {"--subject", "--from", "--last-mail"},
         cleanSummaryOf},
        {"is-newsletter",
         "is de mail een nieuwsbrief of reclame? (mail als JSON, of tekst met --subject, --from)",
         {"--subject", "--from"},
         meetingReading<isNewsletterJson>},
        {"is-cancelled-meeting",
         "zegt de mail een afspraak af zonder om een nieuwe tijd te vragen?",
         {"--subject", "--from"},
         meetingReading<isCancelledMeetingJson>},
        {"is-meeting-mail",
         "gaat de mail over een afspraak met een tijd, dag of planwoord?",
         {"--subject", "--from"},
         meetingReading<isMeetingMailJson>},
        {"asks-for-meeting",
         "vraagt de mail om een afspraak?",
         {"--subject", "--from"},
         meetingReading<asksForMeetingJson>},
        {"meeting-time-of-mail",
         "begin en einde van de afspraak in een mail",
         {"--subject", "--from"},
         meetingReading<meetingTimeOfMailJson>},
        {"detect-appointment",
         "een geboekte afspraak uit een bevestigingsmail",
         {"--subject", "--from"},
         meetingReading<detectAppointmentJson>},
        {"find-free-slots",
         "vrije momenten voor een afspraakverzoek (--agenda BESTAND.json, --workdays 1,2,3,4,5, "
         "--work-start 9, --work-end 18, --disabled)",
         {"--subject", "--from", "--agenda", "--workdays", "--work-start", "--work-end"},
         meetingReading<findFreeSlotsJson>,
         {"--disabled"}},
        {"event-from-thread",
         "het afspraakvoorstel uit een thread ({thread, mails, userAddress, summary}; --user, "
         "--summary)",
         {"--user", "--summary"},
         meetingReading<eventFromThreadJson>},
        {"search-parse",
         "een zoekopdracht ontleed: operatoren, tekst en zoektermen",
         {},
         searchParseOf},
        {"search-translate",
         "Nederlandse zoekzinnen als operatoren (\"mails van jan met bijlage\")",
         {},
         searchTranslateOf},
    };
    return functions;
}

std::string usage() {
    std::string text = "Gebruik: parvel text <functie> [--now ISO-8601] [--locale nl|en] [tekst…]\n"
                       "Zonder tekst wordt standaardinvoer gelezen. Functies:\n";
    for (const auto& f : textFunctions())
        text.append("  ").append(f.name).append(": ").append(f.summary).append("\n");
    return text;
}

const TextFunction& functionNamed(std::string_view name) {
    const auto& functions = textFunctions();
    const auto found = std::find_if(functions.begin(), functions.end(),
                                    [&](const TextFunction& f) { return f.name == name; });
    if (found == functions.end())
        throw UsageError("onbekende functie '" + std::string(name) + "'");
    return *found;
}

// parseIsoInstant decides what is accepted; any rejected value becomes a usage error that quotes
// the input.
core::Instant nowOf(const std::string& value) {
    const auto parsed = core::parseIsoInstant(value);
    if (!parsed)
        throw UsageError("--now verwacht ISO-8601 met tijdzone, bijvoorbeeld "
                         "2026-12-15T10:30:00+01:00, niet '" +
                         value + "'");
    return *parsed;
}

rem::ReplyLanguage languageOf(const std::string& value) {
    if (value == "nl")
        return rem::ReplyLanguage::Dutch;
    if (value == "en")
        return rem::ReplyLanguage::English;
    throw UsageError("--locale moet nl of en zijn, niet '" + value + "'");
}

// args[0] is skipped and args[1] is the function, so options start at index 2. For example,
// "time-phrase --locale en morgen 9u" gives English, words ["morgen", "9u"] and text "morgen 9u".
// Words and options may be mixed in any order.
TextRequest requestFrom(const TextFunction& function, const std::vector<std::string>& args) {
    TextRequest request{rem::systemNow(), rem::ReplyLanguage::Dutch, {}, {}, std::nullopt, {}};
    std::vector<std::string> words;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" every remaining argument is a word, even one that starts with "--".
        if (arg == "--") {
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
            break;
        }
        // Only a leading "--" marks an option, so "-x" and "-h" here are ordinary words.
        if (arg.rfind("--", 0) != 0) {
            words.push_back(arg);
            continue;
        }
        // Flags are tested before options and never consume the next argument.
        if (std::find(function.flags.begin(), function.flags.end(), arg) != function.flags.end()) {
            request.flags.insert(arg);
            continue;
        }
        const bool known = arg == "--now" || arg == "--locale" ||
                           std::find(function.options.begin(), function.options.end(), arg) !=
                               function.options.end();
        if (!known)
            throw UsageError("onbekende optie " + arg + " voor " + std::string(function.name));
        // The next argument is always taken as the value, even if it looks like an option:
        // "--subject --dark" sets the subject to "--dark".
        if (i + 1 >= args.size())
            throw UsageError("optie " + arg + " mist een waarde");
        const std::string& value = args[++i];
        // A repeated option overwrites its earlier value, so the last one wins, for --now and
        // --locale as well.
        if (arg == "--now")
            request.now = nowOf(value);
        else if (arg == "--locale")
            request.language = languageOf(value);
        else
            request.options[arg] = value;
    }
    request.words = words;
    // Words are joined with single spaces, so any spacing between separate arguments is lost in
    // text but kept in words.
    if (!words.empty()) {
        std::string text = words.front();
        for (std::size_t i = 1; i < words.size(); ++i)
            text.append(" ").append(words[i]);
        request.text = std::move(text);
    }
    return request;
}

} // namespace

int runTextCommand(const std::vector<std::string>& args) {
    // Help is recognised only as the first argument; elsewhere "--help" is an unknown option.
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    try {
        if (args.size() < 2)
            throw UsageError("geef een functie op");
        const TextFunction& function = functionNamed(args[1]);
        // Only UsageError is caught below; any other exception from a function leaves
        // runTextCommand.
        const json result = function.run(requestFrom(function, args));
        // Binary input can put broken UTF-8 into a match; it is replaced, never a failure.
        std::puts(result.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        return 0;
    } catch (const UsageError& error) {
        // The error message is followed by the full usage text.
        std::fprintf(stderr, "parvel text: %s\n%s", error.what(), usage().c_str());
        return 2;
    }
}

} // namespace parvel::host
