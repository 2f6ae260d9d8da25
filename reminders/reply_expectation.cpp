#include "reminders/reply_expectation.hpp"

#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"

#include <algorithm>
#include <vector>

namespace parvel::reminders {
namespace {

using core::RegexFlag;

std::vector<core::Regex> compiled(std::initializer_list<std::string_view> patterns) {
    std::vector<core::Regex> out;
    out.reserve(patterns.size());
    for (const auto p : patterns)
        out.push_back(core::textPattern(p));
    return out;
}

bool anyMatches(const std::vector<core::Regex>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const core::Regex& p) { return p.test(text); });
}

// An explicit statement that an answer is needed.
const std::vector<core::Regex>& strongAsks() {
    static const auto patterns = compiled({
        R"(\been reactie hebben\b)",
        R"(\bmoet ik .{0,52}reactie\b)",
        R"(\b(reactie|antwoord) (?:nodig|vereist|verwacht)\b)",
        R"(\bwacht(?:en)? op .{0,30}(?:jouw |je |uw |jullie )?(?:reactie|antwoord)\b)",
        R"(\becht een reactie\b)",
    });
    return patterns;
}

// Polite requests, in the languages our users write to. A long alternation is split into
// pieces that start alike ("kun …", "… you"): any piece matching is the same as the whole
// matching, and the scan for a piece is many times faster over a long mail.
const std::vector<core::Regex>& softAsks() {
    static const auto patterns = compiled({
        R"(\b(kun je|kun jij|kunt u|kunnen jullie)\b)",
        R"(\b(could you|would you|can you|will you)\b)",
        R"(\b(könnten sie|kannst du|könnt ihr|puvez-vous|pourriez-vous|peux-tu)\b)",
        R"(\b(wil je|wilt u|willen jullie|möchten sie)\b)",
        R"(\b(zou je|zou u|zouden jullie|würden sie)\b)",
        R"(\b(laat me weten|laat het weten|laat ons weten|let me know)\b)",
        R"(\b(hoor (?:het )?graag|bitte (?:bestätigen|antworten))\b)",
        R"(\b(please (?:confirm|reply|let me know))\b)",
        R"(\b(graag (?:je|jullie|uw|ihre) (?:reactie|antwoord|input|bevestiging|feedback|rückmeldung))\b)",
        R"(\b(geef even door|stuur me|stuur mij|send me|schick mir)\b)",
        R"(\b(bevestig(?:en|t| je|t u|st u)?|confirm(?: if| whether| that)?|bestätigen sie)\b)",
        R"(\b(wat denk je|wat vind je|what do you think|was meinst du|qu'en pensez-vous)\b)",
        R"(\b(ben je het eens|ben je akkoord|agree\?|einverstanden\?)\b)",
        R"(\b(reageer (?:s|s\.v\.p|vóór|voor)|reactie graag|graag (?:vóór|voor) (?:vrijdag|maandag|morgen))\b)",
        R"(\b(gelieve te (?:bevestigen|antwoorden)|alstublieft.{0,30}(?:bevestigen|antwoorden|terugkoppelen))\b)",
        R"(\b(hoe zie jij|how do you see|wie siehst du)\b)",
        R"(\b(wanneer (?:kun|kunt|can|could) (?:je|u|you))\b)",
        R"(\b(kunnen we|can we|shall we|zullen we).{0,30}\?)",
        R"(\b(important).{0,40}\b(you|je|jij|u|your)\b.{0,40}(?:confirm|reply|respond|send|let me know)\b)",
        R"(\b(belangrijk).{0,40}\b(je|jij|u|jullie)\b.{0,40}(?:bevestig|reageer|laat weten|terug)\b)",
        // "ik hoop …" holds "hoop …" at a word start, so a leading "(ik )?" changes no verdict.
        R"(\bhoop (?:snel |binnenkort )?(?:(?:wat |iets )?van (?:je|jou|jullie|u) )?(?:te horen|te vernemen|jouw reactie|je reactie|antwoord)\b)",
        R"(\blook forward to (?:hearing from you|your (?:reply|response))\b)",
        R"(\b(belangrijk|cruciaal|dringend|urgent).{0,28}\b(?:dat )?(?:we|jij en ik|ik en jij)\b.{0,48}(?:oppakken|doorpakken|afhandelen|snel|zo snel mogelijk)\b)",
    });
    return patterns;
}

bool isAcknowledgementQuestion(std::string_view text) {
    static const core::Regex pattern =
        core::textPattern(R"(^(oké|ok|prima|top|akkoord|werkt dat|past dat|is dat goed)\s*\?$)",
                          RegexFlag::CaseInsensitive);
    return pattern.test(text);
}

bool expectsReplyLowered(std::string_view text) {
    if (text.empty())
        return false;
    // Any question that is not a bare "ok?" asks, whatever else the text says; an "ok?" is too
    // short to hold a strong ask. Deciding that first spares the long scans.
    if (text.find('?') != std::string_view::npos)
        return !isAcknowledgementQuestion(text) || anyMatches(strongAsks(), text);
    return anyMatches(strongAsks(), text) || anyMatches(softAsks(), text);
}

// "bijgaand …" counts only when no question follows on the same line. Checked per line rather
// than with a look-ahead to the line end, which costs quadratic time on one long line full of
// attachment words.
bool announcesAttachmentWithoutQuestion(std::string_view text) {
    static const core::Regex attachment =
        core::textPattern(R"(\b(als bijlage|bijgaand|attached|anbei)\b)");
    static const core::Regex lineBreak =
        core::textPattern(R"(\r\n|[\n\r\x{0B}\x{0C}\x{85}\x{2028}\x{2029}])");
    if (!attachment.test(text))
        return false;
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        const auto nextBreak = lineBreak.search(text, lineStart);
        const std::size_t lineEnd = nextBreak ? nextBreak->position() : text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const std::size_t question = line.rfind('?');
        const std::size_t from =
            lineStart + (question == std::string_view::npos ? 0 : question + 1);
        // The subject ends at the line end, so no search runs past its own line.
        if (attachment.search(text.substr(0, lineEnd), from))
            return true;
        if (!nextBreak)
            break;
        lineStart = nextBreak->end();
    }
    return false;
}

const std::vector<core::Regex>& informationalSignals() {
    static const auto patterns = compiled({
        R"(\b(ter info|fyi|ter informatie|for your information|zur information|pour information)\b)",
        R"(\b(hierbij (?:een )?update|quick update|even een update|ter kennisname)\b)",
        R"(\b(geen reactie nodig|no reply needed|hoeft niet te reageren|fyi only)\b)",
        R"(\b(aan\s+[\w.-]+\s+)?doorgegeven\b)",
        R"(\bdoorgegeven aan\b)",
        R"(\b(ik heb|we hebben|i've|we've|ich habe).{0,48}(?:doorgegeven|laten weten|ingelicht|informed|notified|passed on|weitergeleitet)\b)",
        R"(\b(passed (?:it )?on to|forwarded to|told \w+ (?:that|about))\b)",
        R"(\b(zal je zien dat|you will see that|you'll see that|dan zul je zien)\b)",
        R"(\b(men gaat|people will|sie werden).{0,24}(?:doen|wel doen|handle it)\b)",
        R"(^(bedankt|dank je|dank u|hartelijk dank|thanks|thank you|graag gedaan|geen probleem|prima|akkoord|top|helder|begrepen|duidelijk|oké|ok|perfect|super|noted|cheers)\b)",
        R"(\b(belangrijk|cruciaal|essentieel|important|wichtig)\b[^.?!]{0,80}\b(hij|zij|he|she|they)\b[^.?!]{0,40}\b(moet|dient|should|needs to|even|eens)\b)",
        R"(\b(hij|zij|he|she|they)\s+(?:moet|dient|should|needs to)\s+.{0,40}(?:doen|doet|vertellen|uitleggen|afhandelen)\b)",
        R"(\b(het is|is) belangrijk dat (?:hij|zij|he|she|they)\b)",
        R"(\baan\s+[a-z][\w.-]*\s+doorgegeven\b)",
    });
    return patterns;
}

int informationalSignalCount(std::string_view text) {
    const auto& patterns = informationalSignals();
    const auto count = std::count_if(patterns.begin(), patterns.end(),
                                     [&](const core::Regex& p) { return p.test(text); });
    return static_cast<int>(count) + (announcesAttachmentWithoutQuestion(text) ? 1 : 0);
}

bool isInformationalLowered(std::string_view text) {
    if (text.empty())
        return true;
    const int signals = informationalSignalCount(text);
    return signals >= 2 || (signals == 1 && !expectsReplyLowered(text));
}

std::string folded(std::string_view text) {
    return core::lowerCasedText(core::trimmedText(text));
}

} // namespace

bool expectsReply(std::string_view text) {
    return expectsReplyLowered(folded(text));
}

bool isInformational(std::string_view text) {
    return isInformationalLowered(folded(text));
}

bool isStatusUpdate(std::string_view text) {
    const std::string lowered = folded(text);
    if (lowered.empty())
        return true;
    return isInformationalLowered(lowered) && !expectsReplyLowered(lowered);
}

} // namespace parvel::reminders
