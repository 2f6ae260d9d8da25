#pragma once
// Serving object addresses (bytes the engine keeps in memory, such as a mail's inline images)
// on both surfaces, from the registry of the app services.

#include "reading/object_url_registry.hpp"

#include <functional>
#include <optional>
#include <string_view>

typedef struct _SoupServer SoupServer;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace parvel::host {

// Finds a live object address; empty, or answering nothing, makes every address "not found"
// (the services that own the registry are made with the first run).
using ObjectLookup = std::function<std::optional<reading::ObjectUrlEntry>(std::string_view path)>;

// serve mode: answers GET and HEAD under /object/ on the server. `lookup` must outlive it.
void addObjectRoutes(SoupServer* server, const ObjectLookup* lookup);
// Desktop: answers the request when its path is an object address; false for any other path.
bool serveObjectRequest(WebKitURISchemeRequest* request, const char* path,
                        const ObjectLookup& lookup);

} // namespace parvel::host
