/*
 * Converts drafts to and from the stored JSON. draftToJson writes every field, with null for
 * absent optionals. draftFromJson requires only a text id and lastSavedAt and reads each other
 * field leniently through the helpers here. The source and status names match in both directions,
 * and Participant and AttachmentMeta go through their own JSON conversions.
 */
#include "compose/draft.hpp"

#include "mail/records_json.hpp"

#include <nlohmann/json.hpp>

namespace parvel::compose {
namespace {

using nlohmann::json;

// Every source other than AiAutoFollowUp is written as "user".
const char* sourceName(DraftSource source) {
    return source == DraftSource::AiAutoFollowUp ? "ai-auto-follow-up" : "user";
}

// Editing, and any value outside the enum, falls through to "editing".
const char* statusName(DraftStatus status) {
    switch (status) {
    case DraftStatus::Ready:
        return "ready";
    case DraftStatus::Scheduled:
        return "scheduled";
    case DraftStatus::Editing:
        break;
    }
    return "editing";
}

// A missing key or a non-text value gives the fallback.
std::string textOr(const json& j, const char* key, std::string fallback = {}) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> optionalText(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

// Each element that fails to convert is dropped on its own, so one bad recipient keeps the rest; a
// missing or non-array field gives an empty list.
template <typename T> std::vector<T> listOf(const json& j, const char* key) {
    std::vector<T> out;
    auto it = j.find(key);
    if (it == j.end() || !it->is_array())
        return out;
    for (const auto& element : *it) {
        try {
            out.push_back(element.get<T>());
        } catch (const json::exception&) {
        }
    }
    return out;
}

json optionalJson(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

} // namespace

bool isPersistable(const Draft& draft) {
    return draft.source == DraftSource::User;
}

json draftToJson(const Draft& d) {
    // No assistant metadata is stored as null.
    json ai = nullptr;
    if (d.aiMetadata)
        ai = {{"modelVersion", d.aiMetadata->modelVersion},
              {"confidence", d.aiMetadata->confidence}};
    return {{"id", d.id},
            {"accountId", d.accountId},
            {"inReplyToMailId", optionalJson(d.inReplyToMailId)},
            {"to", d.to},
            {"cc", d.cc},
            {"bcc", d.bcc},
            {"subject", d.subject},
            {"bodyHtml", d.bodyHtml},
            {"bodyText", d.bodyText},
            {"attachments", d.attachments},
            {"source", sourceName(d.source)},
            {"aiMetadata", ai},
            {"scheduledAt", optionalJson(d.scheduledAt)},
            {"lastSavedAt", d.lastSavedAt},
            {"status", statusName(d.status)}};
}

std::optional<Draft> draftFromJson(const json& j) {
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("lastSavedAt") ||
        !j["lastSavedAt"].is_string())
        return std::nullopt;
    Draft d;
    d.id = j["id"].get<std::string>();
    d.lastSavedAt = j["lastSavedAt"].get<std::string>();
    d.accountId = textOr(j, "accountId");
    d.inReplyToMailId = optionalText(j, "inReplyToMailId");
    d.to = listOf<mail::Participant>(j, "to");
    d.cc = listOf<mail::Participant>(j, "cc");
    d.bcc = listOf<mail::Participant>(j, "bcc");
    d.subject = textOr(j, "subject");
    d.bodyHtml = textOr(j, "bodyHtml");
    d.bodyText = textOr(j, "bodyText");
    d.attachments = listOf<mail::AttachmentMeta>(j, "attachments");
    // An unknown or missing source reads as User.
    d.source = textOr(j, "source", "user") == "ai-auto-follow-up" ? DraftSource::AiAutoFollowUp
                                                                  : DraftSource::User;
    // Metadata is read only from an object; a non-numeric confidence reads as 0.
    if (auto it = j.find("aiMetadata"); it != j.end() && it->is_object()) {
        const auto confidence = it->find("confidence");
        d.aiMetadata = AiDraftMetadata{
            textOr(*it, "modelVersion"),
            confidence != it->end() && confidence->is_number() ? confidence->get<int>() : 0};
    }
    d.scheduledAt = optionalText(j, "scheduledAt");
    const auto status = textOr(j, "status", "editing");
    // Any status other than "ready" or "scheduled" reads as Editing.
    d.status = status == "ready"       ? DraftStatus::Ready
               : status == "scheduled" ? DraftStatus::Scheduled
                                       : DraftStatus::Editing;
    return d;
}

} // namespace parvel::compose
