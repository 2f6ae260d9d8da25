#pragma once
// Adds the session token to every request for the backend, whichever subsystem sends it, so
// feature code never handles the token itself.

#include "core/http_client.hpp"
#include "core/key_value_store.hpp"

#include <string>

namespace parvel::session {

// Adds "Authorization: Bearer <token>" to a request whose address lies under `baseUrl` (see
// isBackendAddress), when a token is stored and the request has no Authorization header of its
// own. Every other request passes unchanged. `store` must outlive the interceptor.
core::HttpInterceptor makeBearerInterceptor(core::KeyValueStore& store, std::string baseUrl);

// Installs it into the client once; a second call does nothing and returns false.
bool installBearerInterceptor(core::HttpClient& http, core::KeyValueStore& store,
                              std::string baseUrl);

} // namespace parvel::session
