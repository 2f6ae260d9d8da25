/*
 * A scriptable MailProvider for tests, plus helpers that build threads whose ISO times fall a
 * whole number of minutes before one fixed moment, so text order matches time order. Tests fill
 * the public fields, and each provider method reads them when it runs. Most methods append one
 * text line to `calls` first and then sleep for `latency` on the scheduler, so a test can see a
 * request in virtual time before its answer arrives. Thread actions take their failures from the
 * front of one shared queue, in call order. Change listeners live in a shared map, and each
 * unsubscribe handle holds only a weak reference to it.
 */
#pragma once
// A provider whose answers a test writes: lists per folder (paged by `before` as the backend
// does), thread actions that fail with queued errors, a fixed latency in virtual time, and a
// record of every call.

#include "core/task.hpp"
#include "mail/mail_provider.hpp"
#include "mail/provider_error.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace parvel::mail::testing {

// Every thread gets connection "conn-1", Unread status and a single mail id made from its own id;
// makeThread("t3", …) gets mail "t3-m1" and subject "Onderwerp t3".
inline Thread makeThread(std::string id, std::string lastActiveAt, std::string subject = "") {
    Thread t;
    t.id = std::move(id);
    t.accountId = "conn-1";
    t.subject = subject.empty() ? "Onderwerp " + t.id : std::move(subject);
    t.lastActiveAt = std::move(lastActiveAt);
    t.mailIds = {t.id + "-m1"};
    t.latestStatus = MailStatus::Unread;
    return t;
}

// "2026-12-15T10:00:00.000Z" minus `minutes`, as ISO text that orders like the moments.
inline std::string minutesBefore(int minutes) {
    // The minute count is widened to 64 bits before multiplying, so counts above 35,791 do not
    // overflow int; minutesBefore(2) lies 120,000 ms before the base.
    return core::toIsoString(core::instantFromEpochMillis(1'765'800'000'000) -
                             core::Millis{std::int64_t{minutes} * 60'000});
}

// `count` threads "t0", "t1", … newest first.
inline std::vector<Thread> threadRun(int count, const std::string& prefix = "t") {
    std::vector<Thread> out;
    for (int i = 0; i < count; ++i)
        out.push_back(makeThread(prefix + std::to_string(i), minutesBefore(i + 1)));
    return out;
}

class FakeMailProvider final : public MailProvider {
public:
    explicit FakeMailProvider(core::Scheduler& scheduler) : scheduler_(scheduler) {}

    // Virtual-time delay for every recorded call; zero or less skips the sleep entirely.
    core::Millis latency{10};
    // fetchThreads takes threads in stored order, so a vector that is not newest first returns the
    // wrong page.
    std::map<std::string, std::vector<Thread>> folders;      // newest first
    // Read instead of `folders` whenever the call carries a connection id, and the folder name is
    // then ignored.
    std::map<std::string, std::vector<Thread>> byConnection; // merged listings
    std::map<std::string, Mail> mails;
    std::deque<std::string> actionFailures; // each thread action takes the next, "" = success
    std::vector<std::string> calls;         // "list inbox before=…", "archive t1", …
    std::vector<std::string> refusedReads;  // mail ids whose markRead fails
    // Counts fetchThreads calls only.
    int listCalls = 0;
    bool offerThreadMails = false;
    // Search: the hits every search answers, or a failure when `searchFailure` is set.
    bool offerSearch = false;
    std::vector<Thread> searchHits;
    std::string searchFailure;
    // Number of identical copies of one thread, id "deep", that searchThreadsDeep returns.
    int deepHits = 0;
    int extractedPerRun = 0;

    core::Task<MailSession> connect(MailboxCredentials c) override {
        co_return MailSession{c.accountId, "x"};
    }
    core::Task<std::vector<Folder>> listFolders() override { co_return std::vector<Folder>{}; }
    // The cursor argument is ignored: paging works only through `options.before`.
    core::Task<std::vector<Thread>> fetchThreads(std::string folder, std::optional<std::string>,
                                                 int limit, FetchThreadsOptions options) override {
        ++listCalls;
        // The connection goes before `before`, for example "list inbox @c1 before=…".
        calls.push_back("list " + folder +
                        (options.connectionId ? " @" + *options.connectionId : "") +
                        (options.before ? " before=" + *options.before : ""));
        // The call is recorded before the wait, so a test sees the request while its answer is
        // still pending.
        co_await wait();
        // operator[] inserts an empty list for an unknown name, so an unknown folder or connection
        // answers empty.
        const auto& source =
            options.connectionId ? byConnection[*options.connectionId] : folders[folder];
        std::vector<Thread> out;
        // Keeps threads at or older than `before` by plain text comparison, up to `limit`; with
        // threadRun(3) and before = minutesBefore(2), the answer is t1 and t2.
        for (const auto& t : source)
            if ((!options.before || t.lastActiveAt <= *options.before) &&
                out.size() < static_cast<std::size_t>(limit))
                out.push_back(t);
        co_return out;
    }
    // Searches `folders` only, in folder-name order, and the first thread with that id wins;
    // `byConnection` is never searched.
    core::Task<Thread> fetchThread(core::ThreadId id) override {
        calls.push_back("thread " + id.value());
        co_await wait();
        for (const auto& [folder, threads] : folders)
            for (const auto& t : threads)
                if (t.id == id.value())
                    co_return t;
        throw NotFoundError();
    }
    core::Task<Mail> fetchMail(core::MailId id) override {
        calls.push_back("mail " + id.value());
        co_await wait();
        auto it = mails.find(id.value());
        if (it == mails.end())
            throw NotFoundError();
        co_return it->second;
    }
    // No co_ keyword makes this a plain function, so it throws at the call itself, before any task
    // exists, and records nothing.
    core::Task<Mail> sendMail(OutgoingMessage, std::vector<OutgoingFile>, SendOptions) override {
        throw ProviderError("niet in deze test", "API_ERROR");
    }
    core::Task<void> markRead(core::MailId id, bool) override {
        calls.push_back("read " + id.value());
        co_await wait();
        if (std::find(refusedReads.begin(), refusedReads.end(), id.value()) != refusedReads.end())
            throw ProviderError("markRead geweigerd", "API_ERROR");
    }
    // The label passed here is what appears in `calls`; restoreToInbox records "restore".
    core::Task<void> archive(core::ThreadId id) override { return action("archive", id.value()); }
    core::Task<void> trash(core::ThreadId id) override { return action("trash", id.value()); }
    core::Task<void> spam(core::ThreadId id) override { return action("spam", id.value()); }
    core::Task<void> restoreToInbox(core::ThreadId id) override {
        return action("restore", id.value());
    }
    core::Task<SpamNewsletterResult> spamNewsletter(core::ThreadId id) override {
        // A queued failure propagates from here, so no result is returned.
        co_await action("spam-newsletter", id.value());
        co_return SpamNewsletterResult{true, true, false, "List-Unsubscribe gaf 404"};
    }
    core::Task<void> addLabel(core::MailId, std::string) override { co_return; }
    core::Task<void> removeLabel(core::MailId, std::string) override { co_return; }
    // Each listener gets a fresh id, and the returned handle erases only that id; once the
    // provider is gone, the weak pointer fails to lock and the handle does nothing.
    Unsubscribe subscribeToChanges(MailChangeListener listener) override {
        auto id = next_++;
        (*listeners_)[id] = std::move(listener);
        std::weak_ptr<std::map<int, MailChangeListener>> weak = listeners_;
        return [weak, id] {
            if (auto l = weak.lock())
                l->erase(id);
        };
    }
    // The three search-related operations share one switch, and every other operation is reported
    // as not offered.
    bool offers(OptionalOperation op) const override {
        if (op == OptionalOperation::FetchThreadMails)
            return offerThreadMails;
        return offerSearch && (op == OptionalOperation::SearchThreads ||
                               op == OptionalOperation::SearchThreadsDeep ||
                               op == OptionalOperation::BackfillAttachmentText);
    }
    core::Task<std::vector<Thread>> searchThreads(std::string q, SearchOptions o) override {
        // An unset limit is recorded as "limit=0".
        calls.push_back("search " + q + " limit=" + std::to_string(o.limit.value_or(0)));
        co_await wait();
        // The failure is raised only after the latency has elapsed.
        if (!searchFailure.empty())
            throw ProviderError(searchFailure, "API_ERROR");
        co_return searchHits;
    }
    core::Task<std::vector<Thread>> searchThreadsDeep(std::string q, SearchOptions o) override {
        calls.push_back("deep " + q + " @" + o.connectionId.value_or("") +
                        " limit=" + std::to_string(o.limit.value_or(0)));
        co_await wait();
        if (!searchFailure.empty())
            throw ProviderError(searchFailure, "API_ERROR");
        co_return std::vector<Thread>(static_cast<std::size_t>(deepHits),
                                      makeThread("deep", minutesBefore(1)));
    }
    // Never fails: `searchFailure` is not consulted here.
    core::Task<BackfillResult> backfillAttachmentText(BackfillOptions o) override {
        calls.push_back("backfill @" + o.connectionId.value_or("") +
                        " limit=" + std::to_string(o.limit.value_or(0)));
        co_await wait();
        co_return BackfillResult{extractedPerRun};
    }
    core::Task<std::vector<Mail>> fetchThreadMails(core::ThreadId id) override {
        calls.push_back("thread-mails " + id.value());
        co_await wait();
        std::vector<Mail> out;
        // The map walks in mail-id order, so mails come back sorted by id, not by time.
        for (const auto& [mid, m] : mails)
            if (m.threadId == id.value())
                out.push_back(m);
        co_return out;
    }

    // A change event as the provider would send it.
    void emitChange() {
        // The loop runs over a copy, so a listener that unsubscribes during the event cannot
        // invalidate the iteration.
        auto copy = *listeners_;
        for (auto& [id, l] : copy)
            l(MailRemoved{std::string(kSyncSignalMailId)});
    }
    std::size_t listenerCount() const { return listeners_->size(); }
    int count(const std::string& prefix) const {
        // rfind at position 0 is a prefix test, so count("spam") also counts "spam-newsletter …"
        // lines.
        return static_cast<int>(std::count_if(
            calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
    }

private:
    core::Task<void> wait() {
        if (latency > core::Millis{0})
            co_await core::sleepFor(scheduler_, latency);
    }
    core::Task<void> action(std::string name, std::string id) {
        calls.push_back(name + " " + id);
        co_await wait();
        std::string failure;
        // Every action takes one entry while the queue has any, including empty ones; the queue
        // {"", "X"} lets the first action succeed and fails the second, and an empty queue means
        // success.
        if (!actionFailures.empty()) {
            failure = actionFailures.front();
            actionFailures.pop_front();
        }
        if (!failure.empty())
            throw ProviderError(failure, "API_ERROR");
    }

    // Held by reference: the scheduler must outlive the provider and any pending call.
    core::Scheduler& scheduler_;
    // Shared ownership lets the unsubscribe handles keep weak references that outlive this object.
    std::shared_ptr<std::map<int, MailChangeListener>> listeners_ =
        std::make_shared<std::map<int, MailChangeListener>>();
    // Ids are never reused, so an old handle cannot erase a newer listener.
    int next_ = 0;
};

} // namespace parvel::mail::testing
