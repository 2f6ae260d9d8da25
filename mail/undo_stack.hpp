#pragma once
// The undo entries of thread actions, newest last. The list store of the thread list will own
// this stack once it exists; the entries are the same.

#include "core/task.hpp"
#include "core/time.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

struct UndoEntry {
    std::string id; // kind + "-" + thread id + "-" + milliseconds
    std::string description;
    core::Instant performedAt;
    // Puts things back; fails when the backend refused the restore.
    std::function<core::Task<void>()> undo;
};

class UndoStack {
public:
    void push(UndoEntry entry) { entries_.push_back(std::move(entry)); }
    // Takes the newest entry off the stack.
    std::optional<UndoEntry> takeNewest();
    // Takes the entry with this id off the stack (a toast's own undo).
    std::optional<UndoEntry> take(std::string_view id);
    const std::vector<UndoEntry>& entries() const { return entries_; }

private:
    std::vector<UndoEntry> entries_;
};

} // namespace parvel::mail
