/*
 * Keeps UndoEntry values in a vector with the oldest first, and push caps it at kMaxUndoEntries.
 * Both takeNewest and take remove what they return, so each entry can be taken from this stack at
 * most once.
 */
#include "mail/undo_stack.hpp"

#include <algorithm>

namespace parvel::mail {

void UndoStack::push(UndoEntry entry) {
    entries_.push_back(std::move(entry));
    // Example: with five entries, a sixth push makes the size six, and the erase then drops the
    // single oldest entry from the front.
    if (entries_.size() > kMaxUndoEntries)
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(
                                                                entries_.size() - kMaxUndoEntries));
}

std::optional<UndoEntry> UndoStack::takeNewest() {
    if (entries_.empty())
        return std::nullopt;
    auto entry = std::move(entries_.back());
    entries_.pop_back();
    return entry;
}

std::optional<UndoEntry> UndoStack::take(std::string_view id) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const UndoEntry& e) { return e.id == id; });
    if (it == entries_.end())
        return std::nullopt;
    auto entry = std::move(*it);
    entries_.erase(it);
    return entry;
}

} // namespace parvel::mail
