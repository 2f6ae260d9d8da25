#pragma once
// The files of a forwarded mail, fetched from the backend and encoded for the send request, for
// providers that do not attach the forwarded mail themselves.

#include "core/cancellation.hpp"
#include "core/task.hpp"
#include "mail/outgoing_message.hpp"
#include "mail/records.hpp"

#include <string>
#include <vector>

namespace parvel::core {
class HttpClient;
}

namespace parvel::compose {

// Inline parts (images the body shows) are left out. A file that cannot be fetched, or that
// arrives empty, throws AttachmentError naming it; `http` must outlive the task.
core::Task<std::vector<mail::SerializedAttachment>>
fetchForwardedAttachments(core::HttpClient* http, std::string baseUrl, std::string mailId,
                          std::vector<mail::AttachmentMeta> attachments,
                          core::CancellationToken token = {});

} // namespace parvel::compose
