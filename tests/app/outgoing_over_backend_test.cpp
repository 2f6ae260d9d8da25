// Sends that wait, through whole processes against the stand-in backend over loopback: the
// services and a run on a real profile, closed and started again on the same profile.
#include "app/app_services.hpp"
#include "app/parvel_interface.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/account_store.hpp"
#include "session/session_token.hpp"
#include "tests/backend/backend_fixture.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/frame/patch_mirror.hpp"
#include "tests/frame/recording_host_services.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parvel::app {
namespace {

using namespace std::chrono_literals;

// The message each test queues; the cut-off test builds the same fields by hand for its direct
// send.
mail::OutgoingMessage offerte() {
    mail::OutgoingMessage message;
    message.to = {{"bas@klant.nl", "Bas"}};
    message.subject = "Offerte";
    message.bodyText = "Hoi Bas, zie de offerte.";
    message.bodyHtml = "<p>Hoi Bas, zie de offerte.</p>";
    return message;
}

// One process of the app: its services and one run of the interface, signed in.
struct Process {
    // services is declared before run, so the run is destroyed first even without close.
    std::unique_ptr<AppServices> services;
    frame::testing::RecordingHostServices host{frame::Surface::Browser};
    frame::testing::PatchMirror mirror;
    std::string shown; // the markup of every region the run sent to its page
    std::unique_ptr<frame::InterfaceRun> run;

    // The user's token is written into the profile's storage before the run starts, so the run
    // opens signed in at the inbox view.
    Process(core::ManualScheduler& clock, const std::filesystem::path& profile,
            const std::string& backend, const std::string& token) {
        services = std::make_unique<AppServices>(clock, core::Profile::open(profile),
                                                 AppServicesOptions{backend, false});
        session::SessionToken(services->storage()).write(token);
        run = startParvelInterface({clock, host, [this](std::string patch) { keepRegions(patch); },
                                    frame::Address::parse("/?view=inbox")},
                                   *services);
    }
    void keepRegions(const std::string& patch) {
        // Each patch updates the mirror and appends every region's html to shown, so assertions
        // can search everything ever displayed, including toasts that have since gone away.
        auto message = nlohmann::json::parse(patch);
        mirror.apply(message);
        for (const auto& region : message.value("regions", nlohmann::json::array()))
            shown += region.value("html", "");
    }
    // A restart: the run and then the services end, and what they started stops.
    void close(core::ManualScheduler& clock) {
        run.reset();
        services.reset();
        // Lets the timers and tasks left by the shutdown run out before another process opens the
        // same profile.
        clock.runUntilIdle();
    }
};

class OutgoingOverBackendTest : public ::testing::Test {
protected:
    // Clears the test backend's record of sent mail, so each test counts only its own sends.
    OutgoingOverBackendTest() { api.control("DELETE", "/sent"); }

    std::unique_ptr<Process> start() {
        auto process =
            std::make_unique<Process>(clock, folder.path(), server.baseUrl(), user.token);
        // Signed in with a mailbox, the run restores the queue; a run that never does fails
        // below instead of waiting for ever.
        const auto deadline = clock.now() + core::Millis{60000};
        // A no-op timer at the deadline gives the virtual clock a point to advance to, so the
        // deadline check can become true even when nothing else is scheduled.
        core::ScopedTimer stop = clock.after(core::Millis{60000}, [] {});
        drive(*process,
              [&] { return process->services->outgoing().restored() || clock.now() >= deadline; });
        return process;
    }
    void drive(Process& process, const std::function<bool()>& done) {
        testsupport::driveVirtualLoop(clock, process.services->http(), done);
    }
    // Runs `span` of virtual time on; a late second send would show up in it.
    void driveFor(Process& process, core::Millis span) {
        // The same no-op timer trick as in start, so the loop reaches end even when it has nothing
        // else to do.
        const auto end = clock.now() + span;
        core::ScopedTimer stop = clock.after(span, [] {});
        drive(process, [&] { return clock.now() >= end; });
    }

    // Member order matters: api needs the server's address, user is registered through api, and
    // connection links a mailbox to that user.
    testing::BackendServerThread server;
    testing::BackendApi api{server.baseUrl()};
    core::ManualScheduler clock;
    testsupport::TemporaryFolder folder;
    testing::TestUser user = api.registerUser("mila@voorbeeld.nl");
    // One linked Gmail mailbox, so every started run is signed in with a mailbox and restores the
    // queue.
    std::string connection = api.linkMailbox(user, "gmail", 1, "mila@werk.nl");
};

TEST_F(OutgoingOverBackendTest, ASendInItsUndoDelayArrivesOnceAfterARestart) {
    std::string id;
    {
        auto first = start();
        ASSERT_TRUE(first->services->outgoing().restored()) << "signed in with a mailbox";
        // A 5 second undo delay, with the process closed below before it ends.
        id = first->services->outgoing().sendQueue().enqueue(offerte(), 5000ms);
        EXPECT_EQ(first->services->restartGate().reasonToWait(), "1 mail wacht nog op verzenden");
        first->close(clock); // inside the undo delay
    }
    // Nothing reached the backend before the restart.
    EXPECT_EQ(api.control("GET", "/sent").size(), 0u);

    auto second = start();
    auto& queue = second->services->outgoing().sendQueue();
    EXPECT_EQ(queue.size(), 1u) << "re-armed for the rest of its delay";
    // Drives until the restored entry leaves the queue, then 30 more virtual seconds in which a
    // duplicate would be recorded.
    drive(*second, [&] { return queue.size() == 0; });
    driveFor(*second, 30000ms);

    const auto sent = api.control("GET", "/sent");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the queue entry's id as its idempotency key and leaves from the linked
    // connection.
    EXPECT_EQ(sent[0]["idempotencyKey"], id);
    EXPECT_EQ(sent[0]["query"], "provider=gmail&connectionId=" + connection);
    EXPECT_EQ(sent[0]["body"]["subject"], "Offerte");
    // A delivered send leaves no draft behind, and the restart gate no longer holds.
    EXPECT_TRUE(second->services->outgoing().drafts().list().empty());
    EXPECT_EQ(second->services->restartGate().reasonToWait(), std::nullopt);
    second->close(clock);

    // A third start finds nothing left to send.
    auto third = start();
    // The delivered entry is not kept in the stored queue, so a later start has nothing to
    // restore.
    EXPECT_EQ(third->services->outgoing().sendQueue().size(), 0u);
    driveFor(*third, 30000ms);
    EXPECT_EQ(api.control("GET", "/sent").size(), 1u);
    third->close(clock);
}

TEST_F(OutgoingOverBackendTest, ASendCutOffOnItsWayGoesAgainUnderItsKeyAndArrivesOnce) {
    std::string id;
    {
        auto first = start();
        id = first->services->outgoing().sendQueue().enqueue(offerte(), 5000ms);
        // The timer fires and the request starts, but the process dies before any answer.
        clock.advance(5000ms);
        clock.runUntilIdle();
        // It did reach the stand-in; only the answer was lost.
        const auto body = nlohmann::json{{"to", {{{"email", "bas@klant.nl"}, {"name", "Bas"}}}},
                                         {"cc", nlohmann::json::array()},
                                         {"bcc", nlohmann::json::array()},
                                         {"subject", "Offerte"},
                                         {"bodyHtml", "<p>Hoi Bas, zie de offerte.</p>"},
                                         {"bodyText", "Hoi Bas, zie de offerte."},
                                         {"inReplyToMailId", nullptr},
                                         {"forwardSourceMailId", nullptr},
                                         {"mode", "now"},
                                         {"scheduledAt", nullptr},
                                         {"attachments", nlohmann::json::array()}};
        // Posts the same body with the entry's key straight to the backend, so one send under that
        // key is already recorded; the retry after the restart must not add a second.
        const auto reached =
            api.call("POST", "/mail/send?provider=gmail&connectionId=" + connection, user.token,
                     body.dump(), {"Idempotency-Key: " + id});
        ASSERT_EQ(reached.status, 200) << reached.body;
        first->close(clock);
    }
    clock.advance(10min); // long closed: an entry on its way is sent again, never drafted

    auto second = start();
    auto& queue = second->services->outgoing().sendQueue();
    drive(*second, [&] { return queue.size() == 0; });
    driveFor(*second, 30000ms);
    const auto sent = api.control("GET", "/sent");
    // Exactly one record: the send repeated under the same key was not counted again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["idempotencyKey"], id);
    // A send that was on its way is retried, never turned into a draft, even though its moment
    // passed long ago.
    EXPECT_TRUE(second->services->outgoing().drafts().list().empty());
    second->close(clock);
}

TEST_F(OutgoingOverBackendTest, ASendWhoseMomentPassedWhileClosedIsADraftWithAToast) {
    std::string id;
    {
        auto first = start();
        id = first->services->outgoing().sendQueue().enqueue(offerte(), 5000ms);
        first->close(clock);
    }
    // Ten virtual minutes pass while closed, far beyond the 5 second delay.
    clock.advance(10min);

    auto second = start();
    driveFor(*second, 30000ms);
    // A send whose moment passed while closed is not sent late, but kept as a draft under the same
    // id.
    EXPECT_EQ(api.control("GET", "/sent").size(), 0u) << "not sent later than promised";
    const auto draft = second->services->outgoing().drafts().get(id);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->subject, "Offerte");
    // The toast gives the reason: the app was closed at the moment of sending.
    const std::string toast = "<span class=\"toast-message\">Je mail \"Offerte\" is niet "
                              "verzonden: Parvel was gesloten op het moment van verzenden.";
    EXPECT_NE(second->shown.find(toast), std::string::npos) << "the notice is shown as a toast";
    second->close(clock);
}

// Two mailboxes of one user; the queued send was written in the second, which is not active.
class OutgoingFromTwoMailboxesTest : public OutgoingOverBackendTest {
protected:
    // A second Gmail mailbox for the same user; accountOf asserts that its account is not the
    // active one.
    std::string second = api.linkMailbox(user, "gmail", 1, "mila@prive.nl");

    // The account the run made for a connection, read from the profile's account store.
    std::string accountOf(Process& process, const std::string& connectionId) {
        // A second store over the same profile storage, used only to read which account id the run
        // assigned to this connection.
        mail::AccountStore accounts(&process.services->storage(), clock);
        for (const auto& account : accounts.state().accounts)
            if (account.providerConnectionId == connectionId) {
                EXPECT_NE(account.id, accounts.state().activeAccountId) << "not the active one";
                return account.id;
            }
        ADD_FAILURE() << "no account for " << connectionId;
        return {};
    }
};

TEST_F(OutgoingFromTwoMailboxesTest, ARestoredSendLeavesFromItsOwnMailboxNotTheActiveOne) {
    {
        auto first = start();
        const auto account = accountOf(*first, second);
        // The last argument ties the send to that account; the empty arguments keep their
        // defaults.
        first->services->outgoing().sendQueue().enqueue(offerte(), 5000ms, {}, {}, account);
        first->close(clock);
    }
    auto again = start();
    auto& queue = again->services->outgoing().sendQueue();
    drive(*again, [&] { return queue.size() == 0; });
    const auto sent = api.control("GET", "/sent");
    ASSERT_EQ(sent.size(), 1u);
    // The restored send leaves from its own connection, even though another account is active.
    EXPECT_EQ(sent[0]["query"], "provider=gmail&connectionId=" + second);
    again->close(clock);
}

TEST_F(OutgoingFromTwoMailboxesTest, ASendWhoseMailboxWasUnlinkedIsKeptAsADraftWithANotice) {
    std::string id;
    {
        auto first = start();
        const auto account = accountOf(*first, second);
        id = first->services->outgoing().sendQueue().enqueue(offerte(), 5000ms, {}, {}, account);
        first->close(clock);
    }
    // The mailbox is unlinked between the two runs, so the restored send has nowhere to go.
    ASSERT_EQ(api.call("DELETE", "/auth/connections/by-id/" + second, user.token).status, 200);

    auto again = start();
    auto& queue = again->services->outgoing().sendQueue();
    drive(*again, [&] { return queue.size() == 0; });
    driveFor(*again, 10000ms);
    // The send does not fall back to the other, still-linked mailbox.
    EXPECT_EQ(api.control("GET", "/sent").size(), 0u) << "never from the other mailbox";
    const auto draft = again->services->outgoing().drafts().get(id);
    ASSERT_TRUE(draft) << "nothing is lost";
    EXPECT_EQ(draft->subject, "Offerte");
    // The draft comes with a notice saying the mailbox is no longer linked.
    EXPECT_NE(again->shown.find("Je mail \"Offerte\" is niet verzonden: de mailbox waaruit hij "
                                "zou gaan is niet meer gekoppeld."),
              std::string::npos);
    again->close(clock);
}

} // namespace
} // namespace parvel::app
