/*
 * Converts an outgoing message and its send options to and from JSON. The readers take absent or
 * null keys as empty values and throw std::invalid_argument with a Dutch message when a key has
 * the wrong type. The writers emit null for unset optional strings, which the readers read back as
 * unset. Send options are read more leniently: input that is not an object yields the default
 * options.
 */
#include "compose/outgoing_message_json.hpp"

#include "mail/records_json.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace parvel::compose {
namespace {

using nlohmann::json;

// An unset optional becomes JSON null rather than an absent key, and readOptionalText reads that
// back as nullopt.
json optionalText(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

std::optional<std::string> readOptionalText(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string(key) + " moet tekst zijn");
    return it->get<std::string>();
}

// Absent, null and empty text all collapse to the same empty string.
std::string readText(const json& j, const char* key) {
    return readOptionalText(j, key).value_or("");
}

// Elements are converted with the records_json conversions for T, and any conversion failure is
// rethrown as std::invalid_argument naming the key, so callers see one exception type.
template <typename T> std::vector<T> readList(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_array())
        throw std::invalid_argument(std::string(key) + " moet een lijst zijn");
    try {
        return it->get<std::vector<T>>();
    } catch (const json::exception&) {
        throw std::invalid_argument(std::string(key) + " bevat een ongeldig element");
    }
}

} // namespace

json outgoingMessageToJson(const mail::OutgoingMessage& m) {
    return {{"to", m.to},
            {"cc", m.cc},
            {"bcc", m.bcc},
            {"subject", m.subject},
            {"bodyHtml", m.bodyHtml},
            {"bodyText", m.bodyText},
            {"inReplyToMailId", optionalText(m.inReplyToMailId)},
            {"forwardSourceMailId", optionalText(m.forwardSourceMailId)},
            {"replaceReplyQuote", m.replaceReplyQuote},
            {"attachments", m.attachments}};
}

mail::OutgoingMessage outgoingMessageFromJson(const json& j) {
    if (!j.is_object())
        throw std::invalid_argument("het bericht moet een JSON-object zijn");
    mail::OutgoingMessage m;
    m.to = readList<mail::Participant>(j, "to");
    m.cc = readList<mail::Participant>(j, "cc");
    m.bcc = readList<mail::Participant>(j, "bcc");
    m.subject = readText(j, "subject");
    m.bodyHtml = readText(j, "bodyHtml");
    m.bodyText = readText(j, "bodyText");
    m.inReplyToMailId = readOptionalText(j, "inReplyToMailId");
    m.forwardSourceMailId = readOptionalText(j, "forwardSourceMailId");
    // A replaceReplyQuote that is missing or not a boolean is ignored and keeps the
    // OutgoingMessage default, unlike the other keys, which throw on a wrong type.
    if (auto it = j.find("replaceReplyQuote"); it != j.end() && it->is_boolean())
        m.replaceReplyQuote = it->get<bool>();
    m.attachments = readList<mail::AttachmentMeta>(j, "attachments");
    return m;
}

json sendOptionsToJson(const mail::SendOptions& o) {
    // Null means no serialized attachments and an array means a list, even an empty one;
    // sendOptionsFromJson keeps that difference.
    json attachments = nullptr;
    if (o.serializedAttachments) {
        attachments = json::array();
        for (const auto& a : *o.serializedAttachments)
            attachments.push_back({{"filename", a.filename},
                                   {"mimeType", a.mimeType},
                                   {"contentBase64", a.contentBase64}});
    }
    return {{"mode", mail::sendModeName(o.mode)},
            {"scheduledAt", optionalText(o.scheduledAt)},
            {"serializedAttachments", std::move(attachments)},
            {"idempotencyKey", optionalText(o.idempotencyKey)}};
}

mail::SendOptions sendOptionsFromJson(const json& j) {
    mail::SendOptions o;
    // Unlike outgoingMessageFromJson, input that is not an object returns default options instead
    // of throwing.
    if (!j.is_object())
        return o;
    // Any mode other than "scheduled", including a missing one, reads as Now.
    o.mode = readText(j, "mode") == "scheduled" ? mail::SendMode::Scheduled : mail::SendMode::Now;
    o.scheduledAt = readOptionalText(j, "scheduledAt");
    o.idempotencyKey = readOptionalText(j, "idempotencyKey");
    // A value that is not an array leaves serializedAttachments as nullopt; each element's fields
    // are read as text, and a field of another type throws std::invalid_argument.
    if (auto it = j.find("serializedAttachments"); it != j.end() && it->is_array()) {
        o.serializedAttachments.emplace();
        for (const auto& a : *it)
            o.serializedAttachments->push_back(
                {readText(a, "filename"), readText(a, "mimeType"), readText(a, "contentBase64")});
    }
    return o;
}

} // namespace parvel::compose
