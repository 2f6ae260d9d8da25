/*
 * Serves the bytes registered under the object path prefix in two ways: as a libsoup server
 * handler for browser mode, and from inside a WebKit custom-scheme callback for the window. Both
 * look the path up through the given ObjectLookup, answer a missing entry as not found, and send
 * the entry's content type along with headers that forbid sniffing, running as a page and caching.
 */
#include "host/object_routes.hpp"

#include "reading/object_url_registry.hpp"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstring>
#include <string_view>

namespace parvel::host {
namespace {

using reading::ObjectUrlRegistry;

// The bytes come from mail: never sniffed into another type, never run as a page, never kept.
void addObjectHeaders(SoupMessageHeaders* headers) {
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Content-Security-Policy", "sandbox; default-src 'none'");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
}

// An empty lookup finds nothing, so every request gets not found.
std::optional<reading::ObjectUrlEntry> find(const ObjectLookup& lookup, std::string_view path) {
    return lookup ? lookup(path) : std::nullopt;
}

// Only GET and HEAD are served; any other method gets 405 with an Allow header. The full request
// path, prefix included, is what gets looked up.
void onObjectRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    const std::string_view method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     "GET, HEAD");
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    // The user data is the ObjectLookup pointer registered in addObjectRoutes; the handler has no
    // destroy notify, so that lookup has to stay alive as long as the server.
    auto entry = find(*static_cast<const ObjectLookup*>(data), path ? path : "");
    if (!entry) {
        static constexpr const char* kGone = "Niet gevonden";
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        // Static memory suffices because the not-found text is a string literal.
        soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC,
                                         kGone, std::strlen(kGone));
        return;
    }
    addObjectHeaders(soup_server_message_get_response_headers(msg));
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // SOUP_MEMORY_COPY makes the response hold its own copy, so it does not depend on the entry
    // once this returns.
    soup_server_message_set_response(msg, entry->contentType.c_str(), SOUP_MEMORY_COPY,
                                     entry->bytes->data(), entry->bytes->size());
}

} // namespace

// A libsoup handler registered at a path prefix also receives the paths below it, so every object
// address reaches onObjectRequest.
void addObjectRoutes(SoupServer* server, const ObjectLookup* lookup) {
    soup_server_add_handler(server, std::string(ObjectUrlRegistry::kPathPrefix).c_str(),
                            onObjectRequest, const_cast<ObjectLookup*>(lookup), nullptr);
}

bool serveObjectRequest(WebKitURISchemeRequest* request, const char* path,
                        const ObjectLookup& lookup) {
    // False means the path is not an object address and the caller must answer it; true means this
    // request has been finished, either with the bytes or with an error.
    if (!path || !std::string_view(path).starts_with(ObjectUrlRegistry::kPathPrefix))
        return false;
    auto entry = find(lookup, path);
    if (!entry) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Niet gevonden: %s", path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return true;
    }
    // The response holds its own reference to the bytes: a revoke meanwhile cannot free them.
    auto* keep = new std::shared_ptr<const std::string>(entry->bytes);
    // The free function deletes the heap-held shared_ptr when the GBytes is released, which drops
    // the response's reference to the string.
    GBytes* bytes = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(entry->bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, entry->contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given this way replace the response's own, content type included.
    soup_message_headers_replace(headers, "Content-Type", entry->contentType.c_str());
    addObjectHeaders(headers);
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop the local references taken above; the response, stream and bytes remain alive
    // only for as long as other holders keep references to them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return true;
}

} // namespace parvel::host
