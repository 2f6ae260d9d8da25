#pragma once
// Deterministic, realistic mailboxes for Gmail and Outlook connections, in Dutch and English:
// conversations between people and companies, newsletters with tracking pixels and tracking
// links, notices, invitations and a cancellation, inline images, real attachments, nested
// labels, unread and read, archived and spam, drafts. The same spec always gives the same
// mailbox; 100,000 threads take a few seconds.

#include "backend/stored_mail.hpp"
#include "core/time.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace parvel::backend::seed {

struct MailboxOwner {
    std::string connectionId;
    session::MailProviderKind provider = session::MailProviderKind::Gmail;
    std::string email;
    std::string displayName;
};

struct MailboxSpec {
    MailboxOwner owner;
    int threadCount = 100;
    core::Instant newest; // the latest thread's time; older threads spread back from it
    core::Millis span{};  // how far back the history reaches
    std::uint64_t seed = 1;
};

// Threads newest first; their latest times are unique within the mailbox.
std::vector<StoredThread> generateMailbox(const MailboxSpec& spec);

// One plausible new incoming mail in a new thread (the live option and tests' deliveries),
// received at `at`. `sequence` makes its ids unique.
StoredThread generateIncomingThread(const MailboxOwner& owner, std::uint64_t seed,
                                    std::uint64_t sequence, core::Instant at);

} // namespace parvel::backend::seed
