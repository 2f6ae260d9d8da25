#pragma once
// The mailbox import with its overlay: after a mailbox is connected (or when an unfinished first
// import is found at start) the user watches the backend fetch the mail, then the agenda
// (Outlook) and the caches are refreshed. The overlay always closes.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"
#include "core/task.hpp"
#include "session/backend_client.hpp"
#include "session/records.hpp"

#include <functional>
#include <optional>
#include <string>

namespace parvel::frame {
class UiStore;
}

namespace parvel::session::ui {

inline constexpr core::Millis kImportPollInterval{3'000};
inline constexpr core::Millis kImportTimeLimit{30 * 60 * 1000};
inline constexpr core::Millis kImportDoneLinger{420};
inline constexpr core::Millis kImportFailureLinger{2'800};

inline constexpr std::string_view kImportFailedPhase =
    "Synchroniseren mislukt — gebruik “Sync nu” onder Integraties.";

struct MailboxImportContext {
    core::Scheduler& scheduler;
    BackendClient& backend;
    frame::UiStore& ui;
    // Refetches the cached calendar, thread-list and mail queries and marks single threads
    // stale. Empty until the query cache exists; failures are ignored.
    std::function<core::Task<void>()> refreshCaches;
};

// The calendar window the agenda step loads: 14 days back from today 00:00:00.000 local time to
// 120 days ahead at 23:59:59.999 local time, as ISO-8601 UTC texts.
struct CalendarWindow {
    std::string start;
    std::string end;
};
CalendarWindow importCalendarWindow(core::Instant now);

// Runs the import for `provider` and the connection `connectionId` (none: the first connection of
// that provider). `context` (and what it refers to) must stay alive until the task ends or
// `cancel` is cancelled; once cancelled, the task ends with Cancelled without touching anything.
core::Task<void> runMailboxImport(MailboxImportContext context, MailProviderKind provider,
                                  std::optional<std::string> connectionId,
                                  core::CancellationToken cancel);

} // namespace parvel::session::ui
