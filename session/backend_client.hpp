#pragma once
// The account and connection requests of the backend, and the one request rule they share:
// JSON both ways, the session token as bearer, cookies of the backend included, a failing
// status as ApiError. The object must outlive every task it returns.

#include "core/cancellation.hpp"
#include "core/http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/task.hpp"
#include "session/api_base_url.hpp"
#include "session/api_error.hpp"
#include "session/records.hpp"
#include "session/session_token.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace parvel::session {

struct RequestOptions {
    std::string method = "GET";
    // Sent after the defaults, so a caller's Content-Type or Authorization wins.
    core::HttpHeaders headers;
    // JSON text, sent as it stands.
    std::optional<std::string> body;
    core::CancellationToken cancel;
};

struct Registration {
    std::string email;
    std::string password;
    std::optional<std::string> displayName;
};

struct LoginCredentials {
    std::string email;
    std::string password;
};

class BackendClient {
public:
    // `baseUrl` is for tests and tools; the application uses the build's address.
    BackendClient(core::HttpClient& http, core::KeyValueStore& store,
                  std::string baseUrl = defaultApiBaseUrl());

    const std::string& baseUrl() const { return baseUrl_; }
    SessionToken sessionToken() const { return SessionToken(store_); }

    // Sends `path` (appended to the base address as it stands). Resolves with the reply's JSON,
    // an empty object for an empty body. Throws ResponseParseError for a body that is not JSON,
    // ApiError for a status outside 200–299, core::NetworkError when no reply came.
    core::Task<nlohmann::json> request(std::string path, RequestOptions options = {});

    // Stores the reply's token (when it has one) before returning its user.
    core::Task<User> registerUser(Registration registration);
    core::Task<User> login(LoginCredentials credentials);
    // Removes the stored token and the backend's cookies in every case, also when the request
    // fails (the failure still reaches the caller).
    core::Task<void> logout();
    // Nothing when the backend says 401 (a guest) or names no user.
    core::Task<std::optional<User>> currentUser();
    // The user a token belongs to, asked with that token instead of the stored one; nothing
    // when the backend does not know it.
    core::Task<std::optional<User>> userForToken(std::string token);
    // Empty when the backend says 401 or sends no list.
    core::Task<std::vector<Connection>> listConnections();
    core::Task<void> removeConnectionById(std::string id);
    core::Task<OAuthStatus> oauthStatus();
    // A one-time code (short-lived) that names the signed-in user to the provider-connect
    // navigation, so the session token never has to travel in an address.
    core::Task<std::string> requestHandoffCode();

private:
    core::Task<std::optional<User>> userOfMe(RequestOptions options);
    core::Task<User> signIn(std::string path, std::string body);

    core::HttpClient& http_;
    core::KeyValueStore& store_;
    std::string baseUrl_;
};

} // namespace parvel::session
