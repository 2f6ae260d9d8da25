/*
 * Downloads each non-inline attachment of a mail, one after another, from the backend's
 * per-attachment file endpoint. Each file is returned base64-encoded with its name and MIME type.
 * The first file that fails aborts the whole task, so the caller gets every file or none.
 */
#include "compose/forwarded_attachments.hpp"

#include "compose/compose_attachments.hpp"
#include "core/http_client.hpp"
#include "reading/attachment_kinds.hpp"

namespace parvel::compose {
namespace {

AttachmentError notFetched(const std::string& filename) {
    return AttachmentError("Bijlage \"" + filename + "\" kon niet worden opgehaald");
}

} // namespace

core::Task<std::vector<mail::SerializedAttachment>>
fetchForwardedAttachments(core::HttpClient* http, std::string baseUrl, std::string mailId,
                          std::vector<mail::AttachmentMeta> attachments,
                          core::CancellationToken token) {
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    std::vector<mail::SerializedAttachment> out;
    for (const auto& a : attachments) {
        if (reading::isInlinePart(a))
            continue;
        core::HttpRequest request;
        // Both ids are percent-encoded so that ids containing "/" or "?" stay one path segment.
        request.url = baseUrl + "/mail/messages/" + core::encodeUriComponent(mailId) +
                      "/attachments/" + core::encodeUriComponent(a.id) + "/file";
        core::HttpResponse response;
        try {
            auto sending = http->send(std::move(request), token);
            response = co_await std::move(sending);
        } catch (const core::NetworkError&) {
            // Only NetworkError is turned into AttachmentError; other exception types from the
            // send pass through unchanged.
            throw notFetched(a.filename);
        }
        // Any status outside 200–299, redirects included, counts as a failed fetch.
        if (response.status < 200 || response.status > 299)
            throw notFetched(a.filename);
        // An empty file would leave the forward without it while it reads as complete.
        if (response.body.empty())
            throw AttachmentError("Bijlage \"" + a.filename +
                                  "\" is leeg (0 bytes) — voeg het bestand opnieuw toe of "
                                  "verwijder het");
        std::string mimeType = a.mimeType;
        // The MIME type comes from the metadata, then from the response's Content-Type, and
        // otherwise defaults to application/octet-stream.
        if (mimeType.empty())
            mimeType = response.headers.get("Content-Type").value_or("application/octet-stream");
        out.push_back({a.filename, std::move(mimeType), base64Encoded(response.body)});
    }
    co_return out;
}

} // namespace parvel::compose
