/*
 * Retries one backend operation, with waits between throttled attempts, and reports the outcome to
 * the thread cache's refresh policy. run loops over the attempts. Success quiets refreshes and
 * calls onSuccess. A non-throttling error, or any error on the last attempt, rolls the listed
 * threads back and rethrows. A throttling error shows one notice per run, extends the quiet period
 * and sleeps for throttleWait before the next attempt.
 */
#include "mail/action_runner.hpp"

#include "mail/friendly_error.hpp"

#include <algorithm>

namespace parvel::mail {
namespace {

constexpr core::Millis kMinimumRequestedWait{1'000};
constexpr core::Millis kFirstBackOff{3'000};
constexpr core::Millis kLongestBackOff{60'000};

} // namespace

// E.g. attempt 0 waits 3 s, attempt 4 waits 48 s, and attempt 5 reaches 96 s and is capped to 60
// s; a server-requested 0 s is raised to 1 s.
core::Millis throttleWait(std::string_view message, int attempt) {
    if (auto seconds = throttledSeconds(message))
        return std::max(kMinimumRequestedWait, core::Millis{*seconds * 1000});
    auto wait = kFirstBackOff;
    for (int i = 0; i < attempt && wait < kLongestBackOff; ++i)
        wait *= 2;
    return std::min(wait, kLongestBackOff);
}

void showNotice(frame::ToastStore& toasts, std::string message, core::Millis duration,
                std::function<void()> undo) {
    frame::ToastRequest request;
    request.message = std::move(message);
    request.durationMs = duration;
    request.undo = std::move(undo);
    toasts.push(std::move(request));
}

ActionRunner::ActionRunner(ThreadCache& cache, frame::ToastStore& toasts)
    : cache_(cache), toasts_(toasts) {}

core::Task<void> ActionRunner::run(ThreadActionRun action) {
    // Local references keep the coroutine from reading members through this after it suspends.
    auto& cache = cache_;
    auto& toasts = toasts_;
    const auto alive = cache.aliveToken();
    bool noticeShown = false;
    for (int attempt = 0; attempt < action.attempts; ++attempt) {
        std::exception_ptr failure;
        try {
            auto running = action.operation();
            co_await std::move(running);
        } catch (const core::Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // If the cache was destroyed during the attempt, the run ends here without touching the
        // cache or the toasts.
        alive.throwIfCancelled();
        if (!failure) {
            cache.refreshPolicy().quietAfterSuccess();
            if (action.onSuccess)
                action.onSuccess();
            co_return;
        }
        const auto message = errorMessageOf(failure);
        const bool lastAttempt = attempt + 1 >= action.attempts;
        if (!isThrottlingMessage(message) || lastAttempt) {
            cache.refreshPolicy().rollBack(action.threadIds);
            if (action.onFinalFailure)
                action.onFinalFailure(failure);
            std::rethrow_exception(failure);
        }
        if (!noticeShown) {
            noticeShown = true;
            showNotice(toasts,
                       "Wordt op de achtergrond " + action.label + " — Outlook is even druk.",
                       kThrottledNoticeDuration);
        }
        cache.refreshPolicy().extendQuietPeriod(kThrottledQuietExtension);
        // The sleep is tied to the cache's alive token, so destroying the cache also ends the
        // wait.
        auto waiting = core::sleepFor(cache.scheduler(), throttleWait(message, attempt), alive);
        co_await std::move(waiting);
    }
}

} // namespace parvel::mail
