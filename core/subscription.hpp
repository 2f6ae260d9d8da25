#pragma once
// The subscriber list of a store: listeners are called in the order they subscribed, and a
// listener may unsubscribe (itself or another) or subscribe while being called.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace parvel::core {

// Ends a subscription when destroyed or reset; move-only. Safe to outlive the store.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (cancel_)
            std::exchange(cancel_, {})();
    }

private:
    std::function<void()> cancel_;
};

template <class... Args> class Subscribers {
public:
    using Listener = std::function<void(Args...)>;

    Subscription subscribe(Listener listener) {
        auto id = nextId_++;
        (*listeners_)[id] = std::make_shared<Listener>(std::move(listener));
        std::weak_ptr<Map> weak = listeners_;
        return Subscription([weak, id] {
            if (auto listeners = weak.lock())
                listeners->erase(id);
        });
    }

    // Calls every listener subscribed now; one that unsubscribes meanwhile is skipped.
    void notify(Args... args) const {
        std::vector<std::pair<std::uint64_t, std::weak_ptr<Listener>>> snapshot;
        for (const auto& [id, listener] : *listeners_)
            snapshot.emplace_back(id, listener);
        for (const auto& [id, weak] : snapshot) {
            if (!listeners_->contains(id))
                continue;
            if (auto listener = weak.lock())
                (*listener)(args...);
        }
    }

    std::size_t size() const { return listeners_->size(); }

private:
    using Map = std::map<std::uint64_t, std::shared_ptr<Listener>>;
    std::shared_ptr<Map> listeners_ = std::make_shared<Map>();
    std::uint64_t nextId_ = 0;
};

} // namespace parvel::core
