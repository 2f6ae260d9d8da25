#pragma once
// Drives a task to its end from ordinary code: command-line entry points and tests.
// Never use inside the running interface, which must not block its loop.

#include "core/glib_scheduler.hpp"
#include "core/manual_scheduler.hpp"
#include "core/task.hpp"

#include <stdexcept>

namespace parvel::core {

namespace detail {
template <typename T>
Detached runCapturing(Task<T> task, std::shared_ptr<std::optional<T>> slot,
                      std::shared_ptr<std::exception_ptr> error, std::shared_ptr<bool> finished) {
    try {
        slot->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *finished = true;
}
inline Detached runCapturing(Task<void> task, std::shared_ptr<std::optional<bool>> slot,
                             std::shared_ptr<std::exception_ptr> error,
                             std::shared_ptr<bool> finished) {
    try {
        co_await std::move(task);
        slot->emplace(true);
    } catch (...) {
        *error = std::current_exception();
    }
    *finished = true;
}

// `step` makes progress on the loop and returns false when no progress is possible any more.
template <typename T, typename Step>
T drive(Task<T> task, Step step) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto slot = std::make_shared<std::optional<Slot>>();
    auto error = std::make_shared<std::exception_ptr>();
    auto finished = std::make_shared<bool>(false);
    runCapturing(std::move(task), slot, error, finished);
    while (!*finished) {
        if (!step()) throw std::logic_error("task can never finish: nothing left to run");
    }
    if (*error) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<T>) return std::move(**slot);
}
} // namespace detail

// Iterates the GLib context until the task finishes.
template <typename T>
T blockOn(GlibScheduler& scheduler, Task<T> task) {
    return detail::drive(std::move(task), [&] {
        scheduler.iterate(true);
        return true;
    });
}

// Runs the virtual clock forward, callback by callback, until the task finishes. Throws when
// the task waits for something no timer will ever deliver.
template <typename T>
T blockOn(ManualScheduler& scheduler, Task<T> task) {
    return detail::drive(std::move(task), [&] {
        if (scheduler.runUntilIdle() > 0) return true;
        return scheduler.runNext();
    });
}

} // namespace parvel::core
