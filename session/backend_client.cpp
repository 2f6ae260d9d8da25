/*
 * Builds each backend request from a path and options and sends it through the shared HTTP client.
 * It turns the reply into JSON, or throws ApiError or ResponseParseError. The public calls parse
 * users, connections and codes on top of that. Login and registration share signIn, which stores
 * the returned token. logout clears the token and cookies whatever happens. /users/me and
 * /auth/connections treat 401 as no user or no connections rather than an error.
 */
#include "session/backend_client.hpp"

#include "core/log.hpp"
#include "session/records_json.hpp"

#include <nlohmann/json.hpp>

// Every awaited task is first held in a variable: GCC 12 destroys temporaries of a co_await
// expression twice when the awaited task throws.

namespace parvel::session {
namespace {

using nlohmann::json;

constexpr long kUnauthorized = 401;

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

// The backend's `error` text when the body carries one; "HTTP <status>" otherwise (an empty
// text says nothing to the user either).
std::string failureMessage(long status, const json& body) {
    // A non-object body, or an error that is missing, not a string or empty, falls back: status
    // 503 with {"error":""} gives "HTTP 503".
    if (body.is_object()) {
        if (auto it = body.find("error"); it != body.end() && it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            if (!text.empty())
                return text;
        }
    }
    return "HTTP " + std::to_string(status);
}

json parseBody(const core::HttpResponse& response) {
    // An empty body, such as a 204 reply, becomes {}, so callers can always call find on the
    // result.
    if (response.body.empty())
        return json::object();
    try {
        return json::parse(response.body);
    } catch (const json::parse_error& e) {
        // This holds for every status, so a 500 HTML page surfaces as ResponseParseError, not
        // ApiError.
        throw ResponseParseError(response.status, e.what());
    }
}

RequestOptions jsonPost(std::string body) {
    RequestOptions options;
    options.method = "POST";
    options.body = std::move(body);
    return options;
}

User userOf(const json& reply) {
    return reply.at("user").get<User>();
}

// One connection the client cannot read (a provider it does not know) must not hide the
// others: it is left out and noted.
std::vector<Connection> connectionsOf(const json& reply) {
    std::vector<Connection> connections;
    const auto items = reply.find("items");
    // A missing or null "items" gives an empty list; any other value is read as an array.
    if (items == reply.end() || items->is_null())
        return connections;
    for (const auto& item : items->get_ref<const json::array_t&>()) {
        try {
            // Only JSON errors are caught per item; the loop goes on with the next one.
            connections.push_back(item.get<Connection>());
        } catch (const json::exception& e) {
            core::logWarn(std::string("verbinding overgeslagen: ") + e.what());
        }
    }
    return connections;
}

} // namespace

BackendClient::BackendClient(core::HttpClient& http, core::KeyValueStore& store,
                             std::string baseUrl)
    : http_(http), store_(store), baseUrl_(normalizeApiBaseUrl(baseUrl)) {}

core::Task<json> BackendClient::request(std::string path, RequestOptions options) {
    core::HttpRequest request;
    request.method = options.method;
    request.url = baseUrl_ + path;
    request.headers.set("Content-Type", "application/json");
    // The token is read on every request, so one written by signIn applies from the next call on.
    if (auto token = sessionToken().read())
        request.headers.set("Authorization", "Bearer " + *token);
    // Caller headers are set after the defaults and replace them.
    for (const auto& [name, value] : options.headers.entries())
        request.headers.set(name, value);
    request.body = std::move(options.body);

    auto sending = http_.send(std::move(request), options.cancel);
    const core::HttpResponse response = co_await std::move(sending);
    // The body is parsed before the status check, so a failing status with a non-JSON body throws
    // ResponseParseError instead of ApiError.
    json body = parseBody(response);
    if (!isSuccess(response.status))
        throw ApiError(response.status, failureMessage(response.status, body));
    co_return body;
}

core::Task<User> BackendClient::signIn(std::string path, std::string body) {
    auto sending = request(std::move(path), jsonPost(std::move(body)));
    const json reply = co_await std::move(sending);
    // The token is stored before userOf runs, so it stays stored even when a reply without "user"
    // makes at() throw. A reply with no string token keeps the old one.
    if (auto token = reply.find("token"); token != reply.end() && token->is_string())
        sessionToken().write(token->get_ref<const std::string&>());
    co_return userOf(reply);
}

core::Task<User> BackendClient::registerUser(Registration registration) {
    json body = {{"email", registration.email}, {"password", registration.password}};
    if (registration.displayName)
        body["displayName"] = *registration.displayName;
    auto signingIn = signIn("/users/register", body.dump());
    co_return co_await std::move(signingIn);
}

core::Task<User> BackendClient::login(LoginCredentials credentials) {
    const json body = {{"email", credentials.email}, {"password", credentials.password}};
    auto signingIn = signIn("/users/login", body.dump());
    co_return co_await std::move(signingIn);
}

core::Task<void> BackendClient::logout() {
    std::exception_ptr failure;
    try {
        RequestOptions options;
        options.method = "POST";
        auto sending = request("/users/logout", std::move(options));
        co_await std::move(sending);
    } catch (...) {
        // The failure is captured so the cleanup below runs, then rethrown unchanged.
        failure = std::current_exception();
    }
    sessionToken().remove();
    // A session cookie left behind would sign the next start straight back in.
    http_.clearCookies(baseUrl_);
    if (failure)
        std::rethrow_exception(failure);
}

core::Task<std::optional<User>> BackendClient::userOfMe(RequestOptions options) {
    try {
        auto sending = request("/users/me", std::move(options));
        const json reply = co_await std::move(sending);
        const auto user = reply.find("user");
        if (user == reply.end() || user->is_null())
            co_return std::nullopt;
        co_return user->get<User>();
    } catch (const ApiError& e) {
        // Only 401 maps to "no user"; every other ApiError reaches the caller.
        if (e.status() != kUnauthorized)
            throw;
    }
    co_return std::nullopt;
}

core::Task<std::optional<User>> BackendClient::currentUser() {
    return userOfMe({});
}

core::Task<std::optional<User>> BackendClient::userForToken(std::string token) {
    RequestOptions options;
    // This header is applied after the defaults, so it replaces the stored token for this one
    // request.
    options.headers.set("Authorization", "Bearer " + token);
    return userOfMe(std::move(options));
}

core::Task<std::vector<Connection>> BackendClient::listConnections() {
    try {
        auto sending = request("/auth/connections");
        const json reply = co_await std::move(sending);
        co_return connectionsOf(reply);
    } catch (const ApiError& e) {
        // Same rule as for /users/me: a 401 gives an empty list, and other statuses propagate.
        if (e.status() != kUnauthorized)
            throw;
    }
    co_return std::vector<Connection>{};
}

core::Task<void> BackendClient::removeConnectionById(std::string id) {
    RequestOptions options;
    options.method = "DELETE";
    // The id is encoded, so a "/" or "?" inside it stays within one path segment.
    auto sending =
        request("/auth/connections/by-id/" + core::encodeUriComponent(id), std::move(options));
    co_await std::move(sending);
}

core::Task<OAuthStatus> BackendClient::oauthStatus() {
    auto sending = request("/auth/oauth-status");
    const json reply = co_await std::move(sending);
    co_return reply.get<OAuthStatus>();
}

core::Task<std::string> BackendClient::requestHandoffCode() {
    RequestOptions options;
    options.method = "POST";
    auto sending = request("/auth/handoff-code", std::move(options));
    const json reply = co_await std::move(sending);
    // at() throws when the reply carries no "code".
    co_return reply.at("code").get<std::string>();
}

} // namespace parvel::session
