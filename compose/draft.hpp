#pragma once
// A draft kept on this device: unfinished mails from the composers, recovery drafts of failed
// sends, the assistant's prepared follow-ups. The JSON form is what "parvel-drafts-v1" holds.

#include "mail/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::compose {

enum class DraftSource { User, AiAutoFollowUp };
enum class DraftStatus { Editing, Ready, Scheduled };

struct AiDraftMetadata {
    std::string modelVersion;
    int confidence = 0; // 0 to 100

    bool operator==(const AiDraftMetadata&) const = default;
};

struct Draft {
    std::string id;
    std::string accountId;
    std::optional<std::string> inReplyToMailId;
    std::vector<mail::Participant> to;
    std::vector<mail::Participant> cc;
    std::vector<mail::Participant> bcc;
    std::string subject;
    std::string bodyHtml;
    std::string bodyText;
    std::vector<mail::AttachmentMeta> attachments; // contents in the attachment database
    DraftSource source = DraftSource::User;
    std::optional<AiDraftMetadata> aiMetadata;
    std::optional<std::string> scheduledAt;
    std::string lastSavedAt; // ISO time; the sort key
    DraftStatus status = DraftStatus::Editing;

    bool operator==(const Draft&) const = default;
};

inline constexpr std::string_view kNoSubject = "(geen onderwerp)";

// Only user drafts outlive the run; the assistant's are made again when needed.
bool isPersistable(const Draft& draft);

nlohmann::json draftToJson(const Draft& draft);
// A stored element: nullopt unless it is an object with a text `id` and `lastSavedAt`. Other
// fields of the wrong type read as their defaults, so one odd field never loses a draft.
std::optional<Draft> draftFromJson(const nlohmann::json& element);

} // namespace parvel::compose
