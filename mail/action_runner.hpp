#pragma once
// Runs one thread action against the backend on behalf of an optimistic change that is already
// on screen. Outlook throttling is waited out and retried (up to 8 attempts in all, one calm
// notice per run); any other failure, or throttling on the last attempt, rolls the cache back.
// Several runs may be in flight at once; each owns its own waits.

#include "core/task.hpp"
#include "frame/state/toast_store.hpp"
#include "mail/thread_cache.hpp"

#include <functional>
#include <string>
#include <vector>

namespace parvel::mail {

inline constexpr int kActionAttempts = 8;
inline constexpr core::Millis kThrottledNoticeDuration{4'800};
inline constexpr core::Millis kThrottledQuietExtension{30'000};

struct ThreadActionRun {
    std::vector<std::string> threadIds; // what a roll-back brings back
    std::function<core::Task<void>()> operation;
    std::function<void()> onSuccess;
    std::function<void(std::exception_ptr)> onFinalFailure;
    std::string label = "verwerken"; // "Wordt op de achtergrond <label> — …"
    int attempts = kActionAttempts;
};

// Pushes a notice for `duration`, with an undo button when `undo` is given.
void showNotice(frame::ToastStore& toasts, std::string message, core::Millis duration,
                std::function<void()> undo = {});

// The wait before the next attempt after a throttling failure on attempt `attempt` (0-based):
// what "OUTLOOK_THROTTLED:<n>:" asks for (at least 1 s), otherwise 3 s doubling per attempt,
// at most 60 s.
core::Millis throttleWait(std::string_view message, int attempt);

class ActionRunner {
public:
    // Both must outlive the runner and its runs. A run stops (without touching either) when the
    // cache is destroyed.
    ActionRunner(ThreadCache& cache, frame::ToastStore& toasts);

    // Succeeds when an attempt succeeded; otherwise fails with the last error after rolling back
    // and calling `onFinalFailure`.
    core::Task<void> run(ThreadActionRun action);

private:
    ThreadCache& cache_;
    frame::ToastStore& toasts_;
};

} // namespace parvel::mail
