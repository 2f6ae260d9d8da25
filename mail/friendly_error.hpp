#pragma once
// What the user is told when a mail request fails: Outlook's request limits (as the backend
// reports them) read as one calm sentence; any other message stands as it is.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::mail {

// The seconds of "OUTLOOK_THROTTLED:<n>:…", when the message starts so.
std::optional<long long> throttledSeconds(std::string_view message);

// The throttling sentence for a throttling message; nothing for any other message.
std::optional<std::string> throttlingText(std::string_view message);

// The throttling sentence, else the message itself, else `fallback` for an empty message.
std::string friendlyErrorMessage(std::string_view message, std::string_view fallback);

} // namespace parvel::mail
