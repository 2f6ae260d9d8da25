#pragma once
// How a failed mail action reads to the user. Outlook's request limits reach us as backend
// messages in several shapes; they all become one calm Dutch sentence, and the action runner
// uses the same reading to decide whether a failure is worth retrying.

#include "core/time.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace parvel::mail {

// The user-facing text of a throttling message, or nothing when the message is not one.
std::optional<std::string> throttlingText(std::string_view message);
bool isThrottlingMessage(std::string_view message);
// The wait the backend asked for: "OUTLOOK_THROTTLED:<seconds>:…" gives the seconds.
std::optional<long long> throttledSeconds(std::string_view message);

// The message an error carries (empty for one without a message, or not an exception).
std::string errorMessageOf(std::exception_ptr error);

// The throttling text for a throttling message, the message itself otherwise, and `fallback`
// for an error without a message.
std::string friendlyErrorMessage(std::string_view message, std::string_view fallback);
std::string friendlyErrorMessage(std::exception_ptr error, std::string_view fallback);

} // namespace parvel::mail
