#pragma once
// Keeps the backend's sync session on the active mailbox while the signed-in window is shown.
// Whenever the mailbox inputs change (active account, the accounts' ids, types and connections,
// the backend's connections, the pending real provider) and the active mailbox is a Gmail or
// Outlook one, a run of up to 4 timed attempts starts; a newer run cancels an older one.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"
#include "core/task.hpp"
#include "mail/backend_mail_provider.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace parvel::mail {

// Waits before attempts 1 to 4.
inline constexpr std::array<core::Millis, 4> kAlignmentWaits{
    core::Millis{0}, core::Millis{450}, core::Millis{1200}, core::Millis{2400}};

struct MailboxAlignmentHooks {
    // Reloads the backend's connection list (before attempt 3); a failure is ignored.
    std::function<core::Task<void>()> reloadConnections;
    // Marks every cached thread list and thread stale.
    std::function<void()> markListsStale;
};

class MailboxAlignment {
public:
    // `provider` and `scheduler` must outlive every run (the provider lives for the program).
    MailboxAlignment(BackendMailProvider& provider, core::Scheduler& scheduler,
                     MailboxAlignmentHooks hooks);
    ~MailboxAlignment();
    MailboxAlignment(const MailboxAlignment&) = delete;
    MailboxAlignment& operator=(const MailboxAlignment&) = delete;

    // Starts a run when what the alignment depends on differs from the last call.
    void inputsChanged(const MailboxState& state);
    // Cancels a running run (the signed-in window went away).
    void stop();

    // Runs started so far (for tests).
    int runsStarted() const { return runs_; }

private:
    static core::Task<void> run(BackendMailProvider* provider, core::Scheduler* scheduler,
                                MailboxAlignmentHooks hooks, core::CancellationToken cancel);

    BackendMailProvider& provider_;
    core::Scheduler& scheduler_;
    MailboxAlignmentHooks hooks_;
    std::string lastInputs_;
    std::unique_ptr<core::CancellationSource> current_;
    int runs_ = 0;
};

// What a change of these fields means for the alignment, as one comparable text.
std::string alignmentInputsKey(const MailboxState& state);

} // namespace parvel::mail
