#pragma once
// Is the user now waiting for an answer to a mail they sent? The rule-based verdict, used when
// no language model may or can decide.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::reminders {

enum class ReplyLanguage { Dutch, English };
enum class ThreadPosition { First, Reply };
enum class ClassificationMethod { Heuristic, Llm };

// "heuristic", "llm".
std::string_view classificationMethodName(ClassificationMethod method);

// The last mail the other person sent in the thread.
struct InboundMail {
    std::string subject;
    std::string bodyText;
    std::string fromEmail;
    std::optional<std::string> fromName;
};

struct OutgoingMailContext {
    std::string subject;
    std::string bodyText;
    std::string recipient;
    ReplyLanguage language = ReplyLanguage::Dutch;
    std::optional<InboundMail> lastInbound;
    ThreadPosition position = ThreadPosition::First;
};

struct AwaitingReplyVerdict {
    bool shouldTrack = false;
    int confidence = 0; // 0-100
    std::string reason;
    ClassificationMethod method = ClassificationMethod::Heuristic;
};

// Tracks when the subject and body ask for an answer, unless the body only acknowledges what
// the other person wrote ("Bedankt!"). Never fails.
AwaitingReplyVerdict classifyAwaitingReplyLocally(const OutgoingMailContext& mail);

} // namespace parvel::reminders
