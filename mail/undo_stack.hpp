#pragma once
// The undo entries of thread actions, newest last. Only the last five are kept: undo is for
// what just happened, and older closures would keep their threads alive for nothing.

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

inline constexpr std::size_t kMaxUndoEntries = 5;

class UndoStack {
public:
    // Appends; the oldest entry drops off past five.
    void push(UndoEntry entry);
    // Takes the newest entry off the stack.
    std::optional<UndoEntry> takeNewest();
    // Takes the entry with this id off the stack (a toast's own undo).
    std::optional<UndoEntry> take(std::string_view id);
    const std::vector<UndoEntry>& entries() const { return entries_; }

private:
    std::vector<UndoEntry> entries_;
};

} // namespace parvel::mail
