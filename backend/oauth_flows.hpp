#pragma once
// State of the simulated OAuth hand-off. The view that navigates to the start address does not
// share the app's HTTP cookie jar, so the start page identifies the user by, in order: a
// one-time hand-off code in the address (issued to an authenticated request), the session
// cookie (when the host handed it to the view), or a sign-in form on the consent page. Each
// started flow gets a random one-time state that the consent form must return.

#include "core/time.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace parvel::backend {

struct ConsentFlow {
    session::MailProviderKind provider = session::MailProviderKind::Gmail;
    int months = 0;
    std::optional<std::int64_t> userId; // unknown until the consent form signs in
    std::string returnOrigin;           // one of the configured interface origins
    core::Instant expires;
};

class OAuthFlows {
public:
    static constexpr core::Millis kCodeLifetime{60'000};
    static constexpr core::Millis kFlowLifetime{15 * 60'000};

    std::string issueCode(std::int64_t userId, core::Instant now);
    // The user of a valid code; the code is used up either way.
    std::optional<std::int64_t> redeemCode(const std::string& code, core::Instant now);

    std::string startFlow(ConsentFlow flow);
    std::optional<ConsentFlow> peekFlow(const std::string& state, core::Instant now) const;
    // Ends the flow: a state works for one consent only.
    std::optional<ConsentFlow> takeFlow(const std::string& state, core::Instant now);

private:
    void prune(core::Instant now);
    std::map<std::string, std::pair<std::int64_t, core::Instant>> codes_;
    std::map<std::string, ConsentFlow> flows_;
};

} // namespace parvel::backend
