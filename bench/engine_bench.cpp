// Engine cost per event for a mail-list-like screen: 5,000 rows in state, 60 of them rendered
// (the virtual list's window), a sidebar and a reading pane beside it. One event goes in as the
// client sends it; the measured work is decode + handler + render + diff + patch encoding.
// Target: under 1 ms per event.

#include "bench/bench_host.hpp"
#include "core/html_builder.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/engine.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace parvel;

// One list row as the screen renders it.
struct Row {
    std::string id;
    std::string sender;
    std::string subject;
    std::string snippet;
    std::string date;
    bool unread = false;
};

using bench::NoHost;

// Only rows first through first + 59 are rendered. first starts at 1200 and selected at 1210,
// which falls inside that window.
struct ListScreen {
    static constexpr int kRows = 5000;
    static constexpr int kVisible = 60;
    std::vector<Row> rows;
    int first = 1200;
    int selected = 1210;
    // One builder serves all three regions: clear() starts each region and take() hands over its
    // markup.
    core::HtmlBuilder builder{64 * 1024};

    ListScreen() {
        rows.reserve(kRows);
        // Every third row is unread. Senders cycle through 97 names and dates through days 1–28.
        for (int i = 0; i < kRows; ++i) {
            rows.push_back(
                {"gmail:c1:thread-" + std::to_string(i), "Afzender " + std::to_string(i % 97),
                 "Onderwerp van gesprek nummer " + std::to_string(i) + " over de kwartaalcijfers",
                 "Hoi, hierbij de stukken voor morgen. Laat je weten of het zo goed is? Groet",
                 "2026-12-" + std::to_string(1 + i % 28), i % 3 == 0});
        }
    }

    void render(frame::RegionWriter& out) {
        auto& b = builder;
        out.enter("sidebar");
        b.clear();
        b.open("nav", {{"class", "sidebar"}});
        for (const char* view :
             {"Inbox", "VIP", "Concepten", "Verzonden", "Klaar", "Spam", "Prullenbak"})
            b.element("button", {{"class", "nav-item"}, {"data-cmd", "nav"}, {"data-arg", view}},
                      view);
        b.close("nav");
        out.region("sidebar", b.take());

        b.clear();
        b.open("div", {{"class", "thread-list"}, {"data-scroll", "list.scroll"}});
        // The top spacer takes the place of the rows above the window at 84 px each: 1200 × 84 =
        // 100,800 px.
        b.element("div",
                  {{"class", "spacer"}, {"style", "height:" + std::to_string(first * 84) + "px"}},
                  "");
        // rows[i] is unchecked, so first must stay at or below kRows − kVisible = 4940.
        for (int i = first; i < first + kVisible; ++i) {
            const auto& r = rows[static_cast<std::size_t>(i)];
            b.open("a", {{"id", r.id},
                         {"class", r.unread ? "thread-row unread" : "thread-row"},
                         {"data-cmd", "thread.open"},
                         {"data-arg", r.id},
                         HtmlAttributeFlag("aria-selected", i == selected)});
            b.element("span", {{"class", "sender"}}, r.sender);
            b.element("span", {{"class", "subject"}}, r.subject);
            b.element("span", {{"class", "snippet"}}, r.snippet);
            b.element("time", {{"class", "date"}}, r.date);
            b.close("a");
        }
        // The bottom spacer covers the rest: (5000 − 1200 − 60) × 84 = 314,160 px.
        b.element("div",
                  {{"class", "spacer"},
                   {"style", "height:" + std::to_string((kRows - first - kVisible) * 84) + "px"}},
                  "");
        b.close("div");
        out.region("list", b.take());

        b.clear();
        b.open("article", {{"class", "reading"}});
        // The reading pane shows the selected row's subject and snippet.
        b.element("h1", {}, rows[static_cast<std::size_t>(selected)].subject);
        b.element("p", {}, rows[static_cast<std::size_t>(selected)].snippet);
        b.close("article");
        out.region("reading", b.take());
    }

    static core::HtmlAttribute HtmlAttributeFlag(const char* name, bool on) {
        return core::HtmlAttribute::flag(name, on);
    }
};

// The screen is declared before the engine, so it exists before the engine is built. The render
// callback is attached in the constructor body.
struct Harness {
    core::ManualScheduler scheduler;
    NoHost host;
    std::size_t lastBytes = 0;
    std::size_t patches = 0;
    ListScreen screen;
    frame::Engine engine{scheduler, host,
                         [this](std::string text) {
                             // lastBytes keeps only the latest patch's size, while patches counts
                             // every patch sent.
                             lastBytes = text.size();
                             ++patches;
                         },
                         frame::Address::parse("/?view=inbox")};

    Harness() {
        engine.setScreen([this](frame::RegionWriter& out) { screen.render(out); });
        engine.on("row.toggle", [this](const frame::Event& e) {
            // std::stoi throws on a non-numeric arg, and the index is not range-checked.
            auto index = static_cast<std::size_t>(std::stoi(e.arg));
            screen.rows[index].unread = !screen.rows[index].unread;
        });
        engine.on("noop", [](const frame::Event&) {});
        engine.on("list.scroll", [this](const frame::Event& e) {
            // The pixel offset becomes the first row: 100,884 / 84 = 1201. A missing top gives row
            // 0.
            screen.first = static_cast<int>(e.number("top").value_or(0) / 84);
        });
        // Draining the scheduler finishes the initial render before any timed event.
        scheduler.runUntilIdle();
    }

    void send(const std::string& json) {
        engine.receive(frame::decodeClientMessage(json));
        scheduler.runUntilIdle();
    }
};

// Row 1230 lies inside the 1200–1259 window, so each event flips one visible row's unread state
// and the patch has something to carry.
void BM_EventOneRowChanges(benchmark::State& state) {
    Harness h;
    const std::string event =
        R"({"t":"click","cmd":"row.toggle","arg":"1230","mods":{"ctrl":false}})";
    for (auto _ : state)
        h.send(event);
    state.counters["patch_bytes"] = static_cast<double>(h.lastBytes);
    state.counters["patches"] = static_cast<double>(h.patches);
}
BENCHMARK(BM_EventOneRowChanges)->Unit(benchmark::kMicrosecond);

// noop changes nothing; patches_sent shows whether the engine still sends patches for it.
void BM_EventNothingChanges(benchmark::State& state) {
    Harness h;
    auto before = h.patches;
    const std::string event = R"({"t":"click","cmd":"noop","arg":"x"})";
    for (auto _ : state)
        h.send(event);
    state.counters["patches_sent"] = static_cast<double>(h.patches - before);
}
BENCHMARK(BM_EventNothingChanges)->Unit(benchmark::kMicrosecond);

void BM_EventScrollMovesTheWindow(benchmark::State& state) {
    Harness h;
    // Each event moves the window down one row. Past row 4000 it wraps back to 1200, keeping first
    // + 60 well under 5000.
    int top = 1200 * 84;
    for (auto _ : state) {
        top += 84;
        if (top > 4000 * 84)
            top = 1200 * 84;
        h.send(R"({"t":"scroll","cmd":"list.scroll","top":)" + std::to_string(top) + "}");
    }
    state.counters["patch_bytes"] = static_cast<double>(h.lastBytes);
}
BENCHMARK(BM_EventScrollMovesTheWindow)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
