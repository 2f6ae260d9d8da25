/*
 * Turns one JSON description of a composer's contents into the JSON of an outgoing message and its
 * send options. The description, minus its attachments, is read as a message by
 * outgoingMessageFromJson. The typed text, signature and display name are then rendered into both
 * bodies, and a forwarded mail is appended when one is given. The files become ComposeAttachment
 * values that go through prepareAttachments, whose metadata replaces the message's attachment
 * list. Malformed input throws std::invalid_argument, while an attachment that cannot be prepared
 * yields an error object instead.
 */
#include "compose/outgoing_message_input.hpp"

#include "compose/compose_attachments.hpp"
#include "compose/draft.hpp"
#include "compose/outgoing_bodies.hpp"
#include "compose/outgoing_message_json.hpp"
#include "core/text_folding.hpp"
#include "mail/records_json.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace parvel::compose {
namespace {

using nlohmann::json;

// An absent key and a null key both read as empty text, so optional fields need no presence check;
// any other non-string value throws with the key named.
std::string text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::invalid_argument(std::string(key) + " moet tekst zijn");
    return it->get<std::string>();
}

std::optional<Signature> signatureOf(const json& input) {
    auto it = input.find("signature");
    if (it == input.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        throw std::invalid_argument("signature moet een object zijn");
    // The signature object is copied so its three text fields can be taken out, and whatever keys
    // remain are serialized as the design JSON: {"id":"s1","name":"n","body":"b","font":"x"} keeps
    // only {"font":"x"}.
    json design = *it;
    frame::Signature stored{text(design, "id"), text(design, "name"), text(design, "body"), {}};
    for (const char* key : {"id", "name", "body"})
        design.erase(key);
    stored.designJson = design.dump();
    return signatureFromSettings(stored);
}

std::vector<ComposeAttachment> attachmentsOf(const json& input) {
    std::vector<ComposeAttachment> out;
    auto it = input.find("attachments");
    if (it == input.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw std::invalid_argument("attachments moet een lijst zijn");
    for (const auto& entry : *it) {
        ComposeAttachment a;
        // Ids follow the position in the list, because out.size() grows by one per entry: the
        // first file is att-0 and the second att-1.
        a.id = "att-" + std::to_string(out.size());
        a.filename = text(entry, "filename");
        if (a.filename.empty())
            a.filename = "bijlage";
        a.mimeType = text(entry, "mimeType");
        if (a.mimeType.empty())
            a.mimeType = "application/octet-stream";
        // A dataUrl wins over contentBase64, and with neither the dataUrl stays unset and the size
        // is zero; raw base64 is wrapped in a data URL with the possibly defaulted MIME type, so
        // both forms reach prepareAttachments alike.
        if (entry.contains("dataUrl"))
            a.dataUrl = text(entry, "dataUrl");
        else if (entry.contains("contentBase64"))
            a.dataUrl = "data:" + a.mimeType + ";base64," + text(entry, "contentBase64");
        // The size counts only the decoded payload after the first comma, past the data URL's
        // header.
        const auto comma = a.dataUrl ? a.dataUrl->find(',') : std::string::npos;
        a.sizeBytes = a.dataUrl ? base64DecodedSize(a.dataUrl->substr(comma + 1)) : 0;
        out.push_back(std::move(a));
    }
    return out;
}

} // namespace

json outgoingMessageFromInput(const json& input) {
    if (!input.is_object())
        throw std::invalid_argument("de invoer moet een JSON-object zijn");
    // The files here are the composer's, with contents; the message's list describes them.
    json described = input;
    // The input's attachments carry file contents rather than metadata, so they are dropped before
    // parsing; the message's own list is filled later from prepareAttachments.
    described.erase("attachments");
    mail::OutgoingMessage message = outgoingMessageFromJson(described);
    auto bodies =
        buildOutgoingBodies(text(input, "text"), signatureOf(input), text(input, "displayName"));
    if (auto forward = input.find("forward"); forward != input.end() && !forward->is_null()) {
        // Any locale other than "en", including a missing one, gives Dutch; the locale only
        // affects the quoted forward.
        const auto locale = text(input, "locale") == "en" ? MailLocale::English : MailLocale::Dutch;
        // A forward that does not convert to mail::Mail is reported as std::invalid_argument, like
        // the other input errors.
        try {
            bodies = appendForwardedMail(bodies, forward->get<mail::Mail>(), locale);
        } catch (const json::exception& error) {
            throw std::invalid_argument(std::string("forward is geen mail: ") + error.what());
        }
    }
    message.bodyText = bodies.text;
    message.bodyHtml = bodies.html;
    // A subject of only whitespace counts as missing and is replaced by kNoSubject.
    if (core::trimmedText(message.subject).empty())
        message.subject = std::string(kNoSubject);
    try {
        // Attachment failures come back as data rather than an exception, so a caller can tell
        // unsendable files from malformed input.
        auto prepared = prepareAttachments(attachmentsOf(input), {});
        message.attachments = std::move(prepared.metas);
        return {{"message", outgoingMessageToJson(message)},
                {"sendOptions", sendOptionsToJson(prepared.sendOptions)}};
    } catch (const AttachmentError& error) {
        return {{"error", error.what()}};
    }
}

} // namespace parvel::compose
