#pragma once
// Awaiting a task whose failure the caller handles on the spot, without a try block around the
// co_await. Cancelled is never captured: it passes on, so an owner's code never runs after its
// scope was cancelled (this is the one place that rethrows it).
//
//     auto asking = core::attempt(backend_.currentUser());
//     auto user = co_await std::move(asking);
//     if (!user) core::logWarn("sessie controleren faalde: " + user.describe());

#include "core/task.hpp"
#include "core/text.hpp"

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace parvel::core {

// A value or the failure that came instead. Converts to true when it holds a value.
template <typename T> class Outcome {
public:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;

    static Outcome success(Value value) { return Outcome(std::move(value)); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }

    explicit operator bool() const { return value_.has_value(); }
    Value& operator*() { return *value_; }
    const Value& operator*() const { return *value_; }
    Value* operator->() { return &*value_; }
    // The failure, null when it holds a value.
    std::exception_ptr error() const { return error_; }
    // The failure's text for the log.
    std::string describe() const { return describeException(error_); }
    // Throws the failure again (for a caller that only wanted to look at it first).
    void rethrowIfFailed() const {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    explicit Outcome(Value value) : value_(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
    std::optional<Value> value_;
    std::exception_ptr error_;
};

template <typename T> Task<Outcome<T>> attempt(Task<T> task) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Outcome<T>::success(true);
        } else {
            co_return Outcome<T>::success(co_await std::move(task));
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Outcome<T>::failure(std::move(failure));
}

} // namespace parvel::core
