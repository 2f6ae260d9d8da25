// The thread list screen over a scripted provider, on virtual time: what a row click does with
// and without modifiers, and a bulk archive with a failure (its notice, and an undo that puts
// back only what was archived).

#include "frame/engine/engine.hpp"
#include "frame/settings/settings_store.hpp"
#include "tests/frame/recording_host_services.hpp"
#include "tests/mail/cache_fixture.hpp"
#include "views/ui/thread_list_screen.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace parvel::views {
namespace {

using mail::testing::CacheFixture;
using mail::testing::threadRun;

// Fixture on virtual time: the fake provider's inbox holds the threads t0 to t3 that the tests
// use, and the screen is mounted and made the engine root before the clock advances, so the list
// has loaded when a test starts.
class ThreadListScreenTest : public CacheFixture {
protected:
    ThreadListScreenTest() {
        fake->folders["inbox"] = threadRun(4);
        screen.setMounted(true);
        engine.setRoot(screen);
        advance(20);
    }
    // A row click as the client sends it. The modifier keys go in "mods" as an object, and an
    // empty object makes a plain click.
    void click(const std::string& id, nlohmann::json mods = nlohmann::json::object()) {
        send({{"t", "click"}, {"cmd", "threads.open"}, {"arg", id}, {"mods", mods}});
    }
    // The message is serialised and decoded like real client input, and settle() lets what it
    // started finish before the test checks anything.
    void send(const nlohmann::json& message) {
        engine.receive(frame::decodeClientMessage(message.dump()));
        settle();
    }
    // Every command of every patch the engine sent, in sending order. Patches without "commands"
    // add nothing.
    std::vector<nlohmann::json> commandsSent() const {
        std::vector<nlohmann::json> out;
        for (const auto& patch : sent)
            if (patch.contains("commands"))
                for (const auto& c : patch["commands"])
                    out.push_back(c);
        return out;
    }

    frame::testing::RecordingHostServices host;
    // Each patch the engine emits, parsed back to JSON by the send callback below.
    std::vector<nlohmann::json> sent;
    // The root address "/" is the path that threadWindowUrl puts in front of a new window's query.
    // That is why the ctrl-click test expects a URL starting with "/?".
    frame::Engine engine{clock, host,
                         [this](std::string text) { sent.push_back(nlohmann::json::parse(text)); },
                         frame::Address::parse("/")};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    // Null storage keeps the inbox preferences in memory only, so the toggles in these tests
    // persist nothing.
    InboxStore inbox{nullptr, clock};
    // Declared after every collaborator it is handed, so C++ member order constructs them first.
    // The same holds for the engine, which captures `sent`.
    ThreadListScreen screen{{engine, cache, actions, accounts, ui, settings, toasts, inbox}};
};

TEST_F(ThreadListScreenTest, RowClicksSelectToggleOrOpenANewWindow) {
    const auto html = frame::renderHtml(screen);
    EXPECT_NE(html.find(R"(class="thread-row unread thread-row--draggable")"), std::string::npos);

    // A ctrl-click selects nothing. It only emits an "open" command for the thread's own address
    // in the current view.
    click("t1", {{"ctrl", true}});
    EXPECT_FALSE(ui.state().selectedThreadId);
    const auto commands = commandsSent();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back()["op"], "open");
    EXPECT_EQ(commands.back()["url"], "/?view=inbox&thread=t1");

    // Shift-clicks build the bulk selection in click order, and they never set the single selected
    // thread.
    click("t1", {{"shift", true}});
    click("t2", {{"shift", true}});
    EXPECT_EQ(inbox.state().selectedThreadIds, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_FALSE(ui.state().selectedThreadId);
    // A second shift-click on the same row takes it out of the selection again.
    click("t2", {{"shift", true}});
    EXPECT_EQ(inbox.state().selectedThreadIds, std::vector<std::string>{"t1"});

    click("t3");
    EXPECT_EQ(ui.state().selectedThreadId, "t3");
    // The key path uses the same command as a click and carries no modifiers, so it selects like a
    // plain click.
    send({{"t", "key"}, {"cmd", "threads.open"}, {"arg", "t0"}}); // space on a focused row
    EXPECT_EQ(ui.state().selectedThreadId, "t0");
    // "next" moves from t0 to the row after it in list order.
    send({{"t", "key"}, {"cmd", "threads.next"}});
    EXPECT_EQ(ui.state().selectedThreadId, "t1");
    // t1 is both the selected row and still bulk-selected from the shift-clicks, so its row
    // carries both classes.
    EXPECT_NE(frame::renderHtml(screen).find(R"(class="thread-row selected bulk-selected)"),
              std::string::npos);
}

// An archive takes its row out of the model and the virtual list without computing the list
// again, and what is left is what a computation from scratch gives, whatever the inbox toggles
// (a read mark under "hide read" does need the whole list: the thread leaves it).
TEST_F(ThreadListScreenTest, AnArchiveOrReadMarkPatchesOnlyTheRowsConcerned) {
    // Eight threads: t2 is read, and t3 and t5 carry the newsletter label, so the toggles below
    // change which rows show.
    auto threads = threadRun(8);
    threads[2].latestStatus = mail::MailStatus::Read;
    threads[3].latestLabels = std::vector<std::string>{std::string(mail::kLabelNewsletter)};
    threads[5].latestLabels = std::vector<std::string>{std::string(mail::kLabelNewsletter)};
    fake->folders["inbox"] = threads;
    // The cache has to drop its lists to fetch the new folder contents, and the clock advance lets
    // that fetch land.
    cache.invalidateListsAndThreads();
    advance(20);
    // Pinned, t6 sorts ahead of every other row.
    inbox.pinThread("t6");
    // t4 reports a measured height of 120 instead of kRowHeight. The checks after the loop show
    // that this height survives each patch.
    send({{"t", "size"}, {"cmd", "threads.size"}, {"arg", "t4"}, {"height", 120}});

    // The reference: the model computed anew from the cache's current main list and the current
    // inbox state.
    auto fromScratch = [&] {
        ListModelInputs in;
        in.inbox = &inbox.state();
        in.now = clock.now();
        in.main = cache.readThreadList(cache.keyFor({})).threads;
        return computeListModel(in);
    };
    auto idsOf = [](const std::vector<const mail::Thread*>& list) {
        std::vector<std::string> out;
        for (const auto* t : list)
            out.push_back(t->id);
        return out;
    };
    // The steps run in order and never undo their toggle. By the third step, bundling and "hide
    // read" are both on.
    struct Step {
        const char* name;
        std::function<void()> toggle;
        std::string archived;
    };
    const Step steps[] = {
        {"plain list", [] {}, "t1"},
        {"newsletters bundled", [&] { inbox.toggleBundleNewsletters(); }, "t3"},
        {"read ones hidden", [&] { inbox.toggleHideRead(); }, "t6"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.toggle();
        // Reading the model once here takes the toggle's full recomputation into the baseline
        // `full`, so the count check below sees only what the archive causes.
        screen.model(); // a toggle is a change of everything: computed from scratch
        const auto full = screen.fullRecomputations();
        const auto rowsBefore = screen.list().size();
        const auto heightBefore = screen.list().totalHeight();
        // Under bundling, t3 is in the bundle and not a row. Its archive then leaves the row count
        // and the total height as they were.
        const bool shown =
            screen.model().threads.end() !=
            std::find_if(screen.model().threads.begin(), screen.model().threads.end(),
                         [&](const auto* t) { return t->id == step.archived; });
        cache.removeThreadFromLists(cache.activeAccountId(), step.archived);

        EXPECT_EQ(screen.fullRecomputations(), full);
        const auto expected = fromScratch();
        EXPECT_EQ(idsOf(screen.model().threads), idsOf(expected.threads));
        EXPECT_EQ(screen.model().bundledNewsletters.size(), expected.bundledNewsletters.size());
        EXPECT_EQ(screen.list().size(), rowsBefore - (shown ? 1 : 0));
        // None of the archived threads is t4, so each removed row takes exactly kRowHeight.
        EXPECT_EQ(screen.list().totalHeight(), heightBefore - (shown ? kRowHeight : 0));
        const auto html = frame::renderHtml(screen);
        EXPECT_EQ(html.find("id=\"threads-" + step.archived + "\""), std::string::npos);
    }
    // The measured row kept its height through every patch.
    EXPECT_EQ(screen.list().entry(screen.list().size() - 1).key, "t7");
    // t4 is the one row of height 120, and every other remaining row has kRowHeight.
    EXPECT_EQ(screen.list().totalHeight(),
              static_cast<std::int64_t>(screen.list().size() - 1) * kRowHeight + 120);

    const auto full = screen.fullRecomputations();
    // With "hide read" on, a read mark removes t0 from the list, and that costs one full
    // recomputation.
    cache.markThreadReadInLists(cache.activeAccountId(), "t0");
    EXPECT_EQ(idsOf(screen.model().threads), idsOf(fromScratch().threads));
    EXPECT_EQ(screen.fullRecomputations(), full + 1); // hidden now that it is read
    inbox.toggleHideRead();
    // Counts "thread-row unread" in the rendered HTML. Searching again from one past each hit
    // counts every occurrence once.
    auto unreadRows = [&] {
        const auto html = frame::renderHtml(screen);
        std::size_t n = 0;
        for (auto at = html.find("thread-row unread"); at != std::string::npos;
             at = html.find("thread-row unread", at + 1))
            ++n;
        return n;
    };
    const auto unread = unreadRows();
    cache.markThreadReadInLists(cache.activeAccountId(), "t4");
    // With "hide read" off, t4 stays as a row and only loses its unread class.
    EXPECT_EQ(unreadRows(), unread - 1);
    // The second extra full computation is the "hide read" toggle. The read mark on t4 was patched
    // into its row.
    EXPECT_EQ(screen.fullRecomputations(), full + 2);
}

TEST_F(ThreadListScreenTest, BulkArchiveReportsFailuresAndUndoesOnlyWhatWasArchived) {
    // With zero latency, each provider action resolves as soon as virtual time moves.
    fake->latency = core::Millis{0};
    // One of the three archive actions fails. The checks below show it is t1's, since t1 comes
    // back and is never restored.
    fake->actionFailures = {"", "Kapot", ""};
    // toggleSelect also turns bulk mode on, so this gives a three-thread bulk selection.
    for (const auto* id : {"t0", "t1", "t2"})
        inbox.toggleSelect(id);
    ui.selectThread("t1");
    screen.runBulk(BulkAction::Archive);
    // The open thread is closed as soon as the run starts, because it is one of the threads being
    // archived.
    EXPECT_FALSE(ui.state().selectedThreadId); // the open thread was part of the run
    EXPECT_TRUE(screen.bulkRunning());
    // The second bulk action is dropped while the first runs. The trash count of zero below
    // confirms it.
    screen.runBulk(BulkAction::Trash); // ignored while one runs
    // The progress notice starts at zero of three, before any action has finished.
    EXPECT_NE(frame::renderHtml(screen).find("Archiveren… 0/3"), std::string::npos);
    advance(2000);
    EXPECT_FALSE(screen.bulkRunning());
    EXPECT_TRUE(inbox.state().selectedThreadIds.empty());
    ASSERT_FALSE(toasts.toasts().empty());
    EXPECT_EQ(toasts.toasts().back().message, "2 gearchiveerd, 1 mislukt");
    EXPECT_EQ(toasts.toasts().back().durationMs, core::Millis{4500});
    EXPECT_EQ(fake->count("trash"), 0);
    // After the toast time, the inbox holds the failed t1 again, next to t3, which was never
    // selected.
    advance(6000);
    EXPECT_EQ(ids(CacheFixture::inbox()),
              (std::vector<std::string>{"t1", "t3"})); // the failed one is back

    // The whole run becomes a single undo entry, and it counts only the two successful archives.
    ASSERT_EQ(undo.entries().size(), 1u);
    EXPECT_EQ(undo.entries().back().description, "2 mails gearchiveerd");
    // The undo restores t0 and t2 but not t1, which never left the inbox.
    run(actions.undoLatest());
    EXPECT_EQ(fake->count("restore t0"), 1);
    EXPECT_EQ(fake->count("restore t2"), 1);
    EXPECT_EQ(fake->count("restore t1"), 0);
    EXPECT_EQ(toastTexts().back(), "Ondaan: 2 mails gearchiveerd");
}

} // namespace
} // namespace parvel::views
