// The guest mailbox: seed, folders, actions with their events, and latency in virtual time.
#include "mail/demo_mail_provider.hpp"

#include "core/block_on.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/demo_seed.hpp"
#include "mail/provider_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

namespace parvel::mail {
namespace {

using core::Millis;

// A demo provider on a manual clock. Each change event's type name is appended to events in order.
class DemoMailProviderTest : public ::testing::Test {
protected:
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(clock, std::move(task));
    }
    void run(core::Task<void> task) { core::blockOn(clock, std::move(task)); }

    // Fetches one folder's threads, optionally only those active since the given ISO time, capped
    // at limit.
    std::vector<Thread> folder(const std::string& key, std::optional<std::string> since = {},
                               int limit = kDefaultThreadLimit) {
        return run(demo.fetchThreads(key, std::move(since), limit, {}));
    }
    // A set, so tests compare folder membership and ignore order.
    std::set<std::string> idsIn(const std::string& key) {
        std::set<std::string> ids;
        for (const auto& t : folder(key))
            ids.insert(t.id);
        return ids;
    }

    core::ManualScheduler clock;
    DemoMailProvider demo{clock};
    std::vector<std::string> events;
    // Declared after events because the callback writes into it. The subscription stays live
    // unless a test calls stop.
    Unsubscribe stop = demo.subscribeToChanges(
        [this](const MailChangeEvent& e) { events.push_back(mailChangeTypeName(e)); });
};

TEST_F(DemoMailProviderTest, SeedFillsTheFolders) {
    const auto seed = demoSeedMails(clock.now());
    // 36 mails in 34 threads, because thr-001 and thr-011 each hold a second mail from the owner.
    ASSERT_EQ(seed.size(), 36u);
    std::set<std::string> threadIds;
    std::map<MailStatus, int> statuses;
    for (const auto& m : seed) {
        threadIds.insert(m.threadId);
        ++statuses[m.status];
        EXPECT_EQ(m.to.size(), 1u);
        EXPECT_EQ(m.accountId, "acc-default");
    }
    EXPECT_EQ(threadIds.size(), 34u);
    // 26 read, 9 unread and 1 spam add up to all 36 mails.
    EXPECT_EQ(statuses[MailStatus::Read], 26);
    EXPECT_EQ(statuses[MailStatus::Unread], 9);
    EXPECT_EQ(statuses[MailStatus::Spam], 1);

    const auto inbox = folder("inbox");
    // All 34 threads except the spam thread. thr-001 and thr-011 are also listed in sent.
    EXPECT_EQ(inbox.size(), 33u);
    EXPECT_TRUE(std::is_sorted(inbox.begin(), inbox.end(), [](const Thread& a, const Thread& b) {
        return a.lastActiveAt > b.lastActiveAt;
    }));
    EXPECT_EQ(inbox.front().id, "thr-029"); // 15 minutes ago
    EXPECT_EQ(idsIn("sent"), (std::set<std::string>{"thr-001", "thr-011"}));
    EXPECT_EQ(idsIn("spam"), std::set<std::string>{"thr-spam-001"});
    EXPECT_TRUE(folder("drafts").empty());
    EXPECT_TRUE(folder("archive").empty());
    EXPECT_TRUE(folder("trash").empty());
    EXPECT_TRUE(folder("inbox_nested").empty());

    // The owner's answer is the latest mail of thr-001; its title is the first mail's.
    const auto first = run(demo.fetchThread(core::ThreadId("thr-001")));
    // The mails are in arrival order. The latest status is Read because m-027, the later mail, is
    // Read, even though m-001 is Unread.
    EXPECT_EQ(first.mailIds, (std::vector<std::string>{"m-001", "m-027"}));
    EXPECT_EQ(first.latestStatus, MailStatus::Read);
    // thr-011 keeps the subject of its first mail, m-011.
    EXPECT_EQ(run(demo.fetchThread(core::ThreadId("thr-011"))).subject, "Voorstel partnerschap");
    EXPECT_EQ(run(demo.fetchMail(core::MailId("m-001"))).bodyHtml.substr(0, 3), "<p>");
}

// Every seed mail, row by row: its thread, when it arrived, its status and labels, and who sent
// it. Lists, counts and smart views are built on exactly these rows.
TEST(DemoSeed, EveryMailAsTheTableGivesIt) {
    using enum MailStatus;
    // One row per seed mail, in the exact order demoSeedMails returns them, because the loop
    // compares by index.
    struct Row {
        const char* id;
        const char* thread;
        int minutesAgo; // -1: daysAgo at hour:minute local time
        int daysAgo;
        int hour;
        int minute;
        MailStatus status;
        std::vector<std::string> labels;
        bool fromOwner;
    };
    const Row rows[] = {
        {"m-001", "thr-001", 120, 0, 0, 0, Unread, {"klanten/bouwbedrijf-zuid"}, false},
        {"m-002", "thr-002", 240, 0, 0, 0, Unread, {"bank"}, false},
        {"m-003", "thr-003", 420, 0, 0, 0, Unread, {"investors", "vip"}, false},
        {"m-004", "thr-004", 540, 0, 0, 0, Unread, {"newsletter"}, false},
        {"m-005", "thr-005", -1, 1, 11, 30, Unread, {"juridisch/contracten"}, false},
        {"m-006", "thr-006", -1, 1, 8, 0, Read, {"bank", "automated"}, false},
        {"m-007", "thr-007", -1, 1, 14, 0, Read, {"team"}, false},
        {"m-008", "thr-008", -1, 2, 10, 0, Read, {"calendar"}, false},
        {"m-009", "thr-009", -1, 2, 7, 0, Read, {"overheid"}, false},
        {"m-010", "thr-010", -1, 3, 9, 0, Read, {"zorg"}, false},
        {"m-011", "thr-011", -1, 3, 16, 0, Read, {"klanten/klantbedrijf", "vip"}, false},
        {"m-012", "thr-011", -1, 3, 17, 0, Read, {}, true},
        {"m-013", "thr-013", -1, 4, 11, 0, Read, {"automated"}, false},
        {"m-014", "thr-014", -1, 4, 14, 0, Read, {"juridisch/aktes"}, false},
        {"m-015", "thr-015", -1, 5, 19, 30, Unread, {"privé"}, false},
        {"m-016", "thr-016", -1, 5, 12, 0, Read, {"automated"}, false},
        {"m-017", "thr-017", -1, 5, 10, 0, Read, {"klanten/klantbedrijf"}, false},
        {"m-018", "thr-018", -1, 6, 7, 0, Read, {"newsletter"}, false},
        {"m-019", "thr-019", -1, 6, 15, 0, Read, {"vip"}, false},
        {"m-020", "thr-020", -1, 7, 13, 0, Read, {"automated"}, false},
        {"m-021", "thr-021", -1, 7, 16, 0, Unread, {"vip"}, false},
        {"m-022", "thr-022", -1, 8, 8, 0, Read, {"automated"}, false},
        {"m-023", "thr-023", -1, 8, 11, 0, Read, {"team"}, false},
        {"m-024", "thr-024", -1, 9, 9, 0, Read, {"newsletter"}, false},
        {"m-025", "thr-025", -1, 10, 14, 0, Read, {"klanten/klantbedrijf"}, false},
        {"m-026", "thr-026", -1, 11, 6, 0, Read, {"bank"}, false},
        {"m-027", "thr-001", 60, 0, 0, 0, Read, {}, true},
        {"m-028", "thr-028", 40, 0, 0, 0, Unread, {"automated"}, false},
        {"m-029", "thr-029", 15, 0, 0, 0, Unread, {"klanten/klantbedrijf"}, false},
        {"m-030", "thr-030", -1, 13, 10, 0, Read, {"overheid", "automated"}, false},
        {"m-031", "thr-031", -1, 14, 9, 0, Read, {"automated"}, false},
        {"m-032", "thr-032", -1, 14, 13, 0, Read, {"klanten/klantbedrijf"}, false},
        {"m-033", "thr-033", -1, 15, 16, 0, Read, {"investors"}, false},
        {"m-034", "thr-034", -1, 15, 7, 0, Read, {"newsletter"}, false},
        {"m-035", "thr-035", -1, 16, 11, 0, Read, {"privé"}, false},
        {"m-spam-001", "thr-spam-001", 180, 0, 0, 0, Spam, {}, false},
    };
    // A fixed instant makes every expected time reproducible. For example, m-001 at 120 minutes
    // ago must be 2026-12-15T11:07:21.345Z.
    const auto now = *core::parseIsoInstant("2026-12-15T13:07:21.345Z");
    const auto seed = demoSeedMails(now);
    ASSERT_EQ(seed.size(), std::size(rows));
    const Participant owner{"jij@parvel.example", std::string("Jij")};
    for (std::size_t i = 0; i < seed.size(); ++i) {
        const auto& row = rows[i];
        const auto& m = seed[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(m.id, row.id);
        EXPECT_EQ(m.threadId, row.thread);
        EXPECT_EQ(m.accountId, "acc-default");
        // Day-based rows go through the same localDayAt the seed uses, so they hold in whatever
        // time zone the process runs.
        const auto expected = row.minutesAgo >= 0
                                  ? now - Millis{static_cast<long long>(row.minutesAgo) * 60'000}
                                  : localDayAt(now, row.daysAgo, row.hour, row.minute);
        EXPECT_EQ(m.receivedAt, core::toIsoString(expected));
        EXPECT_EQ(m.status, row.status);
        EXPECT_EQ(m.labels, row.labels);
        // Only m-012 and m-027 come from the owner, and the owner is every mail's single
        // recipient.
        EXPECT_EQ(m.from == owner, row.fromOwner);
        EXPECT_FALSE(m.from.email.empty());
        EXPECT_FALSE(m.subject.empty());
        EXPECT_EQ(m.to, std::vector<Participant>{owner});
        EXPECT_TRUE(m.cc.empty());
        EXPECT_TRUE(m.bcc.empty());
        EXPECT_TRUE(m.attachments.empty());
        EXPECT_FALSE(m.aiSummary);
        EXPECT_FALSE(m.reminderId);
        EXPECT_TRUE(m.readReceipts.empty());
        EXPECT_EQ(m.syncStatus, "synced");
        // One paragraph, line breaks as <br/>.
        std::string html = "<p>";
        for (char c : m.bodyText)
            html += c == '\n' ? std::string("<br/>") : std::string(1, c);
        EXPECT_EQ(m.bodyHtml, html + "</p>");
    }
    // The prize scam comes from a domain that can never exist.
    EXPECT_TRUE(seed.back().from.email.ends_with(".invalid"));
}

TEST_F(DemoMailProviderTest, SinceAndLimit) {
    EXPECT_EQ(folder("inbox", {}, 5).size(), 5u);
    // A limit of zero returns no threads at all.
    EXPECT_TRUE(folder("inbox", {}, 0).empty());
    // The cutoff is 3 × 3 600 000 = 10 800 000 ms before now.
    const auto cutoff = core::toIsoString(clock.now() - Millis{3 * 3600'000});
    const auto recent = folder("inbox", cutoff);
    // 15 and 40 minutes ago, and thr-001 (answered 1 hour ago); spam stays out of the inbox.
    EXPECT_EQ(recent.size(), 3u);
    for (const auto& t : recent)
        EXPECT_GE(t.lastActiveAt, cutoff);
}

TEST_F(DemoMailProviderTest, ThreadActionsMoveThreadsBetweenFolders) {
    run(demo.archive(core::ThreadId("thr-003")));
    EXPECT_EQ(idsIn("archive"), std::set<std::string>{"thr-003"});
    // Archiving moves thr-003 out of the inbox: 33 threads become 32.
    EXPECT_EQ(folder("inbox").size(), 32u);

    run(demo.spam(core::ThreadId("thr-004")));
    EXPECT_TRUE(idsIn("spam").contains("thr-004"));

    run(demo.restoreToInbox(core::ThreadId("thr-003")));
    EXPECT_TRUE(idsIn("inbox").contains("thr-003"));
    // The thread reads as Read after the archive and restore, even though its only seed mail m-003
    // is Unread.
    EXPECT_EQ(run(demo.fetchThread(core::ThreadId("thr-003"))).latestStatus, MailStatus::Read);

    const auto result = run(demo.spamNewsletter(core::ThreadId("thr-018")));
    EXPECT_EQ(result,
              (SpamNewsletterResult{true, false, false, "Demo: geen echte List-Unsubscribe"}));
    EXPECT_TRUE(idsIn("spam").contains("thr-018"));
    // The four thread actions (archive, spam, restore and spam-newsletter) each emit exactly one
    // thread-updated event.
    EXPECT_EQ(events, (std::vector<std::string>(4, "thread-updated")));
}

TEST_F(DemoMailProviderTest, TrashedThreadLeavesEveryFolderAndCanBeRestored) {
    run(demo.trash(core::ThreadId("thr-011")));
    // A trashed thread is listed in no folder, not even trash.
    for (const auto* key : {"inbox", "sent", "trash", "archive", "spam", "drafts"})
        EXPECT_FALSE(idsIn(key).contains("thr-011")) << key;
    EXPECT_THROW(run(demo.fetchThread(core::ThreadId("thr-011"))), NotFoundError);
    EXPECT_EQ(events, std::vector<std::string>{"thread-updated"});

    // Undoing a trash must work: the thread comes back with its own title.
    run(demo.restoreToInbox(core::ThreadId("thr-011")));
    const auto back = run(demo.fetchThread(core::ThreadId("thr-011")));
    EXPECT_EQ(back.subject, "Voorstel partnerschap");
    // Both of thr-011's mails come back with the thread.
    EXPECT_EQ(back.mailIds.size(), 2u);
    EXPECT_TRUE(idsIn("inbox").contains("thr-011"));
}

TEST_F(DemoMailProviderTest, ReadStateAndLabels) {
    run(demo.markRead(core::MailId("m-029"), true));
    EXPECT_EQ(run(demo.fetchThread(core::ThreadId("thr-029"))).latestStatus, MailStatus::Read);
    run(demo.markRead(core::MailId("m-029"), false));
    EXPECT_EQ(run(demo.fetchMail(core::MailId("m-029"))).status, MailStatus::Unread);
    // Other statuses stay as they are.
    run(demo.markRead(core::MailId("m-spam-001"), true));
    EXPECT_EQ(run(demo.fetchMail(core::MailId("m-spam-001"))).status, MailStatus::Spam);

    run(demo.addLabel(core::MailId("m-029"), "vip"));
    // Adding the same label twice keeps one copy, but each call still counts as a change.
    run(demo.addLabel(core::MailId("m-029"), "vip"));
    EXPECT_EQ(run(demo.fetchMail(core::MailId("m-029"))).labels,
              (std::vector<std::string>{"klanten/klantbedrijf", "vip"}));
    EXPECT_EQ(run(demo.fetchThread(core::ThreadId("thr-029"))).latestLabels,
              (std::vector<std::string>{"klanten/klantbedrijf", "vip"}));
    run(demo.removeLabel(core::MailId("m-029"), "klanten/klantbedrijf"));
    EXPECT_EQ(run(demo.fetchMail(core::MailId("m-029"))).labels, std::vector<std::string>{"vip"});

    // Each mail change: the mail, then its thread.
    ASSERT_EQ(events.size(), 12u);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        EXPECT_EQ(events[i], "mail-updated");
        EXPECT_EQ(events[i + 1], "thread-updated");
    }
}

TEST_F(DemoMailProviderTest, UnknownIdsFailWithNotFound) {
    // Fails the test if the task finishes without throwing. Any other exception type is not caught
    // here and propagates out of the test.
    const auto expectMessage = [&](core::Task<void> task, const std::string& message) {
        try {
            run(std::move(task));
            ADD_FAILURE() << "geen fout voor " << message;
        } catch (const NotFoundError& error) {
            EXPECT_EQ(error.what(), message);
            EXPECT_EQ(error.code(), "NOT_FOUND");
        }
    };
    expectMessage(demo.markRead(core::MailId("m-999"), true), "Mail m-999 bestaat niet");
    expectMessage(demo.addLabel(core::MailId("m-999"), "x"), "Mail m-999 bestaat niet");
    expectMessage(demo.removeLabel(core::MailId("m-999"), "x"), "Mail m-999 bestaat niet");
    expectMessage(demo.archive(core::ThreadId("thr-999")), "Thread thr-999 bestaat niet");
    expectMessage(demo.restoreToInbox(core::ThreadId("thr-999")), "Thread thr-999 bestaat niet");
    EXPECT_THROW(run(demo.fetchMail(core::MailId("m-999"))), NotFoundError);
    EXPECT_THROW(run(demo.refetchMailContent(core::MailId("m-999"))), NotFoundError);
    // A deep search throws a ProviderError, while the calls above throw NotFoundError.
    EXPECT_THROW(run(demo.searchThreadsDeep("x", {})), ProviderError);
    // Failed calls emit no change events.
    EXPECT_TRUE(events.empty());
}

TEST_F(DemoMailProviderTest, SendJoinsTheAnsweredThreadOrStartsOne) {
    OutgoingMessage reply;
    reply.to = {{"henk@bouwbedrijf-zuid.example", "Henk"}};
    reply.subject = "Re: Offerte";
    reply.bodyText = "Hierbij de offerte.";
    reply.bodyHtml = "<p>Hierbij de offerte.</p>";
    reply.inReplyToMailId = "m-001";
    const auto sent = run(demo.sendMail(reply, {}, {}));
    // The id is built from the clock's millisecond count as it stands after the send returns.
    EXPECT_EQ(sent.id, "m-out-" + std::to_string(core::epochMillis(clock.now())));
    EXPECT_EQ(sent.threadId, "thr-001");
    EXPECT_EQ(sent.from.email, "jij@parvel.example");
    EXPECT_EQ(sent.status, MailStatus::Read);
    EXPECT_EQ(sent.labels, std::vector<std::string>{"SENT"});
    // The signature follows the body after one blank line.
    EXPECT_EQ(sent.bodyText, "Hierbij de offerte.\n\n— Verzonden met Parvel");
    // The thread update is emitted before the mail-added event.
    EXPECT_EQ(events, (std::vector<std::string>{"thread-updated", "mail-added"}));
    const auto thread = run(demo.fetchThread(core::ThreadId("thr-001")));
    EXPECT_EQ(thread.mailIds.back(), sent.id);
    // The thread keeps its first mail's subject even though the reply has its own.
    EXPECT_EQ(thread.subject, "Offerte aanbouw Lindelaan");

    // A second send in the same millisecond gets its own id and thread.
    OutgoingMessage fresh = reply;
    fresh.inReplyToMailId.reset();
    SendOptions later;
    later.mode = SendMode::Scheduled;
    const auto one = run(demo.sendMail(fresh, {}, later));
    clock.setNow(clock.now() - Millis{30}); // the latency moved the clock; go back to collide
    const auto two = run(demo.sendMail(fresh, {}, later));
    EXPECT_NE(one.id, two.id);
    EXPECT_NE(one.threadId, two.threadId);
    EXPECT_TRUE(one.threadId.starts_with("thr-out-"));
    EXPECT_EQ(one.labels, std::vector<std::string>{"scheduled"});
    EXPECT_TRUE(idsIn("sent").contains(one.threadId));
    EXPECT_EQ(run(demo.fetchMail(core::MailId(one.id))).subject, "Re: Offerte");
}

// With the default latency, the action has not finished at 29 ms, and no event is emitted before
// it finishes. It completes once the clock reaches 30 ms and is run.
TEST_F(DemoMailProviderTest, LatencyRunsInVirtualTime) {
    bool done = false;
    core::spawn([](DemoMailProvider& p, bool& flag) -> core::Task<void> {
        co_await p.archive(core::ThreadId("thr-002"));
        flag = true;
    }(demo, done));
    clock.advance(Millis{29});
    EXPECT_FALSE(done);
    EXPECT_TRUE(events.empty());
    clock.advance(Millis{1});
    clock.runUntilIdle();
    EXPECT_TRUE(done);

    // A zero latency makes the coroutine finish inside spawn, with no clock run at all.
    DemoMailProvider instant(clock, Millis{0});
    bool listed = false;
    core::spawn([](DemoMailProvider& p, bool& flag) -> core::Task<void> {
        auto threads = co_await p.fetchThreads("inbox", std::nullopt, 100, {});
        flag = threads.size() == 33;
    }(instant, listed));
    EXPECT_TRUE(listed); // no wait at all
}

TEST_F(DemoMailProviderTest, ConnectUnsubscribeAndReset) {
    EXPECT_FALSE(demo.isConnected());
    const auto session = run(demo.connect({"acc-personal", CredentialsType::Mock}));
    // The session's account is acc-default, whatever account id was passed to connect.
    EXPECT_EQ(session.accountId, "acc-default");
    EXPECT_TRUE(demo.isConnected());
    const auto folders = run(demo.listFolders());
    ASSERT_EQ(folders.size(), 6u);
    // The fourth of six folders is archive, shown with the name Done.
    EXPECT_EQ(folders[3], (Folder{"archive", "Done", "archive"}));

    stop();
    stop(); // twice is harmless
    run(demo.archive(core::ThreadId("thr-001")));
    // After unsubscribing, the archive's change event no longer reaches the callback.
    EXPECT_TRUE(events.empty());

    // Puts the seed back: the inbox has 33 threads again and the archive is empty.
    demo.resetFixtures();
    EXPECT_EQ(folder("inbox").size(), 33u);
    EXPECT_TRUE(folder("archive").empty());
}

// Seed times of the form "n days ago at hh:mm" are local clock times on a local calendar day.
TEST(DemoSeed, DayTimesAreLocal) {
    // The process's TZ is saved so it can be restored at the end, because it affects the whole
    // test binary.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
    // 2026-12-15 00:30 in Amsterdam is still 2026-12-14 in UTC.
    const auto now = *core::parseIsoInstant("2026-12-14T23:30:00.000Z");
    const auto mails = demoSeedMails(now);
    // Dereferences find_if's result, so each id passed in must exist in the seed.
    const auto find = [&](const char* id) {
        return std::find_if(mails.begin(), mails.end(), [&](const Mail& m) { return m.id == id; })
            ->receivedAt;
    };
    EXPECT_EQ(find("m-005"), "2026-12-14T10:30:00.000Z"); // 1 day ago 11:30 local
    EXPECT_EQ(find("m-035"), "2026-11-29T10:00:00.000Z"); // 16 days ago 11:00 local
    EXPECT_EQ(find("m-029"), "2026-12-14T23:15:00.000Z"); // 15 minutes ago
    // TZ is removed again if it was unset before, so later tests see the original zone.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace parvel::mail
