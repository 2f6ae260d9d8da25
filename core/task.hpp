#pragma once
// The one asynchronous style of the code base: C++20 coroutines returning Task<T>.
//
// Lifetime rules (read before writing a coroutine):
// - A Task is lazy: nothing runs until it is awaited or handed to spawn(). Destroying a Task
//   that is suspended destroys its frame and the frames it awaits; nothing resumes it later.
// - Parameters are copied into the coroutine frame, so take them BY VALUE. A reference,
//   string_view or span parameter dangles as soon as the caller's full expression ends.
// - A coroutine lambda must not capture: its captures live in the lambda object, which is
//   usually gone when the coroutine resumes. Write a named function with value parameters, or
//   pass `this` only when the object provably outlives the task (and check a cancel token or a
//   request counter after every co_await before touching state).
// - Never put a class-type temporary into a co_await expression whose callee may throw
//   (`co_await send(Request{...})`): GCC 12 destroys such temporaries twice when the callee
//   throws. Bind the task first: `auto task = send(std::move(request)); co_await std::move(task);`
// - Every resumption happens on the loop: Promise::resolve never resumes inline, it posts.
// - A Task that throws rethrows at the co_await; a spawned task reports to its error handler.
// - An object that runs tasks touching its members owns a TaskScope (core/task_scope.hpp): when
//   the object goes, every task it started or handed out ends with Cancelled at its next
//   resumption, so no frame ever resumes into a dead object. No `alive` flags.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace parvel::core {

template <typename T = void>
class Task;

namespace detail {

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        if (auto next = h.promise().continuation) return next;
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // The token of the owner this frame is bound to (TaskScope), and the frame awaiting this
    // one. A frame belongs to the nearest bound frame up its await chain: a store's task awaited
    // by a screen still finishes the store's work when the screen goes, and vice versa.
    CancellationToken ownerToken;
    const TaskPromiseBase* awaitingFrame = nullptr;

    bool ownerGone() const {
        for (auto* frame = this; frame; frame = frame->awaitingFrame)
            if (frame->ownerToken.canBeCancelled()) return frame->ownerToken.isCancelled();
        return false;
    }

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void rethrowIfFailed() const {
        if (error) std::rethrow_exception(error);
    }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        rethrowIfFailed();
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() const { rethrowIfFailed(); }
};

// The Task promise of the frame that suspends, or null for other coroutine types (runners).
template <typename P>
const TaskPromiseBase* taskPromiseOf(std::coroutine_handle<P> h) noexcept {
    if constexpr (std::is_base_of_v<TaskPromiseBase, P>) return &h.promise();
    else return nullptr;
}

inline void throwIfOwnerGone(const TaskPromiseBase* resumed) {
    if (resumed && resumed->ownerGone()) throw Cancelled{};
}

} // namespace detail

namespace detail {
// Awaiting a Task: starts it and resumes the waiting frame when it ends.
template <typename T>
struct TaskAwaiter {
    std::coroutine_handle<TaskPromise<T>> handle;
    const TaskPromiseBase* waiting = nullptr;
    bool await_ready() const noexcept { return !handle || handle.done(); }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> w) noexcept {
        waiting = taskPromiseOf(w);
        handle.promise().continuation = w;
        handle.promise().awaitingFrame = waiting;
        return handle;
    }
    T await_resume() {
        throwIfOwnerGone(waiting);
        return handle.promise().take();
    }
};
} // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            destroy();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    bool valid() const { return static_cast<bool>(handle_); }
    bool done() const { return handle_ && handle_.done(); }

    auto operator co_await() && noexcept { return detail::TaskAwaiter<T>{handle_}; }

    // For runners (spawn, blockOn): start or inspect the coroutine directly.
    Handle handle() const { return handle_; }

    // Binds the frame to an owner's token (TaskScope does this): once it is cancelled, the task
    // throws Cancelled at its next resumption instead of running on into the owner's code.
    Task boundTo(CancellationToken token) && {
        if (handle_) handle_.promise().ownerToken = std::move(token);
        return std::move(*this);
    }

private:
    void destroy() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}
} // namespace detail

// ---------------------------------------------------------------------------------------------
// Promise / Future: how callback-style code (curl, libsoup, timers) completes a coroutine.

namespace detail {
template <typename T>
struct SharedResult {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    Scheduler* scheduler = nullptr;
    std::variant<std::monostate, Value, std::exception_ptr> outcome;
    std::coroutine_handle<> waiter;
    bool settled() const { return outcome.index() != 0; }
};
} // namespace detail

namespace detail {
template <typename T>
struct FutureAwaiter {
    std::shared_ptr<SharedResult<T>> state;
    const TaskPromiseBase* waiting = nullptr;
    FutureAwaiter(std::shared_ptr<SharedResult<T>> s) : state(std::move(s)) {}
    FutureAwaiter(FutureAwaiter&&) = default;
    FutureAwaiter(const FutureAwaiter&) = delete;
    // A frame destroyed while waiting must never be resumed by a later resolve.
    ~FutureAwaiter() {
        if (state) state->waiter = nullptr;
    }
    bool await_ready() const noexcept { return state->settled(); }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
        waiting = taskPromiseOf(h);
        state->waiter = h;
    }
    T await_resume() {
        state->waiter = nullptr;
        throwIfOwnerGone(waiting);
        if (auto* error = std::get_if<std::exception_ptr>(&state->outcome))
            std::rethrow_exception(*error);
        if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state->outcome));
    }
};
} // namespace detail

template <typename T>
class Future {
public:
    explicit Future(std::shared_ptr<detail::SharedResult<T>> s) : state_(std::move(s)) {}

    bool ready() const { return state_->settled(); }

    auto operator co_await() && noexcept { return detail::FutureAwaiter<T>{state_}; }

private:
    std::shared_ptr<detail::SharedResult<T>> state_;
};

// The completing side. Settling twice keeps the first outcome. The waiting coroutine resumes
// through the scheduler, never inside resolve(), so callers may hold locks or be inside a
// library callback.
template <typename T>
class Promise {
public:
    explicit Promise(std::shared_ptr<detail::SharedResult<T>> s) : state_(std::move(s)) {}

    template <typename... Args>
    void resolve(Args&&... value) {
        if (state_->settled()) return;
        state_->outcome.template emplace<1>(std::forward<Args>(value)...);
        wake();
    }
    void reject(std::exception_ptr error) {
        if (state_->settled()) return;
        state_->outcome.template emplace<2>(std::move(error));
        wake();
    }
    template <typename E>
    void fail(E error) {
        reject(std::make_exception_ptr(std::move(error)));
    }
    bool settled() const { return state_->settled(); }

private:
    void wake() {
        if (!state_->waiter) return;
        state_->scheduler->post([state = state_] {
            if (auto h = std::exchange(state->waiter, nullptr)) h.resume();
        });
    }
    std::shared_ptr<detail::SharedResult<T>> state_;
};

template <typename T>
std::pair<Future<T>, Promise<T>> makePromise(Scheduler& scheduler) {
    auto state = std::make_shared<detail::SharedResult<T>>();
    state->scheduler = &scheduler;
    return {Future<T>{state}, Promise<T>{state}};
}

// ---------------------------------------------------------------------------------------------
// Running tasks.

using ErrorHandler = std::function<void(std::exception_ptr)>;

// The log line for a failed task nobody handles: "Taak mislukt: <what>".
void logTaskFailure(std::exception_ptr error);

// Starts a task and lets it run to its end on its own. Failures other than Cancelled go to
// onError (logged when none is given). The task starts inline, up to its first suspension.
void spawn(Task<void> task, ErrorHandler onError = {});

// Suspends for `delay` on the scheduler. Throws Cancelled when the token is cancelled first.
Task<void> sleepFor(Scheduler& scheduler, Millis delay, CancellationToken token = {});

// Waits for all tasks (started together); returns their results in order. When any fails, the
// first failure is rethrown after every task has finished.
template <typename T>
Task<std::vector<T>> whenAll(Scheduler& scheduler, std::vector<Task<T>> tasks);
Task<void> whenAll(Scheduler& scheduler, std::vector<Task<void>> tasks);

namespace detail {
// A self-owning coroutine: starts at once, frees itself at the end.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

template <typename T>
Detached runInto(Task<T> task, std::shared_ptr<std::optional<T>> slot,
                 std::shared_ptr<std::exception_ptr> error, std::function<void()> done) {
    try {
        slot->emplace(co_await std::move(task));
    } catch (...) {
        if (!*error) *error = std::current_exception();
    }
    done();
}
} // namespace detail

template <typename T>
Task<std::vector<T>> whenAll(Scheduler& scheduler, std::vector<Task<T>> tasks) {
    auto [future, promise] = makePromise<void>(scheduler);
    auto error = std::make_shared<std::exception_ptr>();
    std::vector<std::shared_ptr<std::optional<T>>> slots;
    auto remaining = std::make_shared<std::size_t>(tasks.size());
    if (tasks.empty()) promise.resolve();
    for (auto& task : tasks) {
        slots.push_back(std::make_shared<std::optional<T>>());
        detail::runInto<T>(std::move(task), slots.back(), error,
                           [remaining, promise]() mutable {
                               if (--*remaining == 0) promise.resolve();
                           });
    }
    co_await std::move(future);
    if (*error) std::rethrow_exception(*error);
    std::vector<T> results;
    results.reserve(slots.size());
    for (auto& slot : slots) results.push_back(std::move(**slot));
    co_return results;
}

} // namespace parvel::core
