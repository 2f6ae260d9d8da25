#pragma once
// Cooperative cancellation. A CancellationSource owns the decision; tokens copied from it only
// observe. Late answers are dropped by checking a token, never by racing threads.

#include <functional>
#include <cstdint>
#include <memory>
#include <utility>
#include <stdexcept>
#include <vector>

namespace parvel::core {

// Thrown into a coroutine whose wait was cancelled. Callers that cancel expect it and do not
// report it to the user.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

namespace detail {
struct CancellationState {
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};
} // namespace detail

class CancellationRegistration;

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const { return state_ && state_->cancelled; }
    bool canBeCancelled() const { return static_cast<bool>(state_); }
    void throwIfCancelled() const {
        if (isCancelled()) throw Cancelled{};
    }
    // Calls fn once when cancelled (at once when already cancelled). The callback is removed
    // when the returned registration is destroyed.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> fn) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> s, std::uint64_t id)
        : state_(std::move(s)), id_(id) {}
    CancellationRegistration(CancellationRegistration&& o) noexcept
        : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
    CancellationRegistration& operator=(CancellationRegistration&& o) noexcept {
        if (this != &o) {
            reset();
            state_ = std::move(o.state_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() { reset(); }

    void reset() {
        if (auto s = state_.lock(); s && id_ != 0) std::erase_if(s->callbacks, [this](auto& e) {
            return e.first == id_;
        });
        state_.reset();
        id_ = 0;
    }

private:
    std::weak_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

inline CancellationRegistration CancellationToken::onCancel(std::function<void()> fn) const {
    if (!state_) return {};
    if (state_->cancelled) {
        fn();
        return {};
    }
    const auto id = state_->nextId++;
    state_->callbacks.emplace_back(id, std::move(fn));
    return CancellationRegistration{state_, id};
}

class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

    CancellationToken token() const { return CancellationToken{state_}; }
    bool isCancelled() const { return state_->cancelled; }

    // Marks the token cancelled and runs the registered callbacks once, in registration order.
    void cancel() {
        if (state_->cancelled) return;
        state_->cancelled = true;
        auto callbacks = std::move(state_->callbacks);
        state_->callbacks.clear();
        for (auto& entry : callbacks) entry.second();
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

} // namespace parvel::core
