// The process's outgoing mail on its own: the restart gate it holds while sends wait, the
// notices that wait for a run to show them, and the single restore of a process.
#include "app/outgoing_mail.hpp"

#include "core/manual_scheduler.hpp"
#include "core/sqlite_key_value_store.hpp"
#include "tests/core/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parvel::app {
namespace {

using namespace std::chrono_literals;

mail::OutgoingMessage messageTo(std::string subject) {
    mail::OutgoingMessage message;
    message.to = {{"bas@klant.nl", std::nullopt}};
    message.subject = std::move(subject);
    message.bodyText = "Hoi Bas";
    return message;
}

TEST(PendingSendsReason, NamesHowManyMailsWait) {
    const std::vector<std::pair<std::size_t, std::optional<std::string>>> cases{
        {0, std::nullopt},
        {1, "1 mail wacht nog op verzenden"},
        {3, "3 mails wachten nog op verzenden"},
    };
    for (const auto& [waiting, reason] : cases)
        EXPECT_EQ(pendingSendsReason(waiting), reason) << waiting;
}

// Nothing listens at the stand-in's address: every send that fires fails.
class OutgoingMailTest : public ::testing::Test {
protected:
    std::unique_ptr<OutgoingMail> open() {
        return std::make_unique<OutgoingMail>(clock, profile, storage, provider, gate);
    }

    testsupport::TemporaryFolder folder;
    core::Profile profile = core::Profile::open(folder.path());
    core::ManualScheduler clock;
    core::HttpClient http{clock};
    core::SqliteKeyValueStore storage{profile};
    mail::BackendMailProvider provider{http, storage, "http://127.0.0.1:9", clock};
    RestartGate gate;
};

TEST_F(OutgoingMailTest, TheRestartWaitsWhileASendWaitsAndGoesOnceItIsUndone) {
    auto outgoing = open();
    EXPECT_EQ(gate.reasonToWait(), std::nullopt);
    const auto first = outgoing->sendQueue().enqueue(messageTo("Offerte"), 5000ms);
    EXPECT_EQ(gate.reasonToWait(), "1 mail wacht nog op verzenden");
    const auto later = outgoing->sendQueue().enqueue(messageTo("Morgen"), 3600000ms);
    EXPECT_EQ(gate.reasonToWait(), "2 mails wachten nog op verzenden");
    EXPECT_TRUE(outgoing->sendQueue().cancel(first));
    EXPECT_TRUE(outgoing->sendQueue().cancel(later));
    EXPECT_EQ(gate.reasonToWait(), std::nullopt);
    // Gone with the process's outgoing mail: the gate no longer asks it.
    outgoing->sendQueue().enqueue(messageTo("Weg"), 5000ms);
    outgoing.reset();
    EXPECT_EQ(gate.reasonToWait(), std::nullopt);
}

TEST_F(OutgoingMailTest, AnOverdueSendBecomesADraftOnceAndItsNoticeWaitsForAListener) {
    std::string id;
    {
        auto before = open();
        id = before->sendQueue().enqueue(messageTo("Offerte"), 5000ms);
    }
    clock.advance(60000ms); // closed while its moment passed
    auto outgoing = open();
    const auto restored = outgoing->restoreOnce();
    EXPECT_EQ(restored.keptAsDrafts, 1);
    EXPECT_EQ(outgoing->restoreOnce().keptAsDrafts, 0) << "a second restore does nothing";
    EXPECT_TRUE(outgoing->restored());
    ASSERT_TRUE(outgoing->drafts().get(id));
    EXPECT_EQ(outgoing->drafts().get(id)->subject, "Offerte");
    EXPECT_TRUE(outgoing->localDrafts().draftThread(id));

    std::vector<std::string> told;
    auto listening = outgoing->onNotice([&](const std::string& n) { told.push_back(n); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("\"Offerte\" is niet verzonden"), std::string::npos) << told[0];
    // Handed over once: the next listener does not get it again.
    std::vector<std::string> again;
    auto second = outgoing->onNotice([&](const std::string& n) { again.push_back(n); });
    EXPECT_TRUE(again.empty());
}

TEST_F(OutgoingMailTest, ARestoredSendThatFailsIsKeptAsADraftWithANotice) {
    std::string id;
    {
        auto before = open();
        id = before->sendQueue().enqueue(messageTo("Offerte"), 5000ms);
    }
    auto outgoing = open();
    std::vector<std::string> told;
    std::vector<std::string> otherTab;
    int draftChanges = 0;
    // Two runs of the profile (two tabs) listen: the notice is shown once, by the newest.
    auto older = outgoing->onNotice([&](const std::string& n) { otherTab.push_back(n); });
    auto listening = outgoing->onNotice([&](const std::string& n) { told.push_back(n); });
    auto changes = outgoing->onDraftsChanged([&] { ++draftChanges; });
    EXPECT_EQ(outgoing->restoreOnce().armed, 1);
    EXPECT_EQ(gate.reasonToWait(), "1 mail wacht nog op verzenden");
    clock.advance(5000ms);
    // No mailbox is set up: the provider refuses it, and nobody of the earlier run listens.
    clock.runUntilIdle();
    EXPECT_EQ(gate.reasonToWait(), std::nullopt);
    ASSERT_TRUE(outgoing->drafts().get(id));
    EXPECT_GE(draftChanges, 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("mislukt"), std::string::npos) << told[0];
    EXPECT_TRUE(otherTab.empty());
}

} // namespace
} // namespace parvel::app
