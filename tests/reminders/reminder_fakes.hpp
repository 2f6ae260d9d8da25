/*
 * Provides reminder tests with fakes that run on the manual scheduler's virtual time, plus a
 * fixture that wires them into a repository, store and trigger loop. The backend fake keeps a
 * server-side list that each successful put replaces by id. It also has counters that make the
 * next few fetches or puts throw. The environment fake records every side effect in public vectors
 * and holds one mail listener. ReminderHarness builds storage, backend and environment once per
 * test. Its open() rebuilds only repo, store and loop, so a reopen keeps storage, settings and the
 * server list, as a restart would.
 */
#pragma once
// Stand-ins for what the reminder store and loop talk to, all in virtual time: a backend whose
// answers and failures a test writes, and an environment that records restores, sounds and
// notices and serves threads and mails from maps.

#include "core/key_value_store.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/settings/settings_store.hpp"
#include "reminders/reminder_repo.hpp"
#include "reminders/reminder_store.hpp"
#include "reminders/reminder_trigger_loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace parvel::reminders::testing {

// Midnight-free moments around the scheduler's start (2025-12-15T12:00:00Z).
inline std::string isoAfter(const core::Scheduler& clock, long long ms) {
    // A negative ms gives a past moment: -60'000 is one minute before now, which makes a reminder
    // already due.
    return core::toIsoString(clock.now() + core::Millis{ms});
}

// createdAt is a fixed instant before the scheduler's start, so every reminder built here was
// created before the test's "now".
inline Reminder makeReminder(std::string id, ReminderState state, ReminderSource source,
                             std::string target, std::string returnAt) {
    Reminder r;
    r.id = std::move(id);
    r.targetId = std::move(target);
    r.returnAt = std::move(returnAt);
    r.createdAt = "2025-12-10T09:00:00.000Z";
    r.source = source;
    r.state = state;
    return r;
}

class FakeReminderBackend final : public ReminderBackend {
public:
    // Public so tests seed and inspect the fake directly; a test may also assign server to change
    // what the next fetch returns.
    std::vector<Reminder> server;     // what fetchAll answers
    std::vector<std::string> puts;    // ids in the order sent
    std::vector<std::string> deletes; // ids
    // Each failing call decrements its counter, so a value of 2 makes exactly the next two calls
    // throw and later ones succeed.
    int failFetches = 0;              // the next n fetches fail
    int failPuts = 0;                 // the next n puts fail

    core::Task<std::vector<Reminder>> fetchAll() override {
        if (failFetches > 0) {
            --failFetches;
            throw std::runtime_error("HTTP 503");
        }
        co_return server;
    }
    // A failed put leaves both puts and server untouched. A successful one records the id and
    // moves that id's entry to the end of server: puts of rem-1, rem-2, rem-1 leave server as
    // rem-2, rem-1, so server.back() is the last reminder sent.
    core::Task<void> put(Reminder reminder) override {
        if (failPuts > 0) {
            --failPuts;
            throw std::runtime_error("HTTP 502");
        }
        puts.push_back(reminder.id);
        std::erase_if(server, [&](const Reminder& r) { return r.id == reminder.id; });
        server.push_back(reminder);
        co_return;
    }
    // Only records the id; server keeps the entry, so a later fetchAll still returns it.
    core::Task<void> remove(std::string id) override {
        deletes.push_back(id);
        co_return;
    }
};

class FakeEnvironment final : public ReminderEnvironment {
public:
    // Each restore attempt is recorded, including failing ones, because the push happens before
    // the throw.
    std::vector<std::string> restored;
    bool failRestores = false;
    std::map<std::string, mail::Thread> threads;
    std::map<std::string, mail::Mail> mails;
    std::vector<std::string> addresses;
    int sounds = 0;
    std::vector<std::string> toasts;
    std::vector<core::Millis> toastDurations;
    std::vector<std::string> returnedHook;
    std::vector<std::string> ownMails;
    std::vector<std::string> learning;
    int sentScans = 0;
    // Holds a single subscriber; a second subscribeToMail replaces the first.
    mail::MailChangeListener listener;

    core::Task<void> restoreToInbox(std::string threadId) override {
        restored.push_back(threadId);
        if (failRestores)
            throw std::runtime_error("restore mislukt");
        co_return;
    }
    core::Task<mail::Thread> loadThread(std::string threadId) override {
        const auto it = threads.find(threadId);
        if (it == threads.end())
            throw std::runtime_error("Niet gevonden");
        co_return it->second;
    }
    core::Task<mail::Mail> loadMail(std::string mailId) override {
        const auto it = mails.find(mailId);
        if (it == mails.end())
            throw std::runtime_error("Niet gevonden");
        co_return it->second;
    }
    // The returned callback captures this, so it must not run after the environment is destroyed.
    mail::Unsubscribe subscribeToMail(mail::MailChangeListener l) override {
        listener = std::move(l);
        return [this] { listener = nullptr; };
    }
    std::vector<std::string> accountAddresses() const override { return addresses; }
    void playReminderSound() override { ++sounds; }
    void toast(std::string message, core::Millis duration) override {
        toasts.push_back(std::move(message));
        toastDurations.push_back(duration);
    }
    void reminderReturned(const Reminder& r) override { returnedHook.push_back(r.id); }
    void ownMailSent(const mail::Mail& m) override { ownMails.push_back(m.id); }
    core::Task<void> scanSentFolder() override {
        ++sentScans;
        co_return;
    }
    void replyLearningFeedback(const std::string& address) override { learning.push_back(address); }

    // With no subscriber, ASSERT_TRUE fails the test and returns before the call.
    void emit(const mail::MailChangeEvent& event) const {
        ASSERT_TRUE(listener);
        listener(event);
    }
};

// A signed-in user's reminders over the fakes: repository, store, settings and the loop.
class ReminderHarness : public ::testing::Test {
protected:
    // Declaration order matters: settings is built from storage and clock, which are constructed
    // before it.
    core::ManualScheduler clock;
    core::MemoryKeyValueStore storage;
    FakeReminderBackend backend;
    FakeEnvironment env;
    // The session lambda in open() reads this on every call, so a test signs in, out or switches
    // user by assigning it, without reopening.
    std::optional<std::string> userId = "user-1";
    std::unique_ptr<ReminderRepo> repo;
    std::unique_ptr<ReminderStore> store;
    frame::SettingsStore settings{&storage, nullptr, clock};
    std::unique_ptr<ReminderTriggerLoop> loop;

    void SetUp() override { open(); }
    // Dependents go first: loop holds the store and settings, and store holds repo.
    void TearDown() override {
        loop.reset();
        store.reset();
        repo.reset();
    }

    // A fresh run over the same storage (a restart).
    void open() {
        // Loop and store hold references into the current repo, so both are dropped before repo is
        // replaced.
        loop.reset();
        store.reset();
        repo = std::make_unique<ReminderRepo>(storage, backend, clock,
                                              [this] { return ReminderSession{userId}; });
        store = std::make_unique<ReminderStore>(*repo);
        loop = std::make_unique<ReminderTriggerLoop>(clock, *store, settings, env);
    }
    std::optional<Reminder> find(const std::string& id) const { return repo->get(id); }
    // value() throws when the id is unknown; use find where absence is expected.
    ReminderState stateOf(const std::string& id) const { return repo->get(id).value().state; }
};

inline mail::Mail mailFrom(std::string id, std::string threadId, std::string sender) {
    mail::Mail m;
    m.id = std::move(id);
    m.threadId = std::move(threadId);
    // The sender has no display name.
    m.from = {std::move(sender), std::nullopt};
    m.receivedAt = "2025-12-15T12:00:00.000Z";
    return m;
}

// An empty lastMailId leaves mailIds empty, and latestFrom stays unset unless given.
inline mail::Thread threadWithLast(std::string id, std::string lastMailId,
                                   std::optional<std::string> latestFrom = std::nullopt) {
    mail::Thread t;
    t.id = std::move(id);
    t.lastActiveAt = "2025-12-15T12:00:00.000Z";
    if (!lastMailId.empty())
        t.mailIds = {std::move(lastMailId)};
    if (latestFrom)
        t.latestFrom = mail::Participant{*latestFrom, std::nullopt};
    return t;
}

} // namespace parvel::reminders::testing
