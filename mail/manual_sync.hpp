#pragma once
// "Sync nu": asks the backend to sync every connection of one provider now and tells the user
// what came of it, in the mailbox settings or the integration settings.

#include "core/task.hpp"
#include "core/time.hpp"
#include "mail/backend_mail_provider.hpp"

#include <functional>
#include <optional>
#include <string>

namespace parvel::mail {

inline constexpr core::Millis kManualSyncAbortAfter{240000};

enum class ManualSyncPlace { MailboxSettings, IntegrationSettings };

struct SyncNotice {
    std::string text;
    core::Millis duration{0};
    bool operator==(const SyncNotice&) const = default;
};

struct ManualSyncHooks {
    std::function<void(const SyncNotice&)> notify;
    // Reloads the backend's connection list afterwards; failures are ignored.
    std::function<core::Task<void>()> reloadConnections;
};

// The outcome text for an answer; `counts` is asked only when nothing came in without errors
// for Outlook, and answers nothing when the folder counts failed.
core::Task<SyncNotice>
manualSyncResult(std::string provider, ManualSyncAnswer answer, ManualSyncPlace place,
                 std::function<core::Task<std::optional<FolderCounts>>()> counts);

// The text for a failed sync (an abort or time-out, or any other failure).
SyncNotice manualSyncFailure(std::string_view provider, std::string_view message);

// The whole flow: notice, request (aborted after 240 s), result notice, connection reload.
core::Task<void> runManualSync(BackendMailProvider* provider, std::string providerName,
                               ManualSyncPlace place, ManualSyncHooks hooks);

} // namespace parvel::mail
