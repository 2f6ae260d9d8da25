/*
 * Keeps authorization codes and pending consent flows in memory, each under a random hex key with
 * an expiry. Issuing a code or starting a flow first prunes expired entries of both maps.
 * Redeeming a code or taking a flow removes it, so each works once; peekFlow only reads.
 */
#include "backend/oauth_flows.hpp"

#include "backend/account_store.hpp"

namespace parvel::backend {

void OAuthFlows::prune(core::Instant now) {
    std::erase_if(codes_, [&](const auto& entry) { return entry.second.second <= now; });
    std::erase_if(flows_, [&](const auto& entry) { return entry.second.expires <= now; });
}

std::string OAuthFlows::issueCode(std::int64_t userId, core::Instant now) {
    prune(now);
    auto code = randomHex(24);
    codes_[code] = {userId, now + kCodeLifetime};
    return code;
}

std::optional<std::int64_t> OAuthFlows::redeemCode(const std::string& code, core::Instant now) {
    auto it = codes_.find(code);
    if (it == codes_.end())
        return std::nullopt;
    const auto [userId, expires] = it->second;
    // The code is erased before the expiry check, so an expired code is also consumed.
    codes_.erase(it);
    if (expires <= now)
        return std::nullopt;
    return userId;
}

std::string OAuthFlows::startFlow(ConsentFlow flow) {
    // The current time is derived from the flow's expiry, which holds only if `expires` was set as
    // now plus kFlowLifetime.
    prune(flow.expires - kFlowLifetime);
    auto state = randomHex(24);
    flows_[state] = std::move(flow);
    return state;
}

std::optional<ConsentFlow> OAuthFlows::peekFlow(const std::string& state, core::Instant now) const {
    auto it = flows_.find(state);
    if (it == flows_.end() || it->second.expires <= now)
        return std::nullopt;
    return it->second;
}

std::optional<ConsentFlow> OAuthFlows::takeFlow(const std::string& state, core::Instant now) {
    auto flow = peekFlow(state, now);
    // The flow is erased even when peekFlow found it expired.
    flows_.erase(state);
    return flow;
}

} // namespace parvel::backend
