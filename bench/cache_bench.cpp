// The thread cache at mailbox scale, with the stand-in backend's generated mail:
// - the optimistic archive at 100,000 cached threads: remove from the lists + hide + the list
//   read that the next render does (target: under 2 ms); and the first archive after the list
//   was written, which indexes the list's threads again;
// - restoring a persisted cache of 10,000 threads at start (target: under 100 ms);
// - resident memory of the process with 100,000 cached threads next to the empty cache
//   (printed before the timings).

#include "bench/bench_mailbox.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/persisted_query_cache.hpp"
#include "mail/provider_choice.hpp"
#include "mail/repositories.hpp"
#include "mail/thread_cache.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

namespace {

using namespace parvel;

constexpr const char* kAccountId = "acc-personal";

using bench::generatedThreads;

mail::ThreadPages pagesOf(const std::vector<mail::Thread>& threads) {
    mail::ThreadPages pages;
    for (std::size_t i = 0; i < threads.size(); i += mail::kThreadPageSize)
        pages.emplace_back(threads.begin() + static_cast<long>(i),
                           threads.begin() + static_cast<long>(std::min(
                                                 threads.size(), i + mail::kThreadPageSize)));
    return pages;
}

// One run's cache with nothing behind it: the benchmarks never reach a provider.
struct CacheRun {
    core::ManualScheduler clock;
    mail::MailProviders providers{clock, ""};
    mail::AccountStore accounts{nullptr, clock};
    mail::ThreadCache cache{clock, mail::MailProviderSelector(providers, {}), accounts};
    mail::QueryKey inbox = cache.keyFor({});
};

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

const std::vector<mail::Thread>& hundredThousand() {
    static const auto threads = generatedThreads(100'000);
    return threads;
}

void BM_OptimisticArchiveAt100kThreads(benchmark::State& state) {
    CacheRun run;
    run.cache.setData(run.inbox, pagesOf(hundredThousand()), run.clock.now());
    std::size_t next = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto& id = hundredThousand()[next++ % hundredThousand().size()].id;
        run.cache.removeThreadFromLists(kAccountId, id);
        run.cache.refreshPolicy().hide(id);
        shown = run.cache.readThreadList(run.inbox).threads.size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["threads_shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_OptimisticArchiveAt100kThreads)->Unit(benchmark::kMillisecond);

// The archive right after the list was written (a refetch, the stored cache): the first removal
// finds the list's threads by id all over again.
void BM_FirstArchiveAfterTheListWasWritten(benchmark::State& state) {
    CacheRun run;
    const auto pages = pagesOf(hundredThousand());
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run.cache.setData(run.inbox, pages, run.clock.now());
        state.ResumeTiming();
        run.cache.removeThreadFromLists(kAccountId,
                                        hundredThousand()[next++ % hundredThousand().size()].id);
    }
}
BENCHMARK(BM_FirstArchiveAfterTheListWasWritten)->Unit(benchmark::kMillisecond);

void BM_RestoreOf10kThreadsAtStart(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("parvel-cache-bench-" + std::to_string(::getpid()) + ".sqlite3");
    std::size_t bytes = 0;
    {
        CacheRun run;
        std::vector<mail::Thread> tenThousand(hundredThousand().begin(),
                                              hundredThousand().begin() + 10'000);
        run.cache.setData(run.inbox, pagesOf(tenThousand), run.clock.now());
        core::LocalDatabase database(folder);
        const auto text = mail::serializeQueryCache(run.cache, run.clock.now(), "eva@example.com");
        bytes = text.size();
        database.store(mail::kQueryCacheStore).put(mail::kQueryCacheKey, text);
    }
    // Runs are kept until the end: tearing one down is not part of a start.
    std::vector<std::unique_ptr<CacheRun>> runs;
    for (auto _ : state) {
        auto& run = *runs.emplace_back(std::make_unique<CacheRun>());
        core::LocalDatabase database(folder);
        mail::PersistedQueryCache persisted(run.cache, &database);
        persisted.load();
        persisted.setUser("eva@example.com");
        benchmark::DoNotOptimize(run.cache.readThreadList(run.inbox).threads.size());
    }
    state.counters["stored_MB"] = static_cast<double>(bytes) / 1e6;
    std::filesystem::remove(folder);
}
BENCHMARK(BM_RestoreOf10kThreadsAtStart)->Unit(benchmark::kMillisecond)->Iterations(10);

void printResidentMemory() {
    const auto empty = residentKilobytes();
    CacheRun run;
    const auto beforeCache = residentKilobytes();
    {
        auto threads = generatedThreads(100'000);
        run.cache.setData(run.inbox, pagesOf(threads), run.clock.now());
    }
    ::malloc_trim(0); // the generator's mails are gone; count only what the cache keeps
    const auto full = residentKilobytes();
    std::printf("resident memory: empty app %ld KB, with an empty cache %ld KB, with 100,000 "
                "cached threads %ld KB (+%ld KB, %.0f bytes per thread)\n",
                empty, beforeCache, full, full - beforeCache,
                static_cast<double>(full - beforeCache) * 1024.0 / 100'000.0);
}

} // namespace

int main(int argc, char** argv) {
    printResidentMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
