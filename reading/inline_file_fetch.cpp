/*
 * Builds the backend fetcher for inline attachment files. backendInlineFileFetch returns a closure
 * that forms each file address, and fetchInline sends one request and yields the body only for a
 * 2xx status.
 */
#include "reading/inline_file_fetch.hpp"

namespace parvel::reading {
namespace {

core::Task<std::optional<std::string>> fetchInline(core::HttpClient* http, std::string url,
                                                   core::CancellationToken token) {
    core::HttpRequest request;
    request.url = std::move(url);
    auto send = http->send(std::move(request), token);
    core::HttpResponse response = co_await std::move(send);
    if (response.status < 200 || response.status > 299)
        co_return std::nullopt;
    co_return std::move(response.body);
}

} // namespace

FetchInlineFile backendInlineFileFetch(core::HttpClient& http, std::string baseUrl) {
    // Trailing slashes are stripped so that joining "/mail/..." never produces a double slash;
    // "base//" becomes "base".
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    // The client is captured by reference, so it must outlive every fetcher returned; the trimmed
    // base is captured by copy.
    return [&http, baseUrl](std::string mailId, std::string attachmentId,
                            core::CancellationToken token) {
        std::string url = baseUrl + "/mail/messages/" + core::encodeUriComponent(mailId) +
                          "/attachments/" + core::encodeUriComponent(attachmentId) +
                          "/file?inline=1";
        return fetchInline(&http, std::move(url), std::move(token));
    };
}

} // namespace parvel::reading
