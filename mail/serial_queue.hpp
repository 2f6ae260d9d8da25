#pragma once
// One chain of steps for the whole program: each step starts only after the previous one has
// ended, whether it succeeded or failed, and each caller gets the outcome of its own step. The
// thread actions go through it so they reach the backend in call order.

#include "core/scheduler.hpp"
#include "core/task.hpp"

#include <deque>
#include <memory>

namespace parvel::mail {

class SerialQueue {
public:
    explicit SerialQueue(core::Scheduler& scheduler) : scheduler_(scheduler) {}

    // Runs `step` when every step queued before it has ended. The queue must outlive the task.
    template <typename T> core::Task<T> run(core::Task<T> step) {
        auto entering = enter();
        Turn turn = co_await std::move(entering);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
        } else {
            co_return co_await std::move(step);
        }
    }

    bool busy() const { return busy_; }

private:
    struct Waiter;
    // Holds the queue while alive; a turn that ends (or whose task is destroyed while it waits)
    // lets the next waiter in.
    class Turn {
    public:
        Turn(SerialQueue* queue, std::shared_ptr<Waiter> waiter)
            : queue_(queue), waiter_(std::move(waiter)) {}
        Turn(Turn&& other) noexcept
            : queue_(std::exchange(other.queue_, nullptr)), waiter_(std::move(other.waiter_)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        SerialQueue* queue_;
        std::shared_ptr<Waiter> waiter_;
    };

    core::Task<Turn> enter();
    void leave();

    core::Scheduler& scheduler_;
    bool busy_ = false;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

} // namespace parvel::mail
