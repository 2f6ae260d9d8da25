#pragma once
// One HTTP request and its reply, over libsoup's server message. Path segments and query
// values are percent-decoded exactly once, so an id may arrive encoded or not and a "%2F"
// inside an id never adds a path level.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _SoupServerMessage SoupServerMessage;

namespace parvel::backend {

// Thrown by handlers for a reply with status and `error`; the server turns it into JSON.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class Exchange {
public:
    explicit Exchange(SoupServerMessage* message);

    const std::string& method() const { return method_; }
    const std::string& rawPath() const { return rawPath_; }
    const std::string& rawQuery() const { return rawQuery_; }
    const std::vector<std::string>& segments() const { return segments_; }
    // False when a segment held an invalid escape; such a path matches no route.
    bool pathValid() const { return pathValid_; }
    std::optional<std::string> query(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> cookie(std::string_view name) const;
    std::string_view body() const;
    bool fromLoopback() const;

    // The body as a JSON object; HttpError 400 when it is not one. An empty body reads as {}.
    nlohmann::json jsonBody() const;

    void replyJson(int status, const nlohmann::json& value);
    void replyJsonText(int status, std::string text);
    void replyError(int status, const std::string& message);
    void replyBytes(int status, const std::string& contentType, std::string bytes);
    // `formTargets` are origins besides our own that the page's forms may lead to: browsers
    // apply form-action to the redirect a form's answer gives, too.
    void replyHtml(int status, const std::string& html,
                   const std::vector<std::string>& formTargets = {});
    void redirect(const std::string& location);
    void setHeader(const std::string& name, const std::string& value);
    bool replied() const { return replied_; }

    SoupServerMessage* message() const { return message_; }

private:
    SoupServerMessage* message_;
    std::string method_;
    std::string rawPath_;
    std::string rawQuery_;
    std::vector<std::string> segments_;
    std::map<std::string, std::string> query_;
    bool pathValid_ = true;
    bool replied_ = false;
};

// Percent-decoding of one component; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percentDecoded(std::string_view text);
std::string percentEncoded(std::string_view text);

} // namespace parvel::backend
