// The reading pane over a scripted provider, on virtual time: read marking (a mail turns read
// in the list only after its call succeeded; a refused call leaves it unread), archiving the
// last thread of the list with undo, a local draft that never reaches the provider, and a long
// thread that builds a body frame only for the mails that are open.

#include "frame/engine/engine.hpp"
#include "frame/settings/settings_store.hpp"
#include "mail/identifiers.hpp"
#include "reading/object_url_registry.hpp"
#include "reading/ui/reading_pane.hpp"
#include "tests/frame/recording_host_services.hpp"
#include "tests/mail/cache_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace parvel::reading::ui {
namespace {

using mail::testing::CacheFixture;
using mail::testing::minutesBefore;
using mail::testing::threadRun;

// Mail ids are the thread id, "-m" and an index padded to two digits, so thread "t0" index 3 gives
// "t0-m03". Tests rebuild the same id to look up the provider calls made for a mail.
std::string mailId(const std::string& threadId, int i) {
    return threadId + "-m" + (i < 10 ? "0" : "") + std::to_string(i);
}

// Only the object URL registry is set. It is a fixture member declared before the pane, so it is
// destroyed after the pane that points at it.
MailBodyServices bodyServices(ObjectUrlRegistry& objects) {
    MailBodyServices services;
    services.objectUrls = &objects;
    return services;
}

// The scripted provider offers three inbox threads together with their mails. A thread-list
// observer keeps the list live, and the pane is the engine's root. Time is virtual, so advance()
// decides when provider calls answer.
class ReadingPaneTest : public CacheFixture {
protected:
    // The trailing advance gives the first list fetch time to answer before any test selects a
    // thread.
    ReadingPaneTest() {
        fake->offerThreadMails = true;
        fake->folders["inbox"] = threadRun(3);
        observed = std::make_unique<mail::ThreadListObserver>(cache, mail::ThreadListQuery{});
        engine.setRoot(pane);
        advance(20);
    }
    ~ReadingPaneTest() override { observed.reset(); }

    // Gives thread `index` of the inbox `count` mails, oldest first, all unread.
    void giveMails(std::size_t index, int count, const std::string& html = "<p>hallo</p>") {
        // Replacing mailIds and invalidating the cache makes the next read fetch the new mails.
        // receivedAt of minutesBefore(200 - i) makes higher indexes newer, so the last index is
        // the thread's latest mail.
        auto& thread = fake->folders["inbox"][index];
        thread.mailIds.clear();
        for (int i = 0; i < count; ++i) {
            mail::Mail m;
            m.id = mailId(thread.id, i);
            m.threadId = thread.id;
            m.accountId = thread.accountId;
            m.from = {"klant" + std::to_string(i) + "@example.com", "Klant " + std::to_string(i)};
            m.subject = thread.subject;
            m.bodyHtml = html;
            m.bodyText = "Bericht " + std::to_string(i);
            m.receivedAt = minutesBefore(200 - i);
            m.status = mail::MailStatus::Unread;
            fake->mails[m.id] = m;
            thread.mailIds.push_back(m.id);
        }
        cache.invalidateListsAndThreads();
        advance(20);
    }
    // Long enough for the thread, its mails and the calls they start (10 ms each).
    void select(const std::string& id) {
        ui.selectThread(id);
        advance(60);
    }
    void send(const nlohmann::json& message) {
        // Messages take the same JSON and decodeClientMessage route as a real click or key press.
        // The 60 ms afterwards lets any calls they start answer.
        engine.receive(frame::decodeClientMessage(message.dump()));
        advance(60);
    }
    bool mailsLoaded() const {
        // The pane marks its markup data-loaded="true" once the thread's mails are in, and the
        // tests wait on that.
        return frame::renderHtml(pane).find(R"(data-loaded="true")") != std::string::npos;
    }
    // Gives the status the list shows for a thread, or nullopt once the thread is no longer
    // listed, for example after archiving.
    std::optional<mail::MailStatus> listStatus(const std::string& id) const {
        for (const auto* t : inbox().threads)
            if (t->id == id)
                return t->latestStatus;
        return std::nullopt;
    }
    int callsOf(const std::string& call) const {
        // The fake provider logs each call as a "verb id" string, so exact matches count how often
        // one call was made.
        return static_cast<int>(std::count(fake->calls.begin(), fake->calls.end(), call));
    }

    frame::testing::RecordingHostServices host;
    frame::Engine engine{clock, host, [](std::string) {}, frame::Address::parse("/")};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    views::InboxStore inboxStore{nullptr, clock};
    ObjectUrlRegistry objects;
    std::unique_ptr<mail::ThreadListObserver> observed;
    std::vector<std::string> removedDrafts;
    // The ids callback gives the pane the inbox order. The draft callback records local draft ids
    // in place of deleting anything.
    ReadingPane pane{{engine, cache, actions, ui, settings, toasts, inboxStore,
                      [this] { return ids(inbox()); }, bodyServices(objects),
                      [this](const std::string& id) { removedDrafts.push_back(id); }}};
};

// The empty pane also tells the user the list keys.
TEST_F(ReadingPaneTest, NothingSelectedShowsTheEmptyPane) {
    const auto html = frame::renderHtml(pane);
    EXPECT_NE(html.find("Selecteer een mail uit de lijst."), std::string::npos);
    EXPECT_NE(html.find("Navigeer met J/K, archiveer met E."), std::string::npos);
}

TEST_F(ReadingPaneTest, OpeningMarksEveryUnreadMailAndTheListFollowsTheLastOne) {
    giveMails(0, 3);
    ui.selectThread("t0");
    // With no time passing, the subject and a loading text render from what the cache already
    // holds.
    settle(); // no time passes: what the cache has shows at once
    const auto first = frame::renderHtml(pane);
    EXPECT_NE(first.find("Onderwerp t0"), std::string::npos);
    EXPECT_NE(first.find("Bericht laden…"), std::string::npos);
    // Stepping one millisecond at a time finds the moment the mails load, so the next check falls
    // after the read calls left and before they answered. The cap of 100 keeps a failure from
    // looping forever.
    for (int ms = 0; ms < 100 && !mailsLoaded(); ++ms)
        advance(1);
    ASSERT_TRUE(mailsLoaded());
    advance(1); // the three calls are on their way
    EXPECT_EQ(listStatus("t0"), mail::MailStatus::Unread) << "not before the calls answered";
    // After 20 more milliseconds each of the three unread mails has been marked exactly once, and
    // the list, which follows the last mail, shows Read.
    advance(20);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(callsOf("read " + mailId("t0", i)), 1) << i;
    EXPECT_EQ(listStatus("t0"), mail::MailStatus::Read);
}

// One of two reads is refused. The thread stays Unread, nothing retries the refused read and no
// toast appears.
TEST_F(ReadingPaneTest, ARefusedReadLeavesTheThreadUnreadAndIsNotRepeated) {
    giveMails(1, 2);
    fake->refusedReads = {mailId("t1", 1)};
    select("t1");
    EXPECT_EQ(callsOf("read " + mailId("t1", 0)), 1);
    EXPECT_EQ(callsOf("read " + mailId("t1", 1)), 1);
    EXPECT_EQ(listStatus("t1"), mail::MailStatus::Unread);
    cache.invalidateListsAndThreads(); // later changes of the cache do not ask again
    advance(60);
    EXPECT_EQ(callsOf("read " + mailId("t1", 1)), 1);
    EXPECT_TRUE(toasts.toasts().empty()) << "a failed read is not the user's business";
}

// Archiving the last listed thread, t2, selects the one before it, t1. Undo calls restore and
// selects t2 again.
TEST_F(ReadingPaneTest, ArchivingTheLastThreadSelectsTheOneBeforeAndUndoBringsItBack) {
    giveMails(2, 1);
    select("t2");
    send({{"t", "click"}, {"cmd", "pane.archive"}});
    EXPECT_EQ(ui.state().selectedThreadId, "t1");
    EXPECT_EQ(callsOf("archive t2"), 1);
    EXPECT_EQ(ids(inbox()), (std::vector<std::string>{"t0", "t1"}));
    ASSERT_FALSE(toasts.toasts().empty());
    EXPECT_EQ(toasts.toasts().back().message, "Gearchiveerd — Z om ongedaan te maken");
    // run() drives the undo task itself, and the advance then lets the restore call reach the
    // provider.
    run(actions.undoLatest());
    advance(60);
    EXPECT_EQ(callsOf("restore t2"), 1);
    EXPECT_EQ(ui.state().selectedThreadId, "t2");
}

// With the only thread trashed, no thread is left to select, so the selection is empty and the
// empty pane returns.
TEST_F(ReadingPaneTest, ArchivingTheOnlyThreadSelectsNothing) {
    fake->folders["inbox"] = threadRun(1);
    cache.invalidateListsAndThreads();
    advance(20);
    select("t0");
    send({{"t", "key"}, {"cmd", "pane.trash"}});
    EXPECT_FALSE(ui.state().selectedThreadId);
    EXPECT_EQ(callsOf("trash t0"), 1);
    EXPECT_NE(frame::renderHtml(pane).find("Selecteer een mail uit de lijst."), std::string::npos);
}

// A thread whose id starts with the local draft prefix is only removed through the draft callback,
// which receives the id without the prefix ("d1"). Spam and advertising do nothing to it, and
// archiving selects the next thread and leaves nothing to undo.
TEST_F(ReadingPaneTest, ALocalDraftIsDeletedWithoutTheProviderAndSpamLeavesItAlone) {
    auto draft = mail::testing::makeThread(std::string(mail::kLocalDraftThreadPrefix) + "d1",
                                           minutesBefore(0), "Concept");
    fake->folders["inbox"].insert(fake->folders["inbox"].begin(), draft);
    cache.invalidateListsAndThreads();
    advance(20);
    select(draft.id);
    const auto html = frame::renderHtml(pane);
    EXPECT_EQ(html.find(">Spam<"), std::string::npos) << "no spam group on a local draft";

    send({{"t", "click"}, {"cmd", "pane.spam"}});
    send({{"t", "click"}, {"cmd", "pane.advertising"}});
    EXPECT_EQ(ui.state().selectedThreadId, draft.id);
    EXPECT_TRUE(removedDrafts.empty());

    send({{"t", "key"}, {"cmd", "pane.archive"}});
    EXPECT_EQ(removedDrafts, std::vector<std::string>{"d1"});
    EXPECT_EQ(ui.state().selectedThreadId, "t0");
    EXPECT_EQ(toasts.toasts().back().message, "Concept verwijderd");
    EXPECT_TRUE(undo.entries().empty()) << "nothing to undo";
    for (const char* action : {"archive ", "trash ", "spam ", "spam-newsletter "})
        EXPECT_EQ(callsOf(action + draft.id), 0) << action;
}

// A thread id the provider does not know is fetched once however much time passes, and fetched
// again only when it is selected anew.
TEST_F(ReadingPaneTest, AThreadThatCannotBeLoadedLeavesThePaneEmptyAndIsNotAskedForAgain) {
    select("weg");
    advance(500);
    EXPECT_EQ(callsOf("thread weg"), 1) << "a failed fetch is not retried on every change";
    EXPECT_NE(frame::renderHtml(pane).find("Selecteer een mail uit de lijst."), std::string::npos);
    select("t0");
    select("weg");
    EXPECT_EQ(callsOf("thread weg"), 2) << "selecting it again asks again";
}

// Pinning toggles the inbox store's pin, and the button label and the toast follow the state.
TEST_F(ReadingPaneTest, PinTogglesWithItsNotice) {
    select("t0");
    send({{"t", "click"}, {"cmd", "pane.pin"}});
    EXPECT_TRUE(inboxStore.state().isPinned("t0"));
    EXPECT_EQ(toasts.toasts().back().message, "Vastgepind bovenaan inbox");
    EXPECT_NE(frame::renderHtml(pane).find(">Unpin<"), std::string::npos);
    send({{"t", "click"}, {"cmd", "pane.pin"}});
    EXPECT_FALSE(inboxStore.state().isPinned("t0"));
    EXPECT_EQ(toasts.toasts().back().message, "Niet meer vastgepind");
}

// The inbox offers Reclame and the spam view offers Afmelden. The trash view offers no spam group,
// and a spam command sent there makes no call.
TEST_F(ReadingPaneTest, TheSpamGroupIsLeftOutWhereNothingComesFromASender) {
    select("t0");
    EXPECT_NE(frame::renderHtml(pane).find(">Reclame<"), std::string::npos);
    ui.setActiveView(frame::ViewName::Spam);
    select("t0");
    EXPECT_NE(frame::renderHtml(pane).find(">Afmelden<"), std::string::npos);
    ui.setActiveView(frame::ViewName::Trash);
    select("t0");
    EXPECT_EQ(frame::renderHtml(pane).find(">Spam<"), std::string::npos);
    send({{"t", "click"}, {"cmd", "pane.spam"}});
    EXPECT_EQ(callsOf("spam t0"), 0);
}

// Of 60 mails only the newest, index 59, is open, with one body frame. The next-message key opens
// the oldest collapsed mail, 0, and prev-message the newest collapsed one, 58, for three frames.
// Collapsing 58 leaves two. A new thread starts with none until its mails load.
TEST_F(ReadingPaneTest, ALongThreadBuildsFramesOnlyForOpenMailsAndTheKeysOpenTheOuterOnes) {
    giveMails(0, 60);
    select("t0");
    ASSERT_EQ(pane.expanded().mailCount(), 60u);
    EXPECT_EQ(pane.bodyViewCount(), 1u);
    EXPECT_TRUE(pane.expanded().isOpen(59));
    const auto html = frame::renderHtml(pane);
    EXPECT_NE(html.find("1 van 60 uitgeklapt"), std::string::npos);

    send({{"t", "key"}, {"cmd", "mail.next-message"}});
    EXPECT_TRUE(pane.expanded().isOpen(0));
    send({{"t", "key"}, {"cmd", "mail.prev-message"}});
    EXPECT_TRUE(pane.expanded().isOpen(58));
    EXPECT_EQ(pane.bodyViewCount(), 3u);

    send({{"t", "click"}, {"cmd", "pane.toggle-mail"}, {"arg", "58"}});
    EXPECT_FALSE(pane.expanded().isOpen(58));
    EXPECT_EQ(pane.bodyViewCount(), 2u) << "a collapsed mail gives its frame up";

    select("t1");
    EXPECT_EQ(pane.bodyViewCount(), 0u) << "the new thread's mails are not loaded yet";
}

TEST_F(ReadingPaneTest, TextOnlyAndWhiteSpaceHtmlShowTheTextWithItsLineBreaks) {
    // HTML of only white space counts as no HTML. No body frame is built and the text is shown in
    // a pre block with its line break kept.
    giveMails(0, 1, "   \n ");
    fake->mails[mailId("t0", 0)].bodyText = "regel een\nregel twee";
    cache.invalidateListsAndThreads();
    advance(20);
    select("t0");
    EXPECT_EQ(pane.bodyViewCount(), 0u);
    EXPECT_NE(frame::renderHtml(pane).find("<pre class=\"mail-text\">regel een\nregel twee</pre>"),
              std::string::npos);
}

// With the theme set to System the bodies are dark here. The pane's own scheme switch turns them
// light, and choosing the Dark theme afterwards makes them dark again.
TEST_F(ReadingPaneTest, TheDarkFlagFollowsTheSystemWhenTheThemeSaysSystem) {
    giveMails(0, 1);
    settings.setAppearance({.theme = frame::Theme::System});
    select("t0");
    EXPECT_TRUE(pane.darkBodies());
    send({{"t", "change"}, {"cmd", "pane.colour-scheme"}, {"arg", "light"}});
    EXPECT_FALSE(pane.darkBodies());
    EXPECT_NE(frame::renderHtml(pane).find("data-scheme=\"light\""), std::string::npos);
    settings.setAppearance({.theme = frame::Theme::Dark});
    advance(1);
    EXPECT_TRUE(pane.darkBodies());
}

// Selecting t0 twice and invalidating the cache run the check for t0 once. Clearing the selection
// runs none, so only t0 and t1 are recorded.
TEST_F(ReadingPaneTest, TheReplyCheckRunsOnceForEachSelectedThread) {
    std::vector<std::string> checked;
    pane.setReplyCheck([&](const std::string& id) { checked.push_back(id); });
    select("t0");
    select("t0");
    cache.invalidateListsAndThreads();
    advance(60);
    select("t1");
    ui.selectThread(std::nullopt);
    advance(1);
    EXPECT_EQ(checked, (std::vector<std::string>{"t0", "t1"}));
}

} // namespace
} // namespace parvel::reading::ui
