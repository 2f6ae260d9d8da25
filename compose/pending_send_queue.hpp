#pragma once
// Sends that wait: the undo delay after "Verzenden" and sends planned for later. Every entry is
// on disk before enqueue() returns, so a mail the user was told "wordt verzonden" survives a
// crash or a restart: restore() arms the ones still due later, sends again the ones that were
// on their way (with the same idempotency key, so the backend never delivers one twice), and
// hands the ones whose moment passed while the app was closed to a fallback that keeps them
// as drafts with a notice, rather than sending a mail later than the user expects.

#include "core/scheduler.hpp"
#include "core/task.hpp"
#include "mail/outgoing_message.hpp"
#include "mail/records.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parvel::core {
class LocalDatabase;
}

namespace parvel::compose {

inline constexpr std::string_view kOutboxDatabase = "parvel-outbox-v1";
inline constexpr std::string_view kPendingSendStore = "pending";
inline constexpr core::Millis kDefaultUndoDelay{5000};

struct PendingSendCallbacks {
    std::function<void(const std::string& sentMailId)> onSent;
    std::function<void()> onCancelled;
    std::function<void(const std::string& error)> onError;
};

// The part of an entry that is kept on disk.
struct PendingSend {
    std::string id; // "send-<ms>-<4 base-36>"; also the idempotency key
    std::string accountId;
    mail::OutgoingMessage message;
    mail::SendOptions sendOptions;
    std::int64_t scheduledFor = 0; // ms since the epoch
    bool sending = false;          // handed to the provider; the outcome is not known yet
};

enum class FallbackReason {
    Overdue,       // its moment passed while the app was closed
    FailedUnheard, // the send failed and no composer is listening any more (after a restart)
    MailboxGone,   // the mailbox it was written from is no longer linked
};

// Thrown by a sender when the entry's own mailbox can no longer send: it is never sent from
// another one instead. what() is for the user.
class SendingMailboxGone : public std::runtime_error {
public:
    SendingMailboxGone()
        : std::runtime_error("De mailbox waaruit deze mail zou gaan is niet meer gekoppeld — "
                             "hij is niet verzonden.") {}
};

// The entry could not be put on disk; nothing was queued. what() is for the user.
class PendingSendNotStored : public std::runtime_error {
public:
    PendingSendNotStored()
        : std::runtime_error("Verzenden kon niet worden klaargezet — je mail is niet verzonden en "
                             "staat nog open.") {}
};

class PendingSendQueue {
public:
    // Sends from the entry's own account (empty for entries that named none), never from
    // whichever mailbox happens to be active when the entry comes due.
    using Sender = std::function<core::Task<mail::Mail>(std::string accountId,
                                                        mail::OutgoingMessage, mail::SendOptions)>;
    // Must keep the entry (as a draft) before it returns: the entry is deleted right after.
    using Fallback = std::function<void(const PendingSend&, FallbackReason)>;

    // `database` must outlive the queue; null keeps entries in memory only (then enqueue()
    // refuses, since it could not keep its promise).
    PendingSendQueue(core::Scheduler& scheduler, core::LocalDatabase* database, Sender sender,
                     Fallback fallback);
    ~PendingSendQueue();
    PendingSendQueue(const PendingSendQueue&) = delete;
    PendingSendQueue& operator=(const PendingSendQueue&) = delete;

    // Throws PendingSendNotStored when the entry did not reach the disk.
    std::string enqueue(mail::OutgoingMessage message, core::Millis delay = kDefaultUndoDelay,
                        mail::SendOptions options = {}, PendingSendCallbacks callbacks = {},
                        std::string accountId = {});
    // False for an unknown entry, a cancelled one, or one already on its way.
    bool cancel(std::string_view id);

    struct RestoreResult {
        int armed = 0;
        int resent = 0;
        int keptAsDrafts = 0;
    };
    // Picks up the entries of an earlier run. Call once at start, before any enqueue().
    RestoreResult restore();

    // Entries waiting or on their way; the updater waits while there are any.
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        PendingSend stored;
        PendingSendCallbacks callbacks;
        core::ScopedTimer timer;
    };

    bool persist(const PendingSend& entry);
    void forget(const std::string& id);
    void arm(Entry& entry, core::Millis delay);
    void fire(const std::string& id);
    void finish(const std::string& id, const mail::Mail* sent, const std::string& error,
                bool mailboxGone);
    static core::Task<void> sendEntry(PendingSendQueue* queue, std::shared_ptr<bool> alive,
                                      Sender sender, std::string id, std::string accountId,
                                      mail::OutgoingMessage message, mail::SendOptions options);

    core::Scheduler& scheduler_;
    core::LocalDatabase* database_;
    Sender sender_;
    Fallback fallback_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "send-" + ms since the epoch + "-" + 4 random base-36 characters.
std::string newPendingSendId(core::Instant now);

} // namespace parvel::compose
