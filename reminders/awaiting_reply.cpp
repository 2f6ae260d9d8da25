/*
 * Decides without a language model whether a sent mail should be tracked as awaiting a reply. The
 * subject and body are joined and passed to expectsReply. A yes is then withdrawn when the thread
 * has an inbound mail and the body is only a thanks or an agreement. The verdict carries one fixed
 * confidence for each outcome, a reason in the mail's language, and is always marked heuristic.
 */
#include "reminders/awaiting_reply.hpp"

#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/reply_expectation.hpp"

namespace parvel::reminders {
namespace {

constexpr int kTrackingConfidence = 78;
constexpr int kNotTrackingConfidence = 24;
constexpr std::size_t kAcknowledgementChars = 120;

// "Bedankt!", "Top.", "Oké, " — closing their question, not opening one of ours. The word
// must end there: "(?!\w)" rather than "\b", which never holds after the "é" of "oké".
bool isBareAcknowledgement(std::string_view body) {
    static const core::Regex pattern = core::textPattern(
        R"(^(top|prima|bedankt|dank je|dank u|hartelijk dank|geweldig|perfect|super|akkoord|helder|begrepen|duidelijk|oké|ok|merci|thanks|thank you|cheers|great|noted)(?!\w)[!.\s,]*$)",
        core::RegexFlag::CaseInsensitive);
    // Trimmed and lower-cased before matching, so "Bedankt!" followed by blank lines still counts.
    const std::string lowered = core::lowerCasedText(core::trimmedText(body));
    // The head is cut at 120 characters by advanceCharacters, so a multi-byte letter is not split.
    // Because the pattern is anchored at both ends, it matches only when the word is followed by
    // nothing but "!", ".", "," or white space.
    const std::string_view head(lowered.data(),
                                core::advanceCharacters(lowered, 0, kAcknowledgementChars));
    return pattern.test(head);
}

std::string reasonFor(bool track, ReplyLanguage language) {
    // Any language other than English gets the Dutch text.
    if (language == ReplyLanguage::English)
        return track ? "Patterns suggest you may be waiting on their reply."
                     : "Looks informational or closing \u2014 no auto follow-up.";
    return track ? "Signalen wijzen op een verwachte reactie van de ontvanger."
                 : "Lijkt afsluitend of informatief \u2014 geen automatische follow-up.";
}

} // namespace

std::string_view classificationMethodName(ClassificationMethod method) {
    return method == ClassificationMethod::Llm ? "llm" : "heuristic";
}

AwaitingReplyVerdict classifyAwaitingReplyLocally(const OutgoingMailContext& mail) {
    bool track = expectsReply(mail.subject + "\n" + mail.bodyText);
    // Only when the other person has written (lastInbound set) can a bare thanks close their
    // question. Without an inbound mail, the expectsReply verdict stands.
    if (track && mail.lastInbound && isBareAcknowledgement(mail.bodyText))
        track = false;
    return {track, track ? kTrackingConfidence : kNotTrackingConfidence,
            reasonFor(track, mail.language), ClassificationMethod::Heuristic};
}

} // namespace parvel::reminders
