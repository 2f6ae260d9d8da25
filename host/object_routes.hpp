#pragma once
// Serving object addresses (bytes the engine keeps in memory, such as a mail's inline images)
// on both surfaces, from the process's one registry.

typedef struct _SoupServer SoupServer;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace parvel::host {

// serve mode: answers GET and HEAD under /object/ on the server.
void addObjectRoutes(SoupServer* server);
// Desktop: answers the request when its path is an object address; false for any other path.
bool serveObjectRequest(WebKitURISchemeRequest* request, const char* path);

} // namespace parvel::host
