#pragma once
// The rules both composers share before anything is sent: who a reply goes to, the subject
// prefixes, where the signature goes, the history a new recipient is given, and the texts the
// user sees when a send is stopped or fails. Pure functions, so each rule is tested as a table.

#include "compose/outgoing_bodies.hpp"
#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::compose {

// Something that looks like an address: text, "@", text, ".", text, no white space.
bool looksLikeAddress(std::string_view text);

// Split on runs of commas, semicolons and white space; trimmed, lower-cased, addresses only,
// each once.
std::vector<mail::Participant> parseRecipients(std::string_view text);

// Whom a reply goes to: the base mail's sender, else the newest other sender, else the first
// other participant of the thread. Never the user.
std::optional<mail::Participant> replyTarget(const std::vector<mail::Mail>& threadMails,
                                             const mail::Mail* base, std::string_view userAddress);

struct ReplyAllRecipients {
    std::vector<mail::Participant> to;
    std::vector<mail::Participant> cc;
    std::size_t count() const { return to.size() + cc.size(); }
};
// Sender and To into To, Cc into Cc, without the user, invalid addresses or repeats.
ReplyAllRecipients replyAllRecipients(const mail::Mail& base, std::string_view userAddress,
                                      const std::optional<mail::Participant>& target);
// "Bas", "Bas en 1 ander", "Bas en 3 anderen".
std::string replyAllLabel(const ReplyAllRecipients& recipients);
// "Bas <bas@x.nl>; Eva <eva@y.nl>".
std::string replyAllTooltip(const ReplyAllRecipients& recipients);

// Appends the parsed extra-Cc text to `cc`, skipping addresses already in To or Cc.
void appendExtraCc(ReplyAllRecipients& recipients, std::string_view extraCcText);

// "Re: " unless the subject already starts with exactly "Re:"; a non-blank chosen subject wins.
std::string replySubject(std::string_view chosen, std::string_view original);
// "Fwd: " unless the subject already starts with exactly "Fwd:".
std::string forwardPrefixed(std::string_view subject);
// The subject as sent: "(geen onderwerp)" for a blank one.
std::string subjectToSend(std::string_view subject);

// The body a composer opens with: the signature goes below a non-empty reply, once.
std::string initialBody(std::string_view body, std::string_view signatureText, bool forward,
                        bool signatureOnSendOnly);
// Whether `body` already holds `signature`, ignoring case and runs of white space.
bool containsSignature(std::string_view body, std::string_view signature);

struct EarlierMessagesInput {
    std::string_view body;
    const std::vector<mail::Mail>* threadMails = nullptr;
    std::vector<mail::Participant> recipients; // To and Cc
    std::string_view userAddress;
    std::optional<std::string> anchorMailId;
    MailLocale locale = MailLocale::Dutch;
    bool outlook = false;
    bool forward = false;
};
struct EarlierMessages {
    std::string body;
    bool replaceReplyQuote = false;
};
// A recipient new to the conversation gets its last twelve mails below the body.
EarlierMessages withEarlierMessages(const EarlierMessagesInput& input);

// Only the user's own words of an inline forward that the provider attaches itself.
std::string outlookForwardBody(std::string_view body, std::string_view signatureText);

// The confirmation before a reply to many; nothing when none is needed.
std::optional<std::string> replyAllWarning(bool warnOnReplyAll, std::size_t toCount,
                                           std::size_t ccCount);

// The toast after a failed send, before " Concept staat in Concepten — niets verloren.".
std::string sendFailureReason(std::string_view error);
std::string sendFailureToast(std::string_view error);

// "Mail wordt verzonden over 5s…".
std::string undoDelayToast(core::Millis undoDelay);
// The undo delay as stored: whole seconds between 0 and 30 s.
core::Millis clampUndoDelay(std::int64_t storedMs);

enum class SendLaterCheck { Unset, TooFar, Planned };
struct SendLater {
    SendLaterCheck check = SendLaterCheck::Unset;
    core::Millis delay{0};
    core::Instant at;
};
// The send-later field ("2026-12-16T20:00", local time). Unset, past or within a second counts
// as unset; more than seven days ahead is refused.
SendLater checkSendLater(std::string_view localDateTime, core::Instant now);
// "Wordt verzonden rond wo 16 dec 20:00" + the ending each composer gives.
std::string sendLaterToast(core::Instant at, bool inline_);

} // namespace parvel::compose
