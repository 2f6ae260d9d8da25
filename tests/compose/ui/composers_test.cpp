// The composers on the engine in virtual time, driven as the page drives them: the window keeps
// a draft while typing and on closing, an undone send comes back in the window, and the reply
// dock keeps a folded reply as a draft that "Bewerk concept" opens again.
#include "compose/ui/composers.hpp"
#include "core/key_value_store.hpp"
#include "core/local_database.hpp"
#include "frame/engine/engine.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/frame/recording_host_services.hpp"
#include "tests/mail/cache_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace parvel::compose::ui {
namespace {

using namespace std::chrono_literals;

// The accounts, clock, ui, toasts and cache it uses come from CacheFixture; the constructor adds
// an account, gives it provider connection "c1", puts the composer window on the dialog key layer
// and the reply dock in the page, then settles the first render.
class ComposersTest : public mail::testing::CacheFixture {
protected:
    ComposersTest() {
        const auto account = accounts.addAccount("mila@example.nl", "Mila");
        mail::AccountPatch linked;
        linked.providerConnectionId = std::string("c1");
        accounts.updateAccount(account.id, linked);
        engine.setScreen([this](frame::RegionWriter& out) {
            out.view("composer", composers.modal(), frame::KeyLayer::Dialog);
            out.view("dock", composers.inlineComposer());
        });
        settle();
    }
    // Each message is serialised and passed through decodeClientMessage, as a client message would
    // be, and the engine is settled afterwards.
    void event(const nlohmann::json& message) {
        engine.receive(frame::decodeClientMessage(message.dump()));
        settle();
    }
    // Every input carries a fresh sequence number, starting at 1 for the first in a test.
    void type(const std::string& bind, const std::string& value) {
        event({{"t", "input"}, {"cmd", bind}, {"seq", ++seq}, {"value", value}});
    }
    void click(const std::string& cmd, const std::string& arg = "") {
        event({{"t", "click"}, {"cmd", cmd}, {"arg", arg}});
    }
    // Clearing the initial content first makes the window open blank.
    void openModal() {
        ui.setComposerInitial(std::nullopt);
        ui.openComposer();
        settle();
    }
    // Runs the undo of the first toast whose message starts with the prefix and settles; with no
    // match the test fails.
    void runToastAction(std::string_view prefix) {
        for (const auto& t : toasts.toasts())
            if (t.message.starts_with(prefix)) {
                toasts.runUndo(t.id);
                settle();
                return;
            }
        FAIL() << "no toast " << prefix;
    }

    testsupport::TemporaryFolder folder;
    frame::testing::RecordingHostServices host;
    frame::Engine engine{clock, host, [](std::string) {}, frame::Address::parse("/")};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    core::LocalDatabase outbox{folder / "outbox.sqlite3"};
    std::vector<mail::OutgoingMessage> delivered;
    // deliver records the message and finishes without any virtual delay, so a message is
    // delivered as soon as the queue sends it.
    PendingSendQueue queue{clock,
                           &outbox,
                           [this](std::string, mail::OutgoingMessage m, mail::SendOptions) {
                               return deliver(this, std::move(m));
                           },
                           {}};
    core::MemoryKeyValueStore kv;
    DraftAttachmentStore attachments{folder / "att.sqlite3"};
    DraftRepo drafts{&kv, &attachments};
    int seq = 0;
    // Declared after every collaborator it is handed, since members are built in declaration
    // order.
    Composers composers{
        {engine, ui, settings, toasts, accounts, cache, queue, drafts, &attachments}, {}};

    static core::Task<mail::Mail> deliver(ComposersTest* self, mail::OutgoingMessage m) {
        self->delivered.push_back(std::move(m));
        co_return mail::Mail{};
    }
};

TEST_F(ComposersTest, TheWindowKeepsADraftWhileTypingAndRemovesItWhenEverythingIsCleared) {
    openModal();
    ASSERT_TRUE(composers.modal().isOpen());
    type("compose.subject", "Plan");
    type("compose.body", "Eerste versie");
    EXPECT_EQ(composers.modal().saveState(), SaveState::Unsaved);
    EXPECT_TRUE(drafts.list().empty()) << "not on every keystroke";
    // Advancing exactly kAutosaveDelay is enough for the first save; before that, typing leaves
    // the list empty.
    advance(kAutosaveDelay.count());
    ASSERT_EQ(drafts.list().size(), 1u);
    EXPECT_EQ(drafts.list()[0].bodyText, "Eerste versie");
    EXPECT_EQ(composers.modal().saveState(), SaveState::Saved);
    EXPECT_NE(frame::renderHtml(composers.modal()).find("Opgeslagen"), std::string::npos);

    // Emptying the subject and leaving only spaces in the body makes the window count as empty, so
    // closing deletes the saved draft and shows no toast.
    type("compose.subject", "");
    type("compose.body", "  ");
    click("compose.close");
    EXPECT_TRUE(drafts.list().empty()) << "an emptied window leaves nothing behind";
    EXPECT_TRUE(toastTexts().empty());
}

TEST_F(ComposersTest, ClosingWithOnlyASubjectSavesADraftWithAnEmptyBody) {
    openModal();
    type("compose.subject", "Alleen onderwerp");
    click("compose.close");
    EXPECT_FALSE(composers.modal().isOpen());
    ASSERT_EQ(drafts.list().size(), 1u);
    EXPECT_EQ(drafts.list()[0].subject, "Alleen onderwerp");
    EXPECT_EQ(drafts.list()[0].bodyText, "");
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Opgeslagen in Concepten"});
}

TEST_F(ComposersTest, AnUndoneSendReopensTheWindowOnItsDraftWithTheFile) {
    openModal();
    // The mixed-case address is delivered lowercased, as the check on delivered shows.
    type("compose.to", "Bas@Klant.nl");
    type("compose.subject", "Offerte");
    type("compose.body", "Zie bijlage");
    click("compose.attach",
          R"({"name":"a.txt","type":"text/plain","dataUrl":"data:text/plain;base64,aGk="})");
    ASSERT_EQ(composers.modal().attachments().size(), 1u);
    click("compose.send");
    EXPECT_FALSE(composers.modal().isOpen());
    EXPECT_TRUE(drafts.list().empty()) << "the send holds the message now";
    // 4000 ms is inside the 5 s undo window, so the toast action still cancels.
    advance(4000);
    runToastAction("Mail wordt verzonden over 5s");
    advance(10000);
    EXPECT_TRUE(delivered.empty());
    ASSERT_TRUE(composers.modal().isOpen());
    const auto html = frame::renderHtml(composers.modal());
    EXPECT_NE(html.find(">Zie bijlage</textarea>"), std::string::npos) << html;
    EXPECT_NE(html.find("a.txt"), std::string::npos);
    click("compose.send");
    // The second send waits the same 5 s delay; deliver adds no time, so one message with its file
    // arrives and no draft remains.
    advance(5000);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].to, (std::vector<mail::Participant>{{"bas@klant.nl", std::nullopt}}));
    EXPECT_EQ(delivered[0].attachments.size(), 1u);
    EXPECT_TRUE(drafts.list().empty());
}

TEST_F(ComposersTest, TheReplyDockKeepsAFoldedReplyAsADraftAndOpensItAgain) {
    mail::Thread thread;
    thread.id = "thr-1";
    thread.subject = "Planning";
    mail::Mail m;
    m.id = "m-1";
    m.threadId = thread.id;
    m.from = {"bas@klant.nl", "Bas"};
    m.to = {{"mila@example.nl", "Mila"}};
    m.subject = "Planning";
    m.receivedAt = "2026-12-01T10:00:00Z";
    // The dock shows a thread with one message from Bas; opening a reply also sets the UI state's
    // inlineComposeOpen flag.
    composers.inlineComposer().showThread(thread, {m});
    click("inline.reply");
    ASSERT_TRUE(composers.inlineComposer().isOpen());
    EXPECT_TRUE(ui.state().inlineComposeOpen);
    type("inline.body", "Prima");
    // Showing no thread folds the open reply into a draft linked to mail "m-1" with subject "Re:
    // Planning".
    composers.inlineComposer().showThread(std::nullopt, {}); // another thread
    EXPECT_FALSE(composers.inlineComposer().isOpen());
    ASSERT_EQ(drafts.list().size(), 1u);
    EXPECT_EQ(drafts.list()[0].inReplyToMailId, "m-1");
    EXPECT_EQ(drafts.list()[0].subject, "Re: Planning");

    composers.inlineComposer().showThread(thread, {m});
    EXPECT_NE(frame::renderHtml(composers.inlineComposer()).find("Bewerk concept"),
              std::string::npos);
    // The dock offers "Bewerk concept" for the stored draft; editDraft restores its body, and
    // cancel then deletes the draft rather than keeping it.
    click("inline.editDraft");
    ASSERT_TRUE(composers.inlineComposer().isOpen());
    EXPECT_EQ(composers.inlineComposer().body(), "Prima");
    click("inline.cancel");
    EXPECT_TRUE(drafts.list().empty()) << "Annuleer discards";
}

} // namespace
} // namespace parvel::compose::ui
