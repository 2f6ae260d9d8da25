#pragma once
// Mail on its way out and the drafts of this device, one set for the whole process: the drafts
// store with its attachment database, and the queue of sends that wait (undo delay, send
// later) on its own database. A page load starts a new run, but a send the user was told "wordt
// verzonden" must neither be lost nor sent twice because of it.

#include "app/update_check.hpp"
#include "compose/draft_attachment_store.hpp"
#include "compose/draft_repo.hpp"
#include "compose/local_drafts.hpp"
#include "compose/pending_send_queue.hpp"
#include "core/local_database.hpp"
#include "core/profile.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "mail/backend_mail_provider.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::core {
class KeyValueStore;
}

namespace parvel::app {

// Why a restart into an update waits, or nothing when no send is waiting.
std::optional<std::string> pendingSendsReason(std::size_t waiting);

class OutgoingMail {
public:
    // Everything must outlive this object. Holds `gate` while any send waits.
    OutgoingMail(core::Scheduler& scheduler, const core::Profile& profile,
                 core::KeyValueStore& storage, mail::BackendMailProvider& provider,
                 RestartGate& gate);
    OutgoingMail(const OutgoingMail&) = delete;
    OutgoingMail& operator=(const OutgoingMail&) = delete;

    compose::DraftRepo& drafts() { return drafts_; }
    compose::DraftAttachmentStore& draftAttachments() { return attachments_; }
    compose::PendingSendQueue& sendQueue() { return queue_; }
    // The drafts as the thread cache reads them.
    const compose::LocalDrafts& localDrafts() const { return localDrafts_; }

    // Picks up the sends an earlier process left on disk. Only the first call of the process
    // does anything: a second restore would send the re-armed entries twice.
    compose::PendingSendQueue::RestoreResult restoreOnce();
    bool restored() const { return restored_; }

    // What the user must be told (a send kept as a draft). Each notice goes to one listener,
    // the newest (in serve mode every open tab is a run of the same profile, and the user must
    // read it once, not once per tab). Notices that came while nobody listened are handed to the
    // next listener at once, so none is lost between runs.
    core::Subscription onNotice(std::function<void(const std::string&)> listener);
    // After every change of the drafts store.
    core::Subscription onDraftsChanged(std::function<void()> listener) {
        return draftsChanged_.subscribe(std::move(listener));
    }

private:
    void keepAsDraft(const compose::PendingSend& entry, compose::FallbackReason reason);
    void tell(std::string notice);

    core::Scheduler& scheduler_;
    compose::DraftAttachmentStore attachments_;
    compose::DraftRepo drafts_;
    compose::LocalDrafts localDrafts_{drafts_};
    std::unique_ptr<core::LocalDatabase> outbox_;
    compose::PendingSendQueue queue_;
    bool restored_ = false;
    std::vector<std::string> untoldNotices_;
    using NoticeListeners = std::map<std::uint64_t, std::function<void(const std::string&)>>;
    std::shared_ptr<NoticeListeners> noticeListeners_ = std::make_shared<NoticeListeners>();
    std::uint64_t nextNoticeListener_ = 1;
    core::Subscribers<> draftsChanged_;
    core::Subscription restartHold_;
};

} // namespace parvel::app
