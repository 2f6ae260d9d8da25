#include "mail/friendly_error.hpp"

#include "frame/state/friendly_error.hpp"

namespace parvel::mail {

// The throttling reading is the frame's (one set of patterns for every screen); the mail side
// adds that any failure's own message is shown, since the provider's failures all speak Dutch.

std::optional<long long> throttledSeconds(std::string_view message) {
    const auto throttling = frame::throttlingOf(message);
    if (!throttling || !throttling->retryAfterSeconds)
        return std::nullopt;
    return *throttling->retryAfterSeconds;
}

std::optional<std::string> throttlingText(std::string_view message) {
    if (auto throttling = frame::throttlingOf(message))
        return frame::throttlingText(*throttling);
    return std::nullopt;
}

bool isThrottlingMessage(std::string_view message) {
    return frame::throttlingOf(message).has_value();
}

std::string errorMessageOf(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

std::string friendlyErrorMessage(std::string_view message, std::string_view fallback) {
    if (message.empty())
        return std::string(fallback);
    if (auto text = throttlingText(message))
        return *text;
    return std::string(message);
}

std::string friendlyErrorMessage(std::exception_ptr error, std::string_view fallback) {
    return friendlyErrorMessage(errorMessageOf(error), fallback);
}

} // namespace parvel::mail
