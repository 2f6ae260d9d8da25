/*
 * Tests ToastStore and its HTML rendering. The store keeps toasts in push order, names each one
 * from its creation time, removes each on a scheduler timer and supports dismiss and one-shot
 * undo. toastStackHtml renders the whole stack for a given instant: it rewrites "over N s" text
 * into a live countdown and draws a progress bar and ring. ToastStackView ties the store to the
 * engine's "toasts" region and redraws every 100 ms while any toast lives, keeping no timer when
 * the stack is empty.
 */
#include "frame/state/toast_stack_view.hpp"
#include "frame/state/toast_store.hpp"

#include "../engine_fixture.hpp"
#include "core/html_builder.hpp"
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvel::frame {
namespace {

using core::Millis;

class ToastStoreTest : public ::testing::Test {
protected:
    // A fixed start instant makes the millisecond part of ids and createdAt predictable.
    core::ManualScheduler scheduler{core::instantFromEpochMillis(1'765'800'000'123)};
    ToastStore store{scheduler};
};

TEST_F(ToastStoreTest, PushNamesTheToastAndKeepsPushOrder) {
    // The third field is the undo callback; the test leaves it empty here.
    auto a = store.push({"Gearchiveerd", Millis{4000}, {}, {}});
    scheduler.advance(Millis{5});
    auto b = store.push({"Verwijderd", Millis{4000}, {}, {}});
    // Id shape: "toast-", the creation epoch millis, "-", then six lower-case letters or digits.
    // After the 5 ms advance, the second id carries ...128.
    EXPECT_TRUE(core::Regex("^toast-1765800000123-[0-9a-z]{6}$").test(a)) << a;
    EXPECT_TRUE(core::Regex("^toast-1765800000128-[0-9a-z]{6}$").test(b)) << b;
    ASSERT_EQ(store.toasts().size(), 2u);
    EXPECT_EQ(store.toasts()[0].id, a);
    EXPECT_EQ(store.toasts()[1].message, "Verwijderd");
    EXPECT_EQ(store.toasts()[1].createdAt, core::instantFromEpochMillis(1'765'800'000'128));
}

TEST_F(ToastStoreTest, ExpiresExactlyWhenItsTimeIsUp) {
    std::vector<std::size_t> sizes;
    // Subscribing does not call back at once; each push or expiry then calls with the whole list,
    // which gives sizes 1, 2, 1, 0.
    auto sub = store.subscribe([&](const std::vector<Toast>& t) { sizes.push_back(t.size()); });
    store.push({"kort", Millis{3000}, {}, {}});
    store.push({"lang", Millis{5000}, {}, {}});
    scheduler.advance(Millis{2999});
    EXPECT_EQ(store.toasts().size(), 2u);
    // The toast goes at exactly 3000 ms, not one tick later.
    scheduler.advance(Millis{1});
    ASSERT_EQ(store.toasts().size(), 1u);
    EXPECT_EQ(store.toasts()[0].message, "lang");
    scheduler.advance(Millis{2000});
    EXPECT_TRUE(store.toasts().empty());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 1, 0}));
    // The last expiry leaves no timer pending.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ToastStoreTest, DismissBeforeTheTimerLeavesTheTimerNothingToDo) {
    int notified = 0;
    auto id = store.push({"weg", Millis{3000}, {}, {}});
    store.push({"blijft", Millis{10000}, {}, {}});
    auto sub = store.subscribe([&](const std::vector<Toast>&) { ++notified; });
    // Dismiss removes at once and notifies once.
    store.dismiss(id);
    EXPECT_EQ(notified, 1);
    scheduler.advance(Millis{3000});
    EXPECT_EQ(notified, 1) << "the expired timer must not remove or announce anything";
    ASSERT_EQ(store.toasts().size(), 1u);
    EXPECT_EQ(store.toasts()[0].message, "blijft");
    // Dismissing an id that is already gone, or was never pushed, changes nothing and notifies no
    // one.
    store.dismiss(id);
    store.dismiss("toast-onbekend");
    EXPECT_EQ(notified, 1);
}

TEST_F(ToastStoreTest, UndoRunsOnceAndTheToastGoesEvenWhenUndoFails) {
    int undone = 0;
    auto id = store.push({"Gearchiveerd", Millis{5000}, [&] { ++undone; }, {}});
    // The first runUndo calls undo and removes the toast; the second finds no toast and does
    // nothing.
    store.runUndo(id);
    store.runUndo(id);
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(store.toasts().empty());

    auto failing = store.push({"x", Millis{5000}, [] { throw std::runtime_error("stuk"); }, {}});
    // The exception from undo reaches the caller, yet the toast has already left the list.
    EXPECT_THROW(store.runUndo(failing), std::runtime_error);
    EXPECT_TRUE(store.toasts().empty());
}

TEST_F(ToastStoreTest, ZeroAndNegativeDurationsExpireAtOnce) {
    store.push({"a", Millis{0}, {}, {}});
    // A negative duration is stored as 0. Neither toast is removed during push; both go on the
    // next scheduler run.
    store.push({"b", Millis{-50}, {}, {}});
    EXPECT_EQ(store.toasts().size(), 2u);
    EXPECT_EQ(store.toasts()[1].durationMs, Millis{0});
    scheduler.runUntilIdle();
    EXPECT_TRUE(store.toasts().empty());
}

// --- the stack's HTML -----------------------------------------------------------------------

const core::Instant kT0 = core::instantFromEpochMillis(1'765'800'000'000);

// Builds a toast with a fixed id and createdAt kT0, so the rendered HTML depends only on message,
// duration and elapsed time.
Toast toast(std::string message, Millis duration) {
    Toast t;
    t.id = "toast-1-abcdef";
    t.message = std::move(message);
    t.durationMs = duration;
    t.createdAt = kT0;
    return t;
}

// Renders a one-toast stack as seen at kT0 plus elapsed.
std::string at(const Toast& t, Millis elapsed) {
    return toastStackHtml({t}, kT0 + elapsed);
}

bool contains(const std::string& html, std::string_view needle) {
    return html.find(needle) != std::string::npos;
}

// Progress is elapsed ÷ duration to three decimals. The ring offset is 87.96 × (1 − progress) for
// the r=14 circle, so at 10000 ms: 0.333 and 87.96 × 2/3 = 58.640. Seconds left round up: at 500
// ms, 29.5 s shows 30, and at 29001 ms, 999 ms shows 1. Past the end, everything holds at 0s and
// 1.000.
TEST(ToastStackHtml, CountsDownFromThirtyToZero) {
    auto busy = toast("Outlook is even druk. Opnieuw proberen over 30 s…", Millis{30000});
    struct Step {
        Millis elapsed;
        const char* message;
        const char* progress;
        const char* ringOffset;
    };
    const Step steps[] = {
        {Millis{0}, "Opnieuw proberen over 30s…", "0.000", "87.960"},
        {Millis{500}, "Opnieuw proberen over 30s…", "0.017", "86.494"},
        {Millis{1000}, "Opnieuw proberen over 29s…", "0.033", "85.028"},
        {Millis{10000}, "Opnieuw proberen over 20s…", "0.333", "58.640"},
        {Millis{29001}, "Opnieuw proberen over 1s…", "0.967", "2.929"},
        {Millis{30000}, "Opnieuw proberen over 0s…", "1.000", "0.000"},
        {Millis{45000}, "Opnieuw proberen over 0s…", "1.000", "0.000"},
    };
    for (const auto& s : steps) {
        auto html = at(busy, s.elapsed);
        EXPECT_TRUE(contains(html, s.message)) << s.elapsed.count() << ": " << html;
        EXPECT_TRUE(contains(html, std::string("--toast-progress: ") + s.progress)) << html;
        EXPECT_TRUE(contains(html, std::string("stroke-dashoffset=\"") + s.ringOffset + "\""))
            << html;
        EXPECT_TRUE(contains(html, "viewBox=\"0 0 36 36\"") && contains(html, "r=\"14\""));
    }
    // The ring also shows the remaining seconds in its own span.
    EXPECT_TRUE(contains(at(busy, Millis{1000}), "<span class=\"toast-ring-seconds\">29</span>"));
    // The clock may be behind the toast's creation: elapsed never goes below zero.
    EXPECT_TRUE(contains(at(busy, Millis{-2000}), "over 30s"));
}

// A countdown needs the whole word "over" in any case, then whitespace, a number, optional
// whitespace and a lone "s", and a duration of at least 1000 ms. "Makeover", "overs" and "sec" do
// not count.
TEST(ToastStackHtml, CountdownNeedsTheWholeWordOverAndASecondOrMore) {
    struct Case {
        const char* message;
        Millis duration;
        bool countdown;
    };
    const Case cases[] = {
        {"Opnieuw over 30 s", Millis{500}, false},       {"Opnieuw over 30 s", Millis{999}, false},
        {"Opnieuw over 30 s", Millis{1000}, true},       {"Opnieuw OVER 5s", Millis{5000}, true},
        {"Makeover 30 s gepland", Millis{30000}, false}, {"overs 30 s", Millis{30000}, false},
        {"over 30 sec", Millis{30000}, false},           {"over\t12  s.", Millis{30000}, true},
        {"Gearchiveerd", Millis{30000}, false},
    };
    for (const auto& c : cases) {
        auto html = at(toast(c.message, c.duration), Millis{0});
        EXPECT_EQ(contains(html, "toast-ring"), c.countdown) << c.message;
        if (!c.countdown) {
            // Without a countdown, the message appears escaped but otherwise unchanged.
            EXPECT_TRUE(contains(html, core::escapeHtml(c.message))) << c.message;
        }
    }
    // The shown number comes from the duration, not the text: "12" becomes 30 for a 30000 ms
    // toast, and the tab and extra spaces collapse.
    EXPECT_TRUE(contains(at(toast("over\t12  s.", Millis{30000}), Millis{0}), ">over 30s.<"));
}

TEST(ToastStackHtml, UndoButtonEscapingAndProgressWithoutDuration) {
    // A zero-duration toast renders with full progress 1.000, and with no undo it gets no action
    // button.
    auto plain = toast("<b>Verwijderd</b> & weg", Millis{0});
    auto html = at(plain, Millis{0});
    EXPECT_TRUE(contains(html, "&lt;b&gt;Verwijderd&lt;/b&gt; &amp; weg"));
    EXPECT_TRUE(contains(html, "--toast-progress: 1.000"));
    EXPECT_FALSE(contains(html, "toast-action"));

    plain.undo = [] {};
    html = at(plain, Millis{0});
    // The undo button sends toast.undo with the toast id as its argument, and uses the default
    // label until actionLabel is set.
    EXPECT_TRUE(
        contains(html, "data-cmd=\"toast.undo\" data-arg=\"toast-1-abcdef\">Ongedaan maken<"))
        << html;
    plain.actionLabel = "Terugzetten";
    EXPECT_TRUE(contains(at(plain, Millis{0}), ">Terugzetten</button>"));
    // An empty stack still renders the aria-live container, which lets the region be redrawn to
    // empty.
    EXPECT_EQ(toastStackHtml({}, kT0), "<div class=\"toast-stack\" aria-live=\"polite\"></div>");
}

// --- the view on an engine ------------------------------------------------------------------

class ToastStackViewTest : public testing::EngineFixture {
protected:
    ToastStackViewTest() {
        // Sets up a screen with only the toasts region, runs it once and clears sent, so patch
        // counts start from zero.
        engine.setScreen([this](RegionWriter& out) { out.view("toasts", view); });
        scheduler.runUntilIdle();
        sent.clear();
    }
    // Counts every recorded patch that redraws the "toasts" region.
    std::size_t toastPatches() const {
        std::size_t n = 0;
        for (const auto& p : sent)
            if (p.contains("regions"))
                for (const auto& r : p["regions"])
                    n += r["id"] == "toasts";
        return n;
    }

    ToastStore store{scheduler};
    ToastStackView view{store, engine};
};

TEST_F(ToastStackViewTest, RedrawsEvery100msWhileToastsLiveAndNotWhenIdle) {
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "an empty stack keeps no timer";
    // The push triggers one redraw. Each 100 ms tick then redraws again, giving 1 + 10 after one
    // second.
    store.push({"Opnieuw over 2 s", Millis{2000}, {}, {}});
    scheduler.runUntilIdle();
    EXPECT_EQ(toastPatches(), 1u);
    scheduler.advance(Millis{1000});
    EXPECT_EQ(toastPatches(), 11u) << "ten ticks of 100 ms, each moves the bar";
    EXPECT_TRUE(contains(lastRegions()["toasts"], "over 1s"));
    scheduler.advance(Millis{1000});
    // At 2000 ms the toast expires and the region shows the empty stack.
    EXPECT_EQ(lastRegions()["toasts"], toastStackHtml({}, scheduler.now()));
    auto patches = toastPatches();
    // With the stack empty, the view stops its redraw timer, and further time produces no patches.
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "idle: no redraw timer left";
    scheduler.advance(Millis{5000});
    EXPECT_EQ(toastPatches(), patches);
}

TEST_F(ToastStackViewTest, TheUndoButtonUndoesAndDismisses) {
    int undone = 0;
    auto id = store.push({"Gearchiveerd", Millis{5000}, [&] { ++undone; }, {}});
    // Simulated clicks: the first undoes and dismisses; the second finds no toast, so undo still
    // ran once.
    client({{"t", "click"}, {"cmd", "toast.undo"}, {"arg", id}});
    client({{"t", "click"}, {"cmd", "toast.undo"}, {"arg", id}});
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(store.toasts().empty());
    EXPECT_FALSE(contains(lastRegions()["toasts"], "Gearchiveerd"));
}

} // namespace
} // namespace parvel::frame
