#pragma once
// How account and connection requests fail when the backend answers with a failing status.

#include "core/user_facing_error.hpp"

#include <stdexcept>
#include <string>

namespace parvel::session {

// The backend answered outside 200–299. `message` is the reply's `error` text when it has one,
// else "HTTP <status>"; screens show it as it stands.
class ApiError : public core::UserFacingError {
public:
    ApiError(long status, std::string message)
        : core::UserFacingError(message), status_(status), message_(std::move(message)) {}

    long status() const { return status_; }
    const std::string& message() const { return message_; }

private:
    long status_;
    std::string message_;
};

// The reply body was not JSON (an HTML error page, a proxy's text). Deliberately not an
// ApiError: screens show their generic text for it.
class ResponseParseError : public std::runtime_error {
public:
    ResponseParseError(long status, const std::string& detail)
        : std::runtime_error("Ongeldig antwoord van de server (HTTP " + std::to_string(status) +
                             "): " + detail),
          status_(status) {}

    long status() const { return status_; }

private:
    long status_;
};

} // namespace parvel::session
