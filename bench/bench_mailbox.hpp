/*
 * Builds the benchmarks' thread list by generating a mailbox and running each generated thread's
 * mails through buildThread with the owner's address. Only the listed thread is kept, so folder,
 * participants and flags come out as the server computes them.
 */
#pragma once
// Threads of the stand-in backend's generated mailbox, as the client's cache holds them: the
// benchmarks' shared data set.

#include "backend/seed/mailbox_generator.hpp"
#include "backend/thread_builder.hpp"
#include "mail/records.hpp"

#include <vector>

namespace parvel::bench {

inline std::vector<mail::Thread> generatedThreads(int count) {
    backend::seed::MailboxSpec spec;
    spec.owner = {"c1", session::MailProviderKind::Gmail, "eva@example.com", "Eva"};
    spec.threadCount = count;
    spec.newest = core::Instant{} + core::Millis{1'765'000'000'000};
    // 3 × 365 days is 94,608,000,000 ms.
    spec.span = core::Millis{3LL * 365 * 24 * 3600 * 1000};
    std::vector<mail::Thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    // The generated threads are a temporary, so their mails are moved out rather than copied.
    for (auto& stored : backend::seed::generateMailbox(spec)) {
        std::vector<mail::Mail> mails;
        for (auto& m : stored.mails)
            mails.push_back(std::move(m.mail));
        threads.push_back(backend::buildThread(stored.id, stored.connectionId, stored.subject,
                                               std::move(mails), spec.owner.email, stored.subfolder)
                              .thread);
    }
    return threads;
}

} // namespace parvel::bench
