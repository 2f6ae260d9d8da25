#pragma once
// The message a failed action shows: the failure's own text when it was written for the user
// (core::UserFacingError), with the backend's Outlook throttling reports turned into one Dutch
// sentence; otherwise the caller's fallback.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace parvel::frame {

// An Outlook request limit as the backend reports it; `retryAfterSeconds` when it said how long.
struct Throttling {
    std::optional<long> retryAfterSeconds;
};

// Whether `message` reports throttling: "OUTLOOK_THROTTLED:<seconds>:…", "ApplicationThrottled",
// "Application is over its Request limit", "(429)", or "429 … throttled" in any case.
std::optional<Throttling> throttlingOf(std::string_view message);

// "Outlook is even druk — probeer het over 12s opnieuw." or "… zo meteen opnieuw."
std::string throttlingText(const Throttling& throttling);

// The text to show for `error`; `fallback` when it carries no message meant for the user.
std::string friendlyErrorMessage(std::exception_ptr error, std::string_view fallback);

} // namespace parvel::frame
