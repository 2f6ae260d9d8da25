#include "session/session_token.hpp"

#include "core/log.hpp"

namespace parvel::session {

// The store promises not to throw; the guards keep a broken store from failing a request all
// the same. The token itself is never logged.
std::optional<std::string> SessionToken::read() const {
    try {
        auto token = store_.get(kSessionTokenKey);
        if (token && token->empty())
            return std::nullopt;
        return token;
    } catch (...) {
        core::logWarn("sessietoken kon niet worden gelezen");
        return std::nullopt;
    }
}

void SessionToken::write(std::optional<std::string_view> token) {
    try {
        if (token && !token->empty())
            store_.set(kSessionTokenKey, *token);
        else
            store_.remove(kSessionTokenKey);
    } catch (...) {
        core::logWarn("sessietoken kon niet worden opgeslagen");
    }
}

} // namespace parvel::session
