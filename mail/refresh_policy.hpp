#pragma once
// When the cached thread lists may be refreshed after something changed, and which threads stay
// out of the inbox meanwhile. Three rules keep a busy mailbox from flooding the backend and keep
// a just-archived thread from coming back with a list the server has not updated yet:
// - the change throttle: at most one refresh per 2 s, a trailing one for what came later;
// - the quiet period: after a successful action no refresh until 14 s after the last change;
// - hidden ids: a thread acted upon stays out of the inbox lists for 120 s.
// Everything runs on the scheduler's loop; nothing here is persisted.

#include "core/scheduler.hpp"

#include <bitset>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace parvel::mail {

inline constexpr core::Millis kRefreshThrottle{2'000};
inline constexpr core::Millis kQuietPeriod{5'000};
inline constexpr core::Millis kQuietPeriodEnd{14'000};
inline constexpr core::Millis kHiddenIdLifetime{120'000};

class RefreshPolicy {
public:
    struct Hooks {
        // A throttled refresh: every list, thread and folder tree becomes stale.
        std::function<void()> refresh;
        // The quiet period ended or was cut short by a roll-back: lists and threads become stale.
        std::function<void()> listsAndThreadsStale;
    };

    // `scheduler` must outlive the policy.
    RefreshPolicy(core::Scheduler& scheduler, Hooks hooks);
    RefreshPolicy(const RefreshPolicy&) = delete;
    RefreshPolicy& operator=(const RefreshPolicy&) = delete;

    // Every change event of the provider comes here.
    void onProviderChange();

    void extendQuietPeriod(core::Millis by = kQuietPeriod);
    bool inQuietPeriod() const;
    // After a successful action: 5 s more of quiet and the end moved to 14 s from now.
    void quietAfterSuccess();
    // After a final failure: the ids come back, the quiet ends and lists refresh at once.
    void rollBack(const std::vector<std::string>& threadIds);

    void hide(std::string_view threadId);
    void unhide(std::string_view threadId);
    bool isHidden(std::string_view threadId) const;
    // Drops the hidden items of `items` (ids read by `idOf`), in one pass: list reads of many
    // thousand threads come through here.
    template <class Items, class IdOf> void eraseHidden(Items& items, IdOf idOf) const {
        dropExpired();
        if (hidden_.empty())
            return;
        // A one-bit fingerprint of each hidden id's tail answers "certainly not hidden" for
        // almost every thread without hashing its whole id.
        const auto fingerprints = hiddenFingerprints();
        std::erase_if(items, [&](const auto& item) {
            const std::string_view id = idOf(item);
            return fingerprints.test(fingerprintOf(id)) && hidden_.contains(id);
        });
    }

private:
    static constexpr std::size_t kFingerprintBits = 4096;
    static std::size_t fingerprintOf(std::string_view id);
    std::bitset<kFingerprintBits> hiddenFingerprints() const;
    void refreshNow();
    void dropExpired() const;

    core::Scheduler& scheduler_;
    Hooks hooks_;
    core::Instant lastRefresh_{};
    core::ScopedTimer trailingRefresh_;
    core::Instant quietUntil_{};
    core::ScopedTimer quietEnd_;
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const {
            return std::hash<std::string_view>{}(id);
        }
    };
    mutable std::unordered_map<std::string, core::Instant, IdHash, std::equal_to<>> hidden_;
};

} // namespace parvel::mail
