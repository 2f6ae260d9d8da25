/*
 * Decides when thread lists are refreshed after provider changes, and which threads stay out of
 * lists for a while. onProviderChange sends each change either into the quiet period or through
 * the throttle, which refreshes at once or arms one trailing timer. quietAfterSuccess and rollBack
 * move the quiet window, and the hidden map is pruned lazily on each read or write.
 */
#include "mail/refresh_policy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace parvel::mail {

RefreshPolicy::RefreshPolicy(core::Scheduler& scheduler, Hooks hooks)
    : scheduler_(scheduler), hooks_(std::move(hooks)) {}

void RefreshPolicy::onProviderChange() {
    if (inQuietPeriod()) {
        quietAfterSuccess();
        return;
    }
    const auto now = scheduler_.now();
    // Example: last refresh at 10.0 s and a change at 11.5 s give no refresh now but a trailing
    // one at 12.0 s; later changes before then find it pending and add nothing.
    if (now - lastRefresh_ >= kRefreshThrottle) {
        refreshNow();
        return;
    }
    if (!trailingRefresh_.pending())
        trailingRefresh_ =
            scheduler_.after(lastRefresh_ + kRefreshThrottle - now, [this] { refreshNow(); });
}

void RefreshPolicy::refreshNow() {
    // The time is stored before the hook runs, and a pending trailing refresh is cancelled so it
    // doesn't repeat this one.
    lastRefresh_ = scheduler_.now();
    trailingRefresh_.cancel();
    if (hooks_.refresh)
        hooks_.refresh();
}

void RefreshPolicy::extendQuietPeriod(core::Millis by) {
    // max keeps a shorter extension from cutting an existing quiet period short.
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

std::size_t RefreshPolicy::fingerprintOf(std::string_view id) {
    // Ids of one mailbox share their beginning and differ at the end: the last 8 bytes.
    std::uint64_t tail = 0;
    const auto length = std::min<std::size_t>(sizeof tail, id.size());
    std::memcpy(&tail, id.data() + id.size() - length, length);
    // The top 12 bits of the product give 0..4095, one bit of the 4096-bit set; ids shorter than 8
    // bytes leave the high bytes of tail zero.
    return static_cast<std::size_t>(((tail ^ id.size()) * 0x9E3779B97F4A7C15ull) >> 52);
}

std::bitset<RefreshPolicy::kFingerprintBits> RefreshPolicy::hiddenFingerprints() const {
    std::bitset<kFingerprintBits> bits;
    for (const auto& [id, expiry] : hidden_)
        bits.set(fingerprintOf(id));
    return bits;
}

void RefreshPolicy::dropExpired() const {
    if (hidden_.empty())
        return;
    const auto now = scheduler_.now();
    std::erase_if(hidden_, [now](const auto& entry) { return entry.second <= now; });
}

} // namespace parvel::mail
