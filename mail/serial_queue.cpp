#include "mail/serial_queue.hpp"

namespace parvel::mail {

struct SerialQueue::Waiter {
    std::optional<core::Promise<void>> admit;
    bool admitted = false;
    bool abandoned = false; // its task went away before its turn came
};

SerialQueue::Turn::~Turn() {
    if (!queue_)
        return;
    if (waiter_ && !waiter_->admitted) {
        waiter_->abandoned = true;
        return;
    }
    queue_->leave();
}

core::Task<SerialQueue::Turn> SerialQueue::enter() {
    if (!busy_) {
        busy_ = true;
        co_return Turn(this, nullptr);
    }
    auto waiter = std::make_shared<Waiter>();
    auto [future, promise] = core::makePromise<void>(scheduler_);
    waiter->admit.emplace(promise);
    waiting_.push_back(waiter);
    // Destroyed while waiting: the turn below marks the waiter abandoned, so the queue skips it.
    Turn turn(this, waiter);
    co_await std::move(future);
    co_return std::move(turn);
}

void SerialQueue::leave() {
    while (!waiting_.empty()) {
        auto next = waiting_.front();
        waiting_.pop_front();
        if (next->abandoned)
            continue;
        next->admitted = true;
        next->admit->resolve();
        return;
    }
    busy_ = false;
}

} // namespace parvel::mail
