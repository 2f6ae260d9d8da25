#pragma once
// Fetching an attachment's inline file from the backend for the mail view's images.

#include "core/http_client.hpp"
#include "reading/mail_body_view.hpp"

#include <string>

namespace parvel::reading {

// GET <base>/mail/messages/{mailId}/attachments/{attachmentId}/file?inline=1, both ids
// percent-encoded. The bearer token is added by the client's interceptor like on every backend
// request. Nothing for a non-2xx reply or a failed transfer. `http` must outlive the fetcher.
FetchInlineFile backendInlineFileFetch(core::HttpClient& http, std::string baseUrl);

} // namespace parvel::reading
