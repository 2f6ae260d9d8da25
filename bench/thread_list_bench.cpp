// The main window's thread list at 100,000 cached threads, with the stand-in backend's
// generated mail behind a real cache, engine and screen:
// - the list model after an archive: the thread leaves the cached list, then the model, its
//   entries and the virtual list's positions are recomputed for the next render (target:
//   under 4 ms);
// - one scroll step of the list: the page reports a position, the screen draws its window, the
//   engine diffs and encodes the patch (target: under 4 ms and under 30 KB sent);
// - resident memory after scrolling through the whole list (printed before the timings).

#include "backend/seed/mailbox_generator.hpp"
#include "backend/thread_builder.hpp"
#include "bench/bench_host.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/protocol.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/action_runner.hpp"
#include "mail/provider_choice.hpp"
#include "mail/repositories.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "mail/undo_stack.hpp"
#include "views/ui/thread_list_screen.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using namespace parvel;

constexpr const char* kAccountId = "acc-personal";
constexpr int kThreads = 100'000;

using bench::NoHost;

const std::vector<mail::Thread>& generatedThreads() {
    static const auto threads = [] {
        backend::seed::MailboxSpec spec;
        spec.owner = {"c1", session::MailProviderKind::Gmail, "eva@example.com", "Eva"};
        spec.threadCount = kThreads;
        spec.newest = core::Instant{} + core::Millis{1'765'000'000'000};
        spec.span = core::Millis{3LL * 365 * 24 * 3600 * 1000};
        std::vector<mail::Thread> out;
        out.reserve(kThreads);
        for (auto& stored : backend::seed::generateMailbox(spec)) {
            std::vector<mail::Mail> mails;
            for (auto& m : stored.mails)
                mails.push_back(std::move(m.mail));
            out.push_back(backend::buildThread(stored.id, stored.connectionId, stored.subject,
                                               std::move(mails), spec.owner.email, stored.subfolder)
                              .thread);
        }
        return out;
    }();
    return threads;
}

mail::ThreadPages pagesOf(const std::vector<mail::Thread>& threads) {
    mail::ThreadPages pages;
    for (std::size_t i = 0; i < threads.size(); i += mail::kThreadPageSize)
        pages.emplace_back(threads.begin() + static_cast<long>(i),
                           threads.begin() + static_cast<long>(std::min(
                                                 threads.size(), i + mail::kThreadPageSize)));
    return pages;
}

// One run of the window's list over a cache holding the whole mailbox; nothing reaches a
// provider (the entry is fresh).
struct Window {
    core::ManualScheduler clock;
    NoHost host;
    std::size_t lastBytes = 0;
    frame::Engine engine{clock, host, [this](std::string text) { lastBytes = text.size(); },
                         frame::Address::parse("/")};
    mail::MailProviders providers{clock, ""};
    mail::AccountStore accounts{nullptr, clock};
    mail::ThreadCache cache{clock, mail::MailProviderSelector(providers, {}), accounts};
    frame::ToastStore toasts{clock};
    frame::UiStore ui{nullptr, clock};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    mail::ActionRunner runner{cache, toasts};
    mail::UndoStack undo;
    mail::ThreadActions actions{cache, runner, undo, toasts, ui};
    views::InboxStore inbox{nullptr, clock};
    views::ThreadListScreen screen{{engine, cache, actions, accounts, ui, settings, toasts, inbox}};

    Window() {
        clock.setNow(core::Instant{} + core::Millis{1'765'000'100'000});
        cache.setData(cache.keyFor({}), pagesOf(generatedThreads()), clock.now());
        screen.setMounted(true);
        engine.setRoot(screen);
        clock.runUntilIdle();
    }

    void send(const std::string& json) {
        engine.receive(frame::decodeClientMessage(json));
        clock.runUntilIdle();
    }
};

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

void BM_ListModelAfterArchive(benchmark::State& state) {
    Window w;
    std::size_t next = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto& id = generatedThreads()[next++ % generatedThreads().size()].id;
        w.cache.removeThreadFromLists(kAccountId, id);
        shown = w.screen.model().threads.size();
        benchmark::DoNotOptimize(w.screen.list().totalHeight());
    }
    state.counters["threads_shown"] = static_cast<double>(shown);
    state.counters["full_recomputations"] = static_cast<double>(w.screen.fullRecomputations());
}
BENCHMARK(BM_ListModelAfterArchive)->Unit(benchmark::kMillisecond);

void BM_ThreadListScrollStep(benchmark::State& state) {
    Window w;
    std::int64_t top = 0;
    const std::int64_t end = 84LL * (kThreads - 20);
    for (auto _ : state) {
        top = (top + 84) % end;
        w.send(R"({"t":"scroll","cmd":"threads.scroll","top":)" + std::to_string(top) +
               R"(,"height":900})");
    }
    state.counters["patch_bytes"] = static_cast<double>(w.lastBytes);
}
BENCHMARK(BM_ThreadListScrollStep)->Unit(benchmark::kMicrosecond);

void printResidentMemoryAfterScrolling() {
    generatedThreads();
    const auto before = residentKilobytes();
    Window w;
    const auto loaded = residentKilobytes();
    for (std::int64_t top = 0; top < 84LL * kThreads; top += 900)
        w.send(R"({"t":"scroll","cmd":"threads.scroll","top":)" + std::to_string(top) +
               R"(,"height":900})");
    const auto scrolled = residentKilobytes();
    std::printf("resident memory: %ld KB before the window, %ld KB with 100,000 threads listed, "
                "%ld KB after scrolling through all of them\n",
                before, loaded, scrolled);
}

} // namespace

int main(int argc, char** argv) {
    printResidentMemoryAfterScrolling();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
