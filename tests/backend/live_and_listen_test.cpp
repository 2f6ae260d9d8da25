// The live option (a plausible new mail every few minutes) and where the server listens.
#include "tests/backend/backend_fixture.hpp"

#include "backend/account_store.hpp"
#include "backend/backend_app.hpp"
#include "backend/connection_store.hpp"
#include "backend/listen_address.hpp"
#include "backend/mail_store.hpp"
#include "core/block_on.hpp"
#include "core/manual_scheduler.hpp"

#include <gtest/gtest.h>

namespace parvel::testing {
namespace {

using nlohmann::json;

// Checks the live option, which gives each mailbox whose first import is done one new incoming
// mail per live interval. It also checks how the server resolves its listen host and when it
// warns. The first test runs the app on a ManualScheduler, where time moves only through advance,
// and seeds the demo user. It then links one more gmail mailbox that has not finished importing.
// The second runs a real server with a 150 ms interval and counts mail.new events whose reason is
// live. exposureWarning returns a message only when an address lies beyond loopback.
TEST(LiveMail, EveryImportedMailboxGetsANewMailEachIntervalOnTheVirtualClock) {
    core::ManualScheduler scheduler;
    auto options = testBackendOptions();
    options.liveInterval = core::Millis{3 * 60'000};
    options.demoThreadsPerConnection = 4;
    backend::BackendApp app(options, scheduler);
    app.listen();
    const auto demo = app.seedDemo();
    const auto user = app.accountStore().findByEmail(demo.email);
    ASSERT_TRUE(user.has_value());
    // A mailbox whose first import has not finished gets nothing yet.
    const auto [pending, linked] = app.connectionStore().link(
        user->id, session::MailProviderKind::Gmail, "nog@bezig.nl", std::nullopt, 0);
    (void)linked;

    const auto mailboxes = app.connectionStore().listForUser(user->id);
    // Three mailboxes: the pending one plus the two the demo seed links.
    ASSERT_EQ(mailboxes.size(), 3u);
    std::map<std::string, long long> before;
    for (const auto& m : mailboxes)
        before[m.id()] = app.mailStore().threadCount(m.id());

    scheduler.advance(core::Millis{9 * 60'000 - 1}); // deliveries at 3 and 6 minutes
    for (const auto& m : mailboxes)
        EXPECT_EQ(app.mailStore().threadCount(m.id()) - before[m.id()],
                  m.id() == pending.id() ? 0 : 2)
            << m.connection.email;
    // One more millisecond reaches the nine-minute mark and the third delivery for each imported
    // mailbox.
    scheduler.advance(core::Millis{1});
    for (const auto& m : mailboxes) {
        if (m.id() != pending.id()) {
            EXPECT_EQ(app.mailStore().threadCount(m.id()) - before[m.id()], 3);
        }
    }
}

TEST(LiveMail, ArrivesAsIncomingMailAnnouncedOnTheStream) {
    auto options = testBackendOptions();
    options.liveInterval = core::Millis{150};
    BackendServerThread server(options);
    BackendApi api(server.baseUrl());
    const auto user = api.registerUser("ties@voorbeeld.nl");
    const auto conn = api.linkMailbox(user, "outlook", 0, "ties@werk.nl");

    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::CancellationSource cancel;
    auto capture = std::make_shared<StreamCapture>();
    core::HttpRequest request;
    request.url = api.base() + "/mail/events?access_token=" + core::encodeUriComponent(user.token);
    core::spawn(readEventStream(&http, request, capture, cancel.token()));
    const auto live = [&] {
        std::size_t n = 0;
        for (const auto& e : capture->events)
            n += e.type == "mail.new" && json::parse(e.data).value("reason", "") == "live";
        return n;
    };
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return live() >= 2; }, core::Millis{5000}));
    cancel.cancel();
    // Cancels the reader and runs the scheduler briefly so it can stop before the inbox is read.
    waitUntil(
        scheduler, [] { return false; }, core::Millis{20});

    const auto inbox =
        api.call("GET", "/mail/threads?folder=inbox&connectionId=" + conn, user.token).json();
    ASSERT_GE(inbox.size(), 2u);
    // The newest inbox thread is unread and comes from someone other than the mailbox's own
    // address.
    EXPECT_EQ(inbox[0]["latestStatus"], "unread");
    EXPECT_NE(inbox[0]["latestFrom"]["email"], "ties@werk.nl");
}

TEST(ListenAddress, TakesLiteralsAndNamesAndWarnsBeyondLoopback) {
    EXPECT_EQ(backend::resolveListenHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(backend::resolveListenHost("::1"), std::vector<std::string>{"::1"});
    const auto local = backend::resolveListenHost("localhost");
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(backend::exposureWarning(local), std::nullopt);

    EXPECT_EQ(backend::exposureWarning({"127.0.0.1", "::1"}), std::nullopt);
    for (const std::vector<std::string>& exposed :
         {std::vector<std::string>{"0.0.0.0"}, {"::"}, {"127.0.0.1", "192.168.1.20"}}) {
        const auto warning = backend::exposureWarning(exposed);
        ASSERT_TRUE(warning.has_value()) << exposed.back();
        EXPECT_EQ(warning->rfind("LET OP", 0), 0u);
        EXPECT_NE(warning->find(exposed.back()), std::string::npos);
        // The warning starts with its marker text, names the last exposed address, and leaves
        // loopback out in the mixed case.
        EXPECT_EQ(warning->find("127.0.0.1"), std::string::npos); // only the exposed ones
    }
}

TEST(ListenAddress, AServerOnLocalhostAnswersByThatName) {
    auto options = testBackendOptions();
    options.host = "localhost";
    BackendServerThread server(options);
    // With host set to localhost, the base URL keeps the name rather than a resolved address.
    EXPECT_EQ(server.baseUrl().rfind("http://localhost:", 0), 0u);
    BackendApi api(server.baseUrl());
    EXPECT_EQ(api.call("GET", "/auth/oauth-status").status, 200);
    EXPECT_EQ(api.registerUser("lisa@voorbeeld.nl").email, "lisa@voorbeeld.nl");
}

} // namespace
} // namespace parvel::testing
