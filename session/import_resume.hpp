#pragma once
// Which mailbox's first import should be picked up again when the interface starts: one whose
// import the backend is still running, so the user sees it finish instead of an empty inbox.

#include "core/time.hpp"
#include "session/records.hpp"

#include <optional>
#include <vector>

namespace parvel::session {

// A first import older than this is taken to have stalled for good; it is not watched again.
inline constexpr core::Millis kImportResumeWindow{2 * 60 * 60 * 1000};

// The first connection with an id whose first import is unfinished (no completion time; the
// total unknown, 0, or above what is done) and that never synced or synced within the window.
// A sync time that cannot be read counts as old.
std::optional<Connection> connectionToResume(const std::vector<Connection>& connections,
                                             core::Instant now);

} // namespace parvel::session
