// Reminders at scale: 10,000 reminders over a cache of 100,000 threads.
// - one trigger-loop check (nothing due, the usual tick) and the side bar's counts together
//   (target: under 5 ms);
// - a check that returns one reminder, with its write to the local entry;
// - the index of cached threads the counts resolve through, rebuilt when the cache changes.

#include "bench/bench_mailbox.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/settings/settings_store.hpp"
#include "mail/provider_choice.hpp"
#include "mail/repositories.hpp"
#include "mail/thread_cache.hpp"
#include "reminders/cached_threads.hpp"
#include "reminders/reminder_repo.hpp"
#include "reminders/reminder_store.hpp"
#include "reminders/reminder_trigger_loop.hpp"
#include "reminders/reminder_views.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace parvel;

// Nothing is sent: the benchmark runs signed out (the two demo reminders come along).
class OfflineBackend final : public reminders::ReminderBackend {
public:
    // Each backend call finishes without waiting on anything: fetchAll yields an empty list, and
    // put and remove do nothing. A measured check therefore never waits on or fails through the
    // backend.
    core::Task<std::vector<reminders::Reminder>> fetchAll() override {
        co_return std::vector<reminders::Reminder>{};
    }
    core::Task<void> put(reminders::Reminder) override { co_return; }
    core::Task<void> remove(std::string) override { co_return; }
};

// Every effect the trigger loop can cause through its environment does nothing here. Loaded
// threads and mails are default-constructed, and the mail subscription hands back an unsubscribe
// that does nothing, so a returning reminder costs only the loop's own work.
class QuietEnvironment final : public reminders::ReminderEnvironment {
public:
    core::Task<void> restoreToInbox(std::string) override { co_return; }
    core::Task<mail::Thread> loadThread(std::string) override { co_return mail::Thread{}; }
    core::Task<mail::Mail> loadMail(std::string) override { co_return mail::Mail{}; }
    mail::Unsubscribe subscribeToMail(mail::MailChangeListener) override {
        return [] {};
    }
    std::vector<std::string> accountAddresses() const override { return {"eva@example.com"}; }
    void playReminderSound() override {}
    void toast(std::string, core::Millis) override {}
};

// A function-local static, generated on the first call and shared after that by every benchmark
// and by tenThousandReminders. The first ReminderRun pays for the generation outside any timed
// loop.
const std::vector<mail::Thread>& hundredThousand() {
    static const auto threads = bench::generatedThreads(100'000);
    return threads;
}

// Cuts the list into consecutive pages of kThreadPageSize threads, and only the last page may be
// shorter. For 100,000 threads the pages start at 0, kThreadPageSize, 2·kThreadPageSize, and so
// on. An empty list gives no pages.
mail::ThreadPages pagesOf(const std::vector<mail::Thread>& threads) {
    mail::ThreadPages pages;
    for (std::size_t i = 0; i < threads.size(); i += mail::kThreadPageSize)
        pages.emplace_back(threads.begin() + static_cast<long>(i),
                           threads.begin() + static_cast<long>(std::min(
                                                 threads.size(), i + mail::kThreadPageSize)));
    return pages;
}

// Every tenth thread has a reminder; a mix of sources and states, all due in the future.
std::vector<reminders::Reminder> tenThousandReminders(core::Instant now) {
    std::vector<reminders::Reminder> out;
    for (int i = 0; i < 10'000; ++i) {
        reminders::Reminder r;
        // The ids are unique because the counter i is added to one fixed base.
        r.id = "rem-" + std::to_string(1'765'000'000'000LL + i);
        // Targets thread i·10, which for i up to 9,999 is at most index 99,990. Every reminder
        // therefore points at a thread that is in the cache.
        r.targetId = hundredThousand()[static_cast<std::size_t>(i) * 10].id;
        // Due between one hour and about 7 days ahead: i=0 gives 3,600,000 ms, and i=9,999 gives
        // 3,600,000 + 599,940,000 = 603,540,000 ms. The ManualScheduler never advances by itself,
        // so none of these becomes due during a run.
        r.returnAt = core::toIsoString(now + core::Millis{3'600'000LL + i * 60'000LL});
        r.createdAt = core::toIsoString(now - core::Millis{86'400'000LL});
        // Multiples of 3 are Auto, which gives 3,334 Auto and 6,666 Manual.
        r.source = i % 3 == 0 ? reminders::ReminderSource::Auto : reminders::ReminderSource::Manual;
        // The test for 7 comes first, so i=77 counts as Returned. That gives 1,429 Returned, 910 −
        // 130 = 780 CancelledUser, and 7,791 Pending.
        r.state = i % 7 == 0    ? reminders::ReminderState::Returned
                  : i % 11 == 0 ? reminders::ReminderState::CancelledUser
                                : reminders::ReminderState::Pending;
        out.push_back(std::move(r));
    }
    return out;
}

// Members are built in declaration order, so the cache can use the clock, providers and accounts
// above it. repo, store and loop are created in the body only after the cache and storage are
// filled. They are destroyed first, loop before store before repo, since store refers to *repo and
// loop to *store.
struct ReminderRun {
    core::ManualScheduler clock;
    mail::MailProviders providers{clock, ""};
    mail::AccountStore accounts{nullptr, clock};
    mail::ThreadCache cache{clock, mail::MailProviderSelector(providers, {}), accounts};
    core::MemoryKeyValueStore storage;
    OfflineBackend backend;
    QuietEnvironment environment;
    frame::SettingsStore settings{nullptr, nullptr, clock};
    std::unique_ptr<reminders::ReminderRepo> repo;
    std::unique_ptr<reminders::ReminderStore> store;
    std::unique_ptr<reminders::ReminderTriggerLoop> loop;

    ReminderRun() {
        // Loads every page under the key for the default query, stamped with the scheduler's
        // current time.
        cache.setData(cache.keyFor({}), pagesOf(hundredThousand()), clock.now());
        // Converted through nlohmann's to_json for Reminder and stored as one JSON string under
        // kRemindersKey.
        nlohmann::json all = tenThousandReminders(clock.now());
        storage.set(reminders::kRemindersKey, all.dump());
        repo = std::make_unique<reminders::ReminderRepo>(
            storage, backend, clock, [] { return reminders::ReminderSession{}; });
        store = std::make_unique<reminders::ReminderStore>(*repo);
        loop =
            std::make_unique<reminders::ReminderTriggerLoop>(clock, *store, settings, environment);
        loop->checkDueReminders(); // the demo reminders' own return, before measuring
    }
};

void BM_CheckAndCountsAt10kRemindersAnd100kThreads(benchmark::State& state) {
    ReminderRun run;
    // The thread index is built once outside the loop, from the reminders as they stand after the
    // constructor's own check.
    const reminders::CachedThreads threads(run.cache, run.store->reminders());
    const reminders::LinkedThreadFilter linked(threads, {"c1"});
    reminders::ReminderCounts counts;
    for (auto _ : state) {
        // No reminder is due (see tenThousandReminders), so each tick is the ordinary check that
        // returns nothing.
        benchmark::DoNotOptimize(run.loop->checkDueReminders());
        counts = reminders::reminderCounts(run.store->reminders(), std::cref(linked));
        benchmark::DoNotOptimize(counts);
    }
    // The counts come from the last iteration, which is identical to every other because nothing
    // changes between ticks.
    state.counters["my_threads"] = counts.myThreadCount;
    state.counters["waiting_threads"] = counts.waitingThreadCount;
}
BENCHMARK(BM_CheckAndCountsAt10kRemindersAnd100kThreads)->Unit(benchmark::kMillisecond);

// The two halves on their own, to see where the time goes.
void BM_CheckOnly(benchmark::State& state) {
    ReminderRun run;
    for (auto _ : state)
        benchmark::DoNotOptimize(run.loop->checkDueReminders());
}
BENCHMARK(BM_CheckOnly)->Unit(benchmark::kMillisecond);

void BM_CountsOnly(benchmark::State& state) {
    ReminderRun run;
    const reminders::CachedThreads threads(run.cache, run.store->reminders());
    const reminders::LinkedThreadFilter linked(threads, {"c1"});
    for (auto _ : state)
        benchmark::DoNotOptimize(
            reminders::reminderCounts(run.store->reminders(), std::cref(linked)));
}
BENCHMARK(BM_CountsOnly)->Unit(benchmark::kMillisecond);

// Each iteration puts one reminder back to Pending and due at the current time, with timing paused
// so the upsert is not measured. The following check then always has exactly one reminder to
// return, and its write to the local entry is included in the time.
void BM_CheckThatReturnsOneReminder(benchmark::State& state) {
    ReminderRun run;
    int returned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // auto makes a copy of the element, so the store's own entry changes only through upsert.
        auto r = run.store->reminders()[5];
        r.state = reminders::ReminderState::Pending;
        r.returnAt = core::toIsoString(run.clock.now());
        run.store->upsert(r);
        state.ResumeTiming();
        // Holds the count from the last iteration, which is expected to be 1 each time.
        returned = run.loop->checkDueReminders();
    }
    state.counters["returned"] = returned;
}
BENCHMARK(BM_CheckThatReturnsOneReminder)->Unit(benchmark::kMillisecond);

void BM_IndexOf100kCachedThreads(benchmark::State& state) {
    ReminderRun run;
    std::size_t size = 0;
    for (auto _ : state) {
        // The index is rebuilt inside the loop, so each iteration measures a complete rebuild over
        // the 100,000 cached threads.
        const reminders::CachedThreads threads(run.cache, run.store->reminders());
        size = threads.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["threads"] = static_cast<double>(size);
}
BENCHMARK(BM_IndexOf100kCachedThreads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
