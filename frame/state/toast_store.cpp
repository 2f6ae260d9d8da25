#include "frame/state/toast_store.hpp"

#include <algorithm>

namespace parvel::frame {
namespace {

constexpr std::string_view kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kIdRandomLength = 6;

} // namespace

ToastStore::ToastStore(core::Scheduler& scheduler)
    : scheduler_(scheduler), random_(std::random_device{}()) {}

std::string ToastStore::newId(core::Instant createdAt) {
    std::uniform_int_distribution<std::size_t> pick(0, kBase36.size() - 1);
    std::string id = "toast-" + std::to_string(core::epochMillis(createdAt)) + "-";
    for (int i = 0; i < kIdRandomLength; ++i)
        id += kBase36[pick(random_)];
    return id;
}

std::string ToastStore::push(ToastRequest request) {
    auto createdAt = scheduler_.now();
    auto id = newId(createdAt);
    // Two pushes in the same millisecond drawing the same six characters would make one id
    // name two toasts; draw again rather than let a dismiss hit the wrong one.
    while (expiry_.contains(id))
        id = newId(createdAt);
    auto duration = std::max(request.durationMs, core::Millis{0});
    toasts_.push_back(Toast{id, std::move(request.message), duration, createdAt,
                            std::move(request.undo), std::move(request.actionLabel)});
    expiry_.emplace(id, scheduler_.after(duration, [this, id] { dismiss(id); }));
    subscribers_.notify(toasts_);
    return id;
}

void ToastStore::dismiss(std::string_view id) {
    auto it =
        std::find_if(toasts_.begin(), toasts_.end(), [&](const Toast& t) { return t.id == id; });
    if (it == toasts_.end())
        return;
    toasts_.erase(it);
    if (auto timer = expiry_.find(id); timer != expiry_.end())
        expiry_.erase(timer); // cancels it; when it is the one firing, it has already run
    subscribers_.notify(toasts_);
}

void ToastStore::runUndo(std::string_view id) {
    auto it =
        std::find_if(toasts_.begin(), toasts_.end(), [&](const Toast& t) { return t.id == id; });
    if (it == toasts_.end())
        return;
    auto undo = it->undo; // the toast may be gone once undo has run
    std::string key(id);
    // The toast goes even when undo fails, so a second click cannot run it again.
    try {
        if (undo)
            undo();
    } catch (...) {
        dismiss(key);
        throw;
    }
    dismiss(key);
}

} // namespace parvel::frame
