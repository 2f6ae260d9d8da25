#pragma once
// Mail accepted by /mail/send: stored as sent at once, or held until its scheduled time (held
// mail survives a restart). When a mail is delivered, every recipient that is a mailbox of the
// same user (the sender's own address included) receives it as incoming mail.

#include "backend/connection_store.hpp"
#include "backend/event_hub.hpp"
#include "backend/mail_store.hpp"
#include "backend/sqlite_database.hpp"
#include "core/scheduler.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

struct HeldSend {
    std::string id; // the mail id the client was given
    std::int64_t userId = 0;
    std::string connectionId;
    std::string dueAt;
    std::string subject;
};

class Outbox {
public:
    Outbox(Database& db, core::Scheduler& scheduler, ConnectionStore& connections, MailStore& mail,
           EventHub& events);

    // Sends now when `at` is absent or not in the future; otherwise holds the mail and answers
    // it as it stands until then (labelled "scheduled", with the ids it will keep).
    mail::Mail submit(const ConnectionRecord& from, std::optional<std::string> threadId,
                      StoredMail stored, std::optional<core::Instant> at);

    // Arms the held mail of an earlier run; overdue mail goes out at once.
    void restore();
    std::vector<HeldSend> held();
    // A held mail as the client was given it.
    std::optional<mail::Mail> heldMail(const std::string& id);
    // Sends a held mail now; false when there is none with that id.
    bool release(const std::string& id);
    bool cancel(const std::string& id);

private:
    mail::Mail deliver(const ConnectionRecord& from, std::optional<std::string> threadId,
                       StoredMail stored);
    void deliverToOwnMailboxes(const ConnectionRecord& from, const mail::Mail& sent,
                               const std::vector<StoredAttachment>& files);
    void arm(const std::string& id, core::Instant due);
    void announce(std::int64_t userId, const std::string& connectionId, const mail::Mail& m,
                  const char* reason);

    Database& db_;
    core::Scheduler& scheduler_;
    ConnectionStore& connections_;
    MailStore& mail_;
    EventHub& events_;
    std::map<std::string, core::ScopedTimer> timers_;
};

} // namespace parvel::backend
