// The kit's virtual list on 100,000 rows: engine time per scroll step (the page reports a new
// position; the list draws its window, the engine diffs and encodes the patch) and per selection
// change (a click selects a row: handler, least-movement scroll, render, diff, patch).
// Target: under 1 ms for each.

#include "bench/bench_host.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/virtual_list.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace parvel;
namespace kit = frame::kit;

using bench::NoHost;

struct Row {
    std::string sender;
    std::string subject;
    std::string snippet;
};

constexpr std::size_t kRows = 100000;

// The harness is itself the engine's root view. The declaration order matters: the engine's sink
// captures patches and lastBytes, which are declared before it, and list and select take the
// engine, so they come after it.
struct Harness final : frame::View {
    core::ManualScheduler scheduler;
    NoHost host;
    std::size_t patches = 0;
    std::size_t lastBytes = 0;
    // Every text the engine sends goes through here, which records its size and how many have been
    // sent.
    frame::Engine engine{scheduler, host,
                         [this](std::string text) {
                             lastBytes = text.size();
                             ++patches;
                         },
                         frame::Address::parse("/?view=inbox")};
    std::vector<Row> rows;
    std::size_t selected = 0;
    kit::VirtualList list{engine, {.name = "threads", .overscan = 8, .initialViewportHeight = 900}};
    // The handler parses the click's arg as a row index (std::stoul throws on text that is not a
    // number), then asks the list to bring that row into view.
    kit::Command select{engine, {.name = "thread.select"}, [this](const frame::Event& e) {
                            selected = std::stoul(e.arg);
                            list.scrollIntoView(selected);
                        }};

    Harness() {
        rows.reserve(kRows);
        std::vector<kit::VirtualEntry> entries;
        entries.reserve(kRows);
        for (std::size_t i = 0; i < kRows; ++i) {
            rows.push_back({"Afzender " + std::to_string(i % 97),
                            "Onderwerp van gesprek " + std::to_string(i) + " over de cijfers",
                            "Hoi, hierbij de stukken voor morgen. Laat je weten of het goed is?"});
            // Each row gets a unique key and a fixed height of 84, which the scroll offsets below
            // are built on.
            entries.push_back({"gmail:c1:thread-" + std::to_string(i), 84});
        }
        list.setEntries(std::move(entries));
        // Running until idle sends the first full render before any timing starts, so every
        // measured send produces only a diff.
        engine.setRoot(*this);
        scheduler.runUntilIdle();
    }

    // The callback is called only for indices inside the list's current window. Its cost per step
    // therefore depends on the viewport and overscan, not on the 100,000 rows.
    void render(frame::Canvas& out) const override {
        list.render(out, [this](frame::Canvas& b, std::size_t i) {
            const auto& r = rows[i];
            const auto arg = std::to_string(i);
            kit::ListRow row(b, {.command = &select,
                                 .arg = arg,
                                 .selected = i == selected,
                                 .key = list.entry(i).key,
                                 .className = "thread-row"});
            kit::avatar(b, {.name = r.sender});
            b.element("span", {{"class", "sender"}}, r.sender);
            b.element("span", {{"class", "subject"}}, r.subject);
            b.element("span", {{"class", "snippet"}}, r.snippet);
        });
    }

    // Running the scheduler until idle inside send means the render, diff and patch all fall
    // within the timed call.
    void send(const std::string& json) {
        engine.receive(frame::decodeClientMessage(json));
        scheduler.runUntilIdle();
    }
};

void BM_VirtualListScrollStep(benchmark::State& state) {
    Harness h;
    std::int64_t top = 0;
    for (auto _ : state) {
        // Each step moves by one row of 84 px and wraps at 84 · 99,980 = 8,398,320, so the top
        // never goes into the last 20 rows.
        top = (top + 84) % (84 * static_cast<std::int64_t>(kRows - 20));
        h.send(R"({"t":"scroll","cmd":"threads.scroll","top":)" + std::to_string(top) +
               R"(,"height":900})");
    }
    state.counters["patch_bytes"] = static_cast<double>(h.lastBytes);
}
BENCHMARK(BM_VirtualListScrollStep)->Unit(benchmark::kMicrosecond);

void BM_VirtualListJump(benchmark::State& state) {
    Harness h;
    std::int64_t top = 0;
    for (auto _ : state) {
        // Each step jumps 37,813 rows (3,176,292 px) modulo 8,398,320. The new window therefore
        // shares no rows with the old one.
        top = (top + 84 * 37813) % (84 * static_cast<std::int64_t>(kRows - 20));
        h.send(R"({"t":"scroll","cmd":"threads.scroll","top":)" + std::to_string(top) +
               R"(,"height":900})");
    }
    state.counters["patch_bytes"] = static_cast<double>(h.lastBytes);
}
BENCHMARK(BM_VirtualListJump)->Unit(benchmark::kMicrosecond);

void BM_VirtualListSelectionChange(benchmark::State& state) {
    Harness h;
    // 4,200,000 / 84 puts row 50,000 at the top, so the selection is measured in the middle of the
    // list.
    h.send(R"({"t":"scroll","cmd":"threads.scroll","top":4200000,"height":900})");
    // Adds the overscan of 8 to the window's first index.
    const std::size_t first = h.list.window().first + 8;
    std::size_t step = 0;
    for (auto _ : state) {
        // Alternates within the view and one row below it (a scroll by one row).
        const std::size_t row = first + (step++ % 12);
        h.send(R"({"t":"click","cmd":"thread.select","arg":")" + std::to_string(row) + R"("})");
    }
    state.counters["patch_bytes"] = static_cast<double>(h.lastBytes);
}
BENCHMARK(BM_VirtualListSelectionChange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
