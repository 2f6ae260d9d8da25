/*
 * Builds an HTTP interceptor that adds the stored session token to backend requests, and installs
 * it once under the key "session.bearer".
 */
#include "session/bearer_interceptor.hpp"

#include "session/api_base_url.hpp"
#include "session/session_token.hpp"

namespace parvel::session {

core::HttpInterceptor makeBearerInterceptor(core::KeyValueStore& store, std::string baseUrl) {
    return [&store, base = std::move(baseUrl)](core::HttpRequest& request) {
        if (!isBackendAddress(request.url, base) || request.headers.has("Authorization"))
            return;
        // The token is read on each request rather than captured, so a sign-in or logout takes
        // effect on the very next request.
        if (auto token = SessionToken(store).read())
            request.headers.set("Authorization", "Bearer " + *token);
    };
}

bool installBearerInterceptor(core::HttpClient& http, core::KeyValueStore& store,
                              std::string baseUrl) {
    return http.addInterceptorOnce("session.bearer",
                                   makeBearerInterceptor(store, std::move(baseUrl)));
}

} // namespace parvel::session
