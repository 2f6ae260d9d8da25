/*
 * Each timer is settled once: fire() and cancel() both set done before anything else, so whichever
 * comes second does nothing. ScopedTimer assignment cancels the held timer before taking over the
 * new one.
 */
#include "core/scheduler.hpp"

namespace parvel::core {

bool detail::TimerState::fire() {
    if (done) return false;
    done = true;
    // Moving the callback out before calling it lets the callback cancel or drop its own timer
    // without destroying the function that is running.
    auto fn = std::move(callback);
    callback = nullptr;
    release = nullptr;
    if (fn) fn();
    return true;
}

void TimerHandle::cancel() {
    if (!state_ || state_->done) return;
    state_->done = true;
    state_->callback = nullptr;
    if (auto release = std::move(state_->release)) release();
    state_->release = nullptr;
}

bool TimerHandle::pending() const { return state_ && !state_->done; }

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& other) noexcept {
    if (this != &other) {
        handle_.cancel();
        handle_ = std::move(other.handle_);
        other.handle_ = {};
    }
    return *this;
}

ScopedTimer& ScopedTimer::operator=(TimerHandle handle) {
    handle_.cancel();
    handle_ = std::move(handle);
    return *this;
}

} // namespace parvel::core
