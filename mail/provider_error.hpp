#pragma once
// The failures of mail providers. Each carries a message for the user and a text code that
// callers branch on; the kinds form one family so a caller can catch ProviderError for all.

#include "core/user_facing_error.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace parvel::mail {

namespace error_codes {
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view kCalendarScopeMissing = "CALENDAR_SCOPE_MISSING";
inline constexpr std::string_view kApiError = "API_ERROR";
inline constexpr std::string_view kAuthError = "AUTH_ERROR";
inline constexpr std::string_view kUnsupportedProvider = "UNSUPPORTED_PROVIDER";
// The provider the situation calls for is not present in this build (see unavailable provider).
inline constexpr std::string_view kProviderUnavailable = "PROVIDER_UNAVAILABLE";
} // namespace error_codes

class ProviderError : public core::UserFacingError {
public:
    ProviderError(std::string message, std::string code)
        : core::UserFacingError(std::move(message)), code_(std::move(code)) {}

    const std::string& code() const { return code_; }
    // The class's name as the error names itself ("ProviderError", "NotFoundError", …).
    virtual const char* name() const { return "ProviderError"; }

private:
    std::string code_;
};

class NotFoundError : public ProviderError {
public:
    explicit NotFoundError(std::string message = "Niet gevonden")
        : ProviderError(std::move(message), std::string(error_codes::kNotFound)) {}
    const char* name() const override { return "NotFoundError"; }
};

class PermissionError : public ProviderError {
public:
    explicit PermissionError(std::string message = "Geen toestemming",
                             std::string code = std::string(error_codes::kPermissionDenied))
        : ProviderError(std::move(message), std::move(code)) {}
    const char* name() const override { return "PermissionError"; }
};

// The connection lacks the calendar permission for `provider` ("gmail", "outlook").
class ScopeMissingError : public PermissionError {
public:
    explicit ScopeMissingError(std::string_view provider)
        : PermissionError("Calendar-toestemming ontbreekt voor " + std::string(provider),
                          std::string(error_codes::kCalendarScopeMissing)),
          provider_(provider) {}
    // The backend's own wording, when it sent one.
    ScopeMissingError(std::string_view provider, std::string message)
        : PermissionError(std::move(message), std::string(error_codes::kCalendarScopeMissing)),
          provider_(provider) {}
    const char* name() const override { return "ScopeMissingError"; }
    const std::string& provider() const { return provider_; }

private:
    std::string provider_;
};

} // namespace parvel::mail
