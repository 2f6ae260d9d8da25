// Sending for later (held by the server until its time) and mail to one's own mailboxes.
#include "tests/backend/backend_fixture.hpp"

#include "core/block_on.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace parvel::testing {
namespace {

using nlohmann::json;

// Builds a send body for the given recipients with empty cc and bcc, fixed HTML and text bodies,
// and always one small text attachment. The mode defaults to "now" and scheduledAt stays null
// unless a time is given, so one helper serves both immediate and held mail.
json mailTo(const std::vector<std::string>& to, const std::string& subject,
            const std::string& mode = "now", const std::optional<std::string>& at = {}) {
    json recipients = json::array();
    for (const auto& address : to)
        recipients.push_back({{"email", address}});
    return {
        {"to", recipients},
        {"cc", json::array()},
        {"bcc", json::array()},
        {"subject", subject},
        {"bodyHtml", "<p>Tot straks</p>"},
        {"bodyText", "Tot straks"},
        {"inReplyToMailId", nullptr},
        {"forwardSourceMailId", nullptr},
        {"mode", mode},
        {"scheduledAt", at ? json(*at) : json(nullptr)},
        {"attachments",
         {{{"filename", "plan.txt"}, {"mimeType", "text/plain"}, {"contentBase64", "cGxhbg=="}}}}};
}

// Each test gets its own server thread, a registered user and one linked gmail mailbox. Members
// are initialised in declaration order, so server must come before api, and api before user and
// gmail, which both call through it.
class Outbox : public ::testing::Test {
protected:
    explicit Outbox(backend::BackendOptions options = testBackendOptions())
        : server(std::make_unique<BackendServerThread>(options)), api(server->baseUrl()) {}

    std::unique_ptr<BackendServerThread> server;
    BackendApi api;
    TestUser user = api.registerUser("teun@voorbeeld.nl");
    // Holds the connection id returned by the link. Every send and list call below passes it as
    // connectionId; the numeric argument is passed as it stands.
    std::string gmail = api.linkMailbox(user, "gmail", 1, "teun@prive.nl");

    // Posts the body with the user's session and records a failure without stopping the test on a
    // non-200 reply. It returns the stored mail as JSON, so tests can read its id, labels and
    // times.
    json send(const std::string& connection, const json& body) const {
        const auto reply = api.call("POST", "/mail/send?provider=gmail&connectionId=" + connection,
                                    user.token, body.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }
    // Returns only the HTTP status of fetching the mail by id. It is 404 while a held mail is not
    // in the mailbox and 200 once it is.
    long mailStatus(const json& m) const {
        return api.call("GET", "/mail/messages/" + m["id"].get<std::string>(), user.token).status;
    }
    // Lists up to 100 threads of one folder of one connection; holds() then searches them for a
    // mail id.
    json list(const std::string& connection, const std::string& folder) const {
        return api
            .call("GET", "/mail/threads?folder=" + folder + "&limit=100&connectionId=" + connection,
                  user.token)
            .json();
    }
    // Linear scan over every thread's mailIds; an empty list gives false.
    static bool holds(const json& threads, const std::string& mailId) {
        for (const auto& t : threads)
            for (const auto& id : t["mailIds"])
                if (id == mailId)
                    return true;
        return false;
    }
    // Returns an ISO time ms milliseconds from now, at millisecond precision. A negative ms gives
    // a past time, e.g. inMs(-60'000) is one minute ago.
    static std::string inMs(long long ms) {
        return core::toIsoString(
            std::chrono::time_point_cast<core::Millis>(std::chrono::system_clock::now()) +
            core::Millis{ms});
    }
    // Polls done every 50 ms on the steady clock until the timeout, then checks once more, so a
    // condition that turned true during the last sleep still counts. A 5000 ms timeout allows
    // roughly 100 polls.
    bool waitFor(const std::function<bool()>& done, core::Millis timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
};

TEST_F(Outbox, ScheduledMailIsHeldUntilItsTimeThenSent) {
    // The mail is due 700 ms after this line. That is short enough for the 5 s wait below, yet
    // long enough for the checks in between to see it still held.
    const auto held = send(gmail, mailTo({"klant@bedrijf.nl"}, "Later", "scheduled", inMs(700)));
    EXPECT_EQ(held["labels"], json({"scheduled"}));
    EXPECT_EQ(held["from"]["email"], "teun@prive.nl");
    ASSERT_EQ(held["attachments"].size(), 1u);
    // Not sent yet: nowhere in the mailbox, but on the server's list.
    EXPECT_EQ(mailStatus(held), 404);
    EXPECT_FALSE(holds(list(gmail, "sent"), held["id"]));
    // The control interface lists held mail; exactly one entry is expected, the mail just sent.
    const auto waiting = api.control("GET", "/scheduled");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["id"], held["id"]);

    // Waits up to 5 s for the server's own timer to move the held mail into the mailbox.
    ASSERT_TRUE(waitFor([&] { return mailStatus(held) == 200; }, core::Millis{5000}));
    const auto sent =
        api.call("GET", "/mail/messages/" + held["id"].get<std::string>(), user.token).json();
    EXPECT_EQ(sent["labels"], json({"SENT"}));
    EXPECT_EQ(sent["threadId"], held["threadId"]); // the ids the client was given stay
    // ISO strings in one format sort in time order, so this string comparison checks the sent time
    // is not earlier than the held one.
    EXPECT_GE(sent["receivedAt"].get<std::string>(), held["receivedAt"].get<std::string>());
    ASSERT_EQ(sent["attachments"].size(), 1u);
    // The attachment survives the hold: its file is fetched through the sent mail's attachment id
    // and compared with the expected content.
    EXPECT_EQ(api.call("GET",
                       "/mail/messages/" + sent["id"].get<std::string>() + "/attachments/" +
                           sent["attachments"][0]["id"].get<std::string>() + "/file",
                       user.token)
                  .body,
              "plan");
    EXPECT_TRUE(holds(list(gmail, "sent"), held["id"]));
    // Once sent, the mail is no longer on the held list.
    EXPECT_TRUE(api.control("GET", "/scheduled").empty());
}

TEST_F(Outbox, HeldMailCanBeReleasedOrCancelledAndPastTimesGoAtOnce) {
    // A full day ahead (86,400,000 ms), so neither mail can go out on its own during the test.
    const auto tomorrow = inMs(86'400'000);
    const auto first = send(gmail, mailTo({"a@bedrijf.nl"}, "Eerste", "scheduled", tomorrow));
    const auto second = send(gmail, mailTo({"b@bedrijf.nl"}, "Tweede", "scheduled", tomorrow));
    // Release sends by id at once and reports how many it released; no wait is needed, because the
    // status is 200 right after.
    EXPECT_EQ(api.control("POST", "/scheduled/release", {{"id", first["id"]}})["released"], 1);
    EXPECT_EQ(mailStatus(first), 200);
    // Deleting a held mail cancels it, so it never reaches the mailbox.
    EXPECT_EQ(api.control("DELETE", "/scheduled/" + second["id"].get<std::string>())["ok"], true);
    EXPECT_EQ(mailStatus(second), 404);
    EXPECT_TRUE(api.control("GET", "/scheduled").empty());

    // A time one minute in the past is sent within the send request itself, so the reply already
    // carries SENT rather than scheduled.
    const auto past = send(gmail, mailTo({"c@bedrijf.nl"}, "Te laat", "scheduled", inMs(-60'000)));
    EXPECT_EQ(past["labels"], json({"SENT"}));
    EXPECT_EQ(mailStatus(past), 200);
}

TEST_F(Outbox, MailToOwnMailboxesArrivesAsIncomingMail) {
    const auto outlook = api.linkMailbox(user, "outlook", 0, "teun@werk.nl");
    auto body = mailTo({"teun@prive.nl"}, "Notitie aan mezelf");
    // The cc differs from the outlook mailbox's address only in letter case, so matching against
    // own mailboxes must ignore case.
    body["cc"] = {{{"email", "Teun@Werk.nl"}}};
    // An outside blind copy; it must not show on the copies delivered to the user's own mailboxes.
    body["bcc"] = {{{"email", "geheim@elders.nl"}}};
    const auto sent = send(gmail, body);

    // To itself: the same conversation gets the incoming copy, unread, in the inbox.
    const auto thread =
        api.call("GET", "/mail/threads/" + sent["threadId"].get<std::string>(), user.token).json();
    // Sender and recipient are the same mailbox, so the sent mail and its incoming copy share one
    // thread; the copy comes second.
    ASSERT_EQ(thread["messages"].size(), 2u);
    const auto& own = thread["messages"][1];
    EXPECT_NE(own["id"], sent["id"]);
    EXPECT_EQ(own["status"], "unread");
    EXPECT_EQ(own["from"]["email"], "teun@prive.nl");
    EXPECT_EQ(own["attachments"].size(), 1u);
    EXPECT_TRUE(holds(list(gmail, "inbox"), own["id"]));
    EXPECT_TRUE(holds(list(gmail, "sent"), sent["id"]));

    // The other mailbox (named in cc, in another case) receives it in a thread of its own.
    const auto inbox = list(outlook, "inbox");
    // Exactly one thread has arrived in the outlook inbox: the copy addressed through cc.
    ASSERT_EQ(inbox.size(), 1u);
    const auto other =
        api.call("GET", "/mail/threads/" + inbox[0]["id"].get<std::string>(), user.token).json();
    const auto& received = other["messages"][0];
    EXPECT_EQ(received["accountId"], outlook);
    EXPECT_EQ(received["from"]["email"], "teun@prive.nl");
    EXPECT_EQ(received["subject"], "Notitie aan mezelf");
    EXPECT_EQ(received["status"], "unread");
    EXPECT_TRUE(received["bcc"].empty()); // blind copies stay with the sender

    // A mailbox of another user on this server is not this user's: nothing arrives there.
    const auto stranger = api.registerUser("vera@voorbeeld.nl");
    const auto theirs = api.linkMailbox(stranger, "gmail", 0, "vera@prive.nl");
    send(gmail, mailTo({"vera@prive.nl"}, "Hallo Vera"));
    EXPECT_TRUE(api.call("GET", "/mail/threads?folder=inbox&connectionId=" + theirs, stranger.token)
                    .json()
                    .empty());
}

TEST_F(Outbox, MailToOneselfIsAnnouncedOnTheStream) {
    // The event stream is read on its own glib scheduler and HTTP client. waitUntil drives that
    // scheduler, so the capture only fills while it runs.
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::CancellationSource cancel;
    auto capture = std::make_shared<StreamCapture>();
    core::HttpRequest request;
    // The session token travels URI-encoded in the query string of the stream URL.
    request.url = api.base() + "/mail/events?access_token=" + core::encodeUriComponent(user.token);
    core::spawn(readEventStream(&http, request, capture, cancel.token()));
    // The "hello" event shows the stream is open; sending any earlier could miss the events under
    // test.
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return capture->count("hello") == 1; }, core::Millis{3000}));
    send(gmail, mailTo({"teun@prive.nl"}, "Herinnering"));
    // Collects the reason of each mail.new event in arrival order, or "" when it is absent. It is
    // re-evaluated on each call because the capture keeps growing.
    const auto reasons = [&] {
        std::vector<std::string> out;
        for (const auto& e : capture->events)
            if (e.type == "mail.new")
                out.push_back(json::parse(e.data).value("reason", ""));
        return out;
    };
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return reasons().size() >= 2; }, core::Millis{3000}));
    // One send to oneself announces two events, sent and then received, in that order.
    EXPECT_EQ(reasons(), (std::vector<std::string>{"sent", "received"}));
    // After cancelling, the scheduler runs 20 ms with a condition that never holds, giving the
    // cancelled reader loop time to wind down before the locals go out of scope.
    cancel.cancel();
    waitUntil(
        scheduler, [] { return false; }, core::Millis{20});
}

// The usual test options with a database file, so stored state outlives a server.
backend::BackendOptions onDisk(const std::string& path) {
    auto options = testBackendOptions();
    options.databasePath = path;
    return options;
}

TEST(OutboxOnDisk, HeldMailSurvivesARestartAndOverdueMailGoesOutAtStart) {
    // The process id in the file name keeps parallel test processes apart. Any file left from an
    // earlier run is removed first.
    const auto path = (std::filesystem::temp_directory_path() /
                       ("parvel-outbox-" + std::to_string(::getpid()) + ".sqlite3"))
                          .string();
    std::filesystem::remove(path);
    // Declared outside the first scope so the mail ids and the session carry over to the second
    // server.
    json soon, later;
    TestUser user;
    {
        BackendServerThread server(onDisk(path));
        BackendApi api(server.baseUrl());
        user = api.registerUser("roos@voorbeeld.nl");
        const auto conn = api.linkMailbox(user, "gmail", 0, "roos@prive.nl");
        const auto now =
            std::chrono::time_point_cast<core::Millis>(std::chrono::system_clock::now());
        // Both times are taken from one captured now: soon is due 300 ms after it and later one
        // day after it.
        const auto sendAt = [&](const std::string& subject, core::Millis in) {
            return api
                .call("POST", "/mail/send?connectionId=" + conn, user.token,
                      mailTo({"x@bedrijf.nl"}, subject, "scheduled", core::toIsoString(now + in))
                          .dump())
                .json();
        };
        soon = sendAt("Zo meteen", core::Millis{300});
        later = sendAt("Morgen", core::Millis{86'400'000});
    } // stopped before either was due
    // 400 ms is past soon's 300 ms, so it is overdue when the second server starts, while later is
    // still a day away.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        // A new server on the same file. The old token is reused unchanged, so sessions must
        // persist as well.
        BackendServerThread server(onDisk(path));
        BackendApi api(server.baseUrl());
        const auto soonStatus = [&] {
            return api.call("GET", "/mail/messages/" + soon["id"].get<std::string>(), user.token)
                .status;
        };
        // Polls up to 40 times at 50 ms, about 2 s, for the overdue mail to go out at start.
        for (int i = 0; i < 40 && soonStatus() != 200; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(soonStatus(), 200);
        const auto waiting = api.control("GET", "/scheduled");
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0]["id"], later["id"]);
    }
    // Besides the database, SQLite in WAL mode can leave -wal and -shm files; all three are
    // removed.
    for (const auto* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}

} // namespace
} // namespace parvel::testing
