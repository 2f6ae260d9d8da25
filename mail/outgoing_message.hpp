#pragma once
// What a provider's `sendMail` is given: the message the composer built, the files to attach
// and how to send it. The composer builds these; providers only read them.

#include "mail/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::mail {

struct OutgoingMessage {
    std::vector<Participant> to;
    std::vector<Participant> cc;
    std::vector<Participant> bcc;
    std::string subject;
    std::string bodyHtml;
    std::string bodyText;
    std::optional<std::string> inReplyToMailId;
    std::optional<std::string> forwardSourceMailId;
    bool replaceReplyQuote = false;          // composer-side only; never sent
    std::vector<AttachmentMeta> attachments; // describes the files; content is in SendOptions

    bool operator==(const OutgoingMessage&) const = default;
};

// One file's content for the send request: standard base64, no data-address prefix.
struct SerializedAttachment {
    std::string filename;
    std::string mimeType;
    std::string contentBase64;

    bool operator==(const SerializedAttachment&) const = default;
};

// A file handed to `sendMail` directly, serialized by the provider when the options carry none.
struct OutgoingFile {
    std::string filename;
    std::string mimeType;
    std::string bytes;

    bool operator==(const OutgoingFile&) const = default;
};

enum class SendMode { Now, Scheduled };
const char* sendModeName(SendMode mode); // "now", "scheduled"

struct SendOptions {
    SendMode mode = SendMode::Now;
    std::optional<std::string> scheduledAt;
    // Absent: the provider serializes the files it was given.
    std::optional<std::vector<SerializedAttachment>> serializedAttachments;
    // Client-side only, sent as the "Idempotency-Key" header: a send repeated after a crash
    // with the same key is answered with the first send's mail instead of going out twice.
    std::optional<std::string> idempotencyKey;

    bool operator==(const SendOptions&) const = default;
};

} // namespace parvel::mail
