#pragma once
// The family of failures whose message is written for the user: the backend's `error` text
// (session::ApiError) and a mail provider's message (mail::ProviderError). The edge that started
// an action shows such a message as it stands; any other failure (a network error, a parse
// error, a bug) gets the action's own Dutch fallback text, never its technical what().

#include <stdexcept>
#include <string>

namespace parvel::core {

class UserFacingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace parvel::core
