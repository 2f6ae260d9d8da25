#include "mail/refresh_policy.hpp"

#include <algorithm>

namespace parvel::mail {

RefreshPolicy::RefreshPolicy(core::Scheduler& scheduler, Hooks hooks)
    : scheduler_(scheduler), hooks_(std::move(hooks)) {}

void RefreshPolicy::onProviderChange() {
    if (inQuietPeriod()) {
        quietAfterSuccess();
        return;
    }
    const auto now = scheduler_.now();
    if (now - lastRefresh_ >= kRefreshThrottle) {
        refreshNow();
        return;
    }
    if (!trailingRefresh_.pending())
        trailingRefresh_ =
            scheduler_.after(lastRefresh_ + kRefreshThrottle - now, [this] { refreshNow(); });
}

void RefreshPolicy::refreshNow() {
    lastRefresh_ = scheduler_.now();
    trailingRefresh_.cancel();
    if (hooks_.refresh)
        hooks_.refresh();
}

void RefreshPolicy::extendQuietPeriod(core::Millis by) {
    quietUntil_ = std::max(quietUntil_, scheduler_.now() + by);
}

bool RefreshPolicy::inQuietPeriod() const {
    return scheduler_.now() < quietUntil_;
}

void RefreshPolicy::quietAfterSuccess() {
    extendQuietPeriod(kQuietPeriod);
    quietEnd_ = scheduler_.after(kQuietPeriodEnd, [this] {
        quietUntil_ = core::Instant{};
        if (hooks_.listsAndThreadsStale)
            hooks_.listsAndThreadsStale();
    });
}

void RefreshPolicy::rollBack(const std::vector<std::string>& threadIds) {
    for (const auto& id : threadIds)
        unhide(id);
    quietUntil_ = core::Instant{};
    quietEnd_.cancel();
    if (hooks_.listsAndThreadsStale)
        hooks_.listsAndThreadsStale();
}

void RefreshPolicy::hide(std::string_view threadId) {
    dropExpired();
    hidden_[std::string(threadId)] = scheduler_.now() + kHiddenIdLifetime;
}

void RefreshPolicy::unhide(std::string_view threadId) {
    if (auto it = hidden_.find(threadId); it != hidden_.end())
        hidden_.erase(it);
    dropExpired();
}

bool RefreshPolicy::isHidden(std::string_view threadId) const {
    dropExpired();
    return hidden_.contains(threadId);
}

void RefreshPolicy::dropExpired() const {
    if (hidden_.empty())
        return;
    const auto now = scheduler_.now();
    std::erase_if(hidden_, [now](const auto& entry) { return entry.second <= now; });
}

} // namespace parvel::mail
