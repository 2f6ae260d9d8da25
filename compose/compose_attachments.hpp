#pragma once
// Files the user attached, turned into what the send request carries: base64 contents and the
// descriptions the message keeps. A file that cannot be read, or that holds nothing, stops the
// send before anything leaves the client, with a message that names it.

#include "mail/outgoing_message.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::reading {
class ObjectUrlRegistry;
}

namespace parvel::compose {

struct ComposeAttachment {
    std::string id;
    std::string filename;
    std::string mimeType;
    std::int64_t sizeBytes = 0;
    std::optional<std::string> dataUrl;   // small files: the whole file as a data address
    std::optional<std::string> objectUrl; // larger files: a local object the composer holds

    bool operator==(const ComposeAttachment&) const = default;
};

// Why the attachments cannot be sent; what() is the message the composer shows.
class AttachmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a local object's bytes; nullptr when the object was released.
using LocalObjectReader =
    std::function<std::shared_ptr<const std::string>(std::string_view objectUrl)>;
// The reader over the object addresses the composer created in `registry` (which must outlive
// the reader).
LocalObjectReader objectRegistryReader(const reading::ObjectUrlRegistry& registry);

// Throws AttachmentError for a released object, an attachment with no content at all and an
// empty file.
std::vector<mail::SerializedAttachment>
serializeComposeAttachments(const std::vector<ComposeAttachment>& attachments,
                            const LocalObjectReader& readObject);

// The serialized list lives once, in the options: a large file's base64 is not copied.
struct PreparedAttachments {
    mail::SendOptions sendOptions;
    std::vector<mail::AttachmentMeta> metas;
};
PreparedAttachments prepareAttachments(const std::vector<ComposeAttachment>& attachments,
                                       const LocalObjectReader& readObject,
                                       mail::SendMode mode = mail::SendMode::Now);

std::string base64Encoded(std::string_view bytes);
// Standard base64 (white space ignored); nullopt when it is not base64.
std::optional<std::string> base64Decoded(std::string_view text);
// The size base64 text stands for: its length times 3 / 4, rounded up.
std::int64_t base64DecodedSize(std::string_view text);

} // namespace parvel::compose
