#include "app/outgoing_mail.hpp"

#include "core/log.hpp"

namespace parvel::app {
namespace {

// Without its database the queue refuses every send with a message, rather than promise a
// send it could lose; the drafts still work.
std::unique_ptr<core::LocalDatabase> openOutbox(const core::Profile& profile) {
    try {
        return core::LocalDatabase::open(profile, compose::kOutboxDatabase);
    } catch (const std::exception& error) {
        core::logError(std::string("[parvel] verzendwachtrij niet te openen: ") + error.what());
        return nullptr;
    }
}

// A queued send leaves from the account it was written in; when that mailbox is gone it is kept
// as a draft rather than sent from whichever mailbox is active now. Entries that named no
// account go out as before, from the active mailbox.
core::Task<mail::Mail> sendFromAccount(mail::BackendMailProvider* provider, std::string accountId,
                                       mail::OutgoingMessage message, mail::SendOptions options) {
    if (accountId.empty()) {
        auto sending = provider->sendMail(std::move(message), {}, std::move(options));
        co_return co_await std::move(sending);
    }
    auto from = provider->mailboxOfAccount(accountId);
    if (!from)
        throw compose::SendingMailboxGone();
    auto sending =
        provider->sendMailFrom(std::move(*from), std::move(message), {}, std::move(options));
    co_return co_await std::move(sending);
}

} // namespace

std::optional<std::string> pendingSendsReason(std::size_t waiting) {
    if (waiting == 0)
        return std::nullopt;
    if (waiting == 1)
        return "1 mail wacht nog op verzenden";
    return std::to_string(waiting) + " mails wachten nog op verzenden";
}

OutgoingMail::OutgoingMail(core::Scheduler& scheduler, const core::Profile& profile,
                           core::KeyValueStore& storage, mail::BackendMailProvider& provider,
                           RestartGate& gate)
    : scheduler_(scheduler), attachments_(profile), drafts_(&storage, &attachments_),
      outbox_(openOutbox(profile)),
      queue_(
          scheduler, outbox_.get(),
          [&provider](std::string accountId, mail::OutgoingMessage message,
                      mail::SendOptions options) {
              return sendFromAccount(&provider, std::move(accountId), std::move(message),
                                     std::move(options));
          },
          [this](const compose::PendingSend& entry, compose::FallbackReason reason) {
              keepAsDraft(entry, reason);
          }) {
    drafts_.setChangeListener([this] { draftsChanged_.notify(); });
    restartHold_ = gate.hold([this] { return pendingSendsReason(queue_.size()); });
}

compose::PendingSendQueue::RestoreResult OutgoingMail::restoreOnce() {
    if (restored_)
        return {};
    restored_ = true;
    const auto result = queue_.restore();
    if (result.armed + result.resent + result.keptAsDrafts > 0)
        core::logInfo("[parvel] verzendwachtrij hersteld: " + std::to_string(result.armed) +
                      " gepland, " + std::to_string(result.resent) + " opnieuw verzonden, " +
                      std::to_string(result.keptAsDrafts) + " als concept bewaard");
    return result;
}

void OutgoingMail::keepAsDraft(const compose::PendingSend& entry, compose::FallbackReason reason) {
    compose::keepPendingSendAsDraft(drafts_, &attachments_, entry, scheduler_.now());
    tell(compose::pendingSendNotice(entry, reason));
}

void OutgoingMail::tell(std::string notice) {
    core::logInfo("[parvel] " + notice);
    if (noticeListeners_->empty()) {
        untoldNotices_.push_back(std::move(notice));
        return;
    }
    // A copy: the listener may unsubscribe while it is told.
    auto newest = noticeListeners_->rbegin()->second;
    newest(notice);
}

core::Subscription OutgoingMail::onNotice(std::function<void(const std::string&)> listener) {
    for (const auto& notice : std::exchange(untoldNotices_, {}))
        listener(notice);
    const auto id = nextNoticeListener_++;
    noticeListeners_->emplace(id, std::move(listener));
    std::weak_ptr<NoticeListeners> listeners = noticeListeners_;
    return core::Subscription([listeners, id] {
        if (auto alive = listeners.lock())
            alive->erase(id);
    });
}

} // namespace parvel::app
