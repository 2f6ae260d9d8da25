/*
 * Tests how a ViewConnection turns a page's JSON messages into runs. Each hello message builds a
 * new run through the given factory, which receives the page's address, and later messages go to
 * that run until the next hello or end(). A run renders through the send callback only when the
 * ManualScheduler is drained with runUntilIdle, so a test can place a click or an end() before any
 * render happens. The static alive counter in CountingRun shows whether the previous run was
 * destroyed.
 */
#include "core/manual_scheduler.hpp"
#include "frame/engine/view_connection.hpp"
#include "recording_host_services.hpp"

#include <gtest/gtest.h>

namespace parvel::frame {
namespace {

// A run that counts how many of its kind live, and renders its address and a click counter.
struct CountingRun final : InterfaceRun {
    // Shared by every CountingRun in the process. The check for zero in the second test holds only
    // if the runs made by earlier connections have already been destroyed.
    static inline int alive = 0;
    // The send callback and address are moved out of the context into the engine. The click
    // handler and the screen both capture this, so they act on this object's clicks and engine_.
    explicit CountingRun(RunContext c)
        : engine_(c.scheduler, c.host, std::move(c.send), std::move(c.address)) {
        ++alive;
        engine_.on("count", [this](const Event&) { ++clicks; });
        engine_.setScreen([this](RegionWriter& out) {
            // After one click on a page opened with query view=sent, this renders "/?view=sent 1".
            // The tests search the sent text for exactly such strings.
            out.region("main", engine_.address().toUrl() + " " + std::to_string(clicks));
        });
    }
    // Lowering the counter here lets the tests see when the connection has destroyed a run.
    ~CountingRun() override { --alive; }
    Engine& engine() override { return engine_; }
    Engine engine_;
    int clicks = 0;
};

TEST(ViewConnection, EveryPageLoadStartsAFreshRunWithItsAddress) {
    core::ManualScheduler scheduler;
    testing::RecordingHostServices host;
    std::vector<std::string> sent;
    // The send callback appends each outgoing text to sent, so sent.size() counts the renders that
    // reached the page.
    ViewConnection view(
        scheduler, host, [&](std::string t) { sent.push_back(std::move(t)); },
        [](RunContext c) { return std::make_unique<CountingRun>(std::move(c)); });

    view.receive(R"({"t":"click","cmd":"count"})"); // before any page: belongs to no run
    EXPECT_EQ(view.run(), nullptr);

    view.receive(R"({"t":"hello","path":"/","query":"view=sent","fragment":""})");
    view.receive(R"({"t":"click","cmd":"count"})");
    // Nothing is sent until the scheduler runs. The hello and the click are both handled first, so
    // the single render already shows one click.
    scheduler.runUntilIdle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("/?view=sent 1"), std::string::npos);

    // Malformed JSON does not throw. The following hello is what replaces the running run.
    view.receive("{broken");
    view.receive(R"({"t":"hello","path":"/aikosten","query":"","fragment":""})");
    EXPECT_EQ(CountingRun::alive, 1) << "the old run ends when the page reloads";
    scheduler.runUntilIdle();
    // The new run counts 0 although the old one had reached 1, so no state carries over between
    // runs.
    EXPECT_NE(sent.back().find("/aikosten 0"), std::string::npos) << "state starts fresh";
}

TEST(ViewConnection, APageThatGoesAwayEndsItsRunAndNothingOfItIsSentAfterwards) {
    core::ManualScheduler scheduler;
    testing::RecordingHostServices host;
    std::vector<std::string> sent;
    ViewConnection view(
        scheduler, host, [&](std::string t) { sent.push_back(std::move(t)); },
        [](RunContext c) { return std::make_unique<CountingRun>(std::move(c)); });
    view.receive(R"({"t":"hello","path":"/"})");
    scheduler.runUntilIdle();
    ASSERT_EQ(sent.size(), 1u);

    // A click is in flight when the view starts loading the next page.
    view.receive(R"({"t":"click","cmd":"count"})");
    // end() destroys the run at once, before the render queued by the click can run.
    view.end();
    EXPECT_EQ(CountingRun::alive, 0);
    scheduler.runUntilIdle();
    // With no run open, a click is dropped, just as it is before the first hello.
    view.receive(R"({"t":"click","cmd":"count"})");
    scheduler.runUntilIdle();
    EXPECT_EQ(sent.size(), 1u) << "the old run's render never reaches the next page";

    view.receive(R"({"t":"hello","path":"/"})");
    scheduler.runUntilIdle();
    // A new hello after end() starts a fresh run, whose first render is the second text sent and
    // shows count 0.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("/ 0"), std::string::npos);
}

TEST(ViewConnection, ARunThatFailsToStartIsLoggedNotFatal) {
    core::ManualScheduler scheduler;
    testing::RecordingHostServices host;
    ViewConnection view(
        scheduler, host, [](std::string) {},
        [](RunContext) -> std::unique_ptr<InterfaceRun> {
            // Every attempt to build a run throws, so the hello has no run to keep.
            throw std::runtime_error("geen opslag");
        });
    view.receive(R"({"t":"hello","path":"/"})");
    // The connection stays usable after the failed hello: it holds no run, and the later click is
    // dropped without throwing.
    EXPECT_EQ(view.run(), nullptr);
    view.receive(R"({"t":"click","cmd":"x"})");
}

} // namespace
} // namespace parvel::frame
