// The backend provider against the stand-in backend over loopback: what every operation sends,
// how failures reach the caller, the serial order of thread actions, the event stream's
// reconnects and the new-mail events. The provider's timers run on the virtual clock; the
// backend runs in real time on its own thread.
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/backend_mail_provider.hpp"
#include "mail/provider_error.hpp"
#include "session/bearer_interceptor.hpp"
#include "session/session_token.hpp"

#include "tests/backend/backend_fixture.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace parvel::mail {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Builds a linked account for the mailbox source. Despite its name, the type parameter also makes
// Outlook accounts, as the mailbox-switch test does.
Account gmailAccount(std::string id, std::string connectionId, std::string email,
                     AccountProviderType type = AccountProviderType::Gmail) {
    Account a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.providerType = type;
    a.providerConnectionId = std::move(connectionId);
    return a;
}

class BackendProviderTest : public ::testing::Test {
protected:
    // Runs after every member is built. The token written here belongs to the registered user, and
    // the bearer interceptor attaches it to requests for the test server. A second interceptor
    // records the virtual time of each events-stream open.
    BackendProviderTest() {
        core::setLogSink(
            [this](core::LogLevel, std::string_view line) { logs.emplace_back(line); });
        session::SessionToken(store).write(user.token);
        session::installBearerInterceptor(http, store, server.baseUrl());
        http.addInterceptor([this](core::HttpRequest& r) {
            if (r.url.find("/mail/events") != std::string::npos)
                streamOpens.push_back(sinceStart());
        });
        // The provider reads the mailbox state through this source, so a test switches the active
        // mailbox just by editing mailbox.
        mailbox.accounts = {gmailAccount("acc-1", conn, "mila@werk.nl")};
        mailbox.activeAccountId = "acc-1";
        provider.setMailboxStateSource([this] { return mailbox; });
        provider.setThreadActionObserver(
            [this](ThreadActionKind, const std::string& id) { actedOn.push_back(id); });
        // Clearing the backend's request log last hides registration and mailbox linking from each
        // test's checks.
        api.control("DELETE", "/requests");
    }
    ~BackendProviderTest() override { core::setLogSink({}); }

    core::Millis sinceStart() const {
        return std::chrono::duration_cast<core::Millis>(scheduler.now() - start);
    }

    // Runs a task to completion on the virtual loop. A wrapper coroutine stores the value or the
    // exception, and the loop is driven until it finishes. A failure is rethrown here so tests can
    // catch ProviderError directly. The locals are handed over by pointer and stay alive because
    // the loop is driven until done is set.
    template <typename T> T run(core::Task<T> task) {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        core::spawn([](core::Task<T> t, std::optional<T>* out, std::exception_ptr* failed,
                       bool* finished) -> core::Task<void> {
            try {
                out->emplace(co_await std::move(t));
            } catch (...) {
                *failed = std::current_exception();
            }
            *finished = true;
        }(std::move(task), &value, &error, &done));
        testsupport::driveVirtualLoop(scheduler, http, [&] { return done; });
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }

    // Task<void> has no value to keep in an optional, so it is wrapped in a task that yields true.
    void run(core::Task<void> task) {
        run([](core::Task<void> t) -> core::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)));
    }

    // until counts from the fixture's start, not from now, so callers pass sinceStart() + d to
    // wait d more. The empty timer gives the virtual clock a point to advance to when nothing else
    // is scheduled. done can end the wait earlier.
    void runUntil(
        core::Millis until, const std::function<bool()>& done = [] { return false; }) {
        const auto end = start + until;
        core::ScopedTimer stop = scheduler.after(end - scheduler.now(), [] {});
        testsupport::driveVirtualLoop(scheduler, http,
                                      [&] { return done() || scheduler.now() >= end; });
    }

    // What the backend received since the log was cleared, control calls left out.
    json received() const { return api.control("GET", "/requests"); }

    // Lists up to 100 inbox threads of the active mailbox. The first listing in a test also aligns
    // the session.
    std::vector<Thread> inbox() { return run(provider.fetchThreads("inbox", {}, 100, {})); }

    // Posts a fault rule to the backend. With times set, the rule answers only that many matching
    // requests before normal answers resume.
    void arm(json rule) { api.control("POST", "/faults", rule); }

    // Declaration order is construction order. The server must exist before api and provider take
    // its baseUrl, and the user before conn links a mailbox for it. scheduler, http and store must
    // exist before the provider that holds them.
    testing::BackendServerThread server{testing::testBackendOptions()};
    testing::BackendApi api{server.baseUrl()};
    core::ManualScheduler scheduler;
    // Taken from the fresh scheduler, so sinceStart() is the virtual time elapsed in the test.
    core::Instant start = scheduler.now();
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    testing::TestUser user = api.registerUser("mila@voorbeeld.nl");
    std::string conn = api.linkMailbox(user, "gmail", 3, "mila@werk.nl");
    MailboxState mailbox;
    BackendMailProvider provider{http, store, server.baseUrl(), scheduler};
    std::vector<core::Millis> streamOpens;
    std::vector<std::string> logs;
    std::vector<std::string> actedOn;
};

// A request with no body maps to null, which matches the nullptr expected for bodiless rows.
json bodyOf(const json& request) {
    const auto text = request.at("body").get<std::string>();
    return text.empty() ? json() : json::parse(text);
}

TEST_F(BackendProviderTest, EveryOperationSendsItsRequest) {
    // Listing first aligns the session, so afterwards each table row causes exactly one request.
    const auto threads = inbox();
    ASSERT_GE(threads.size(), 2u);
    const auto& thread = threads[0];
    const auto mailId = thread.mailIds.back();
    const auto enc = [](const std::string& id) { return core::encodeUriComponent(id); };
    api.control("DELETE", "/requests");

    // One row per operation: the call, then the single request it must cause, compared on method,
    // path, query and parsed JSON body.
    struct Expected {
        const char* name;
        std::function<void()> call;
        std::string method;
        std::string path;
        std::string query;
        json body;
    };
    OutgoingMessage reply;
    reply.to = {{"klant@voorbeeld.nl", std::string("Klant")}};
    reply.subject = "Re: offerte";
    reply.bodyHtml = "<p>Dank</p>";
    reply.bodyText = "Dank";
    reply.inReplyToMailId = mailId;
    SendOptions later;
    later.mode = SendMode::Scheduled;
    later.scheduledAt = "2026-12-16T08:00:00.000Z";
    const std::vector<Expected> table{
        {"folders", [&] { run(provider.listFolders()); }, "GET", "/mail/folders",
         "provider=gmail&connectionId=" + conn, nullptr},
        {"threads, paged, other folder",
         [&] {
             FetchThreadsOptions o;
             // Trace: the padded connectionId is sent trimmed. The subfolder and before values are
             // percent-encoded, with "=" as %3D, "/" as %2F and ":" as %3A.
             o.connectionId = "  " + conn + " ";
             o.outlookSubfolderId = "AQ==/x";
             o.before = "2026-12-15T10:00:00.000Z";
             run(provider.fetchThreads("archive", "2026-01-01T00:00:00.000Z", 100, o));
         },
         "GET", "/mail/threads",
         "provider=gmail&folder=archive&limit=100&connectionId=" + conn +
             "&outlookSubfolderId=AQ%3D%3D%2Fx&before=2026-12-15T10%3A00%3A00.000Z",
         nullptr},
        {"threads, inbox takes no Outlook folder",
         [&] {
             FetchThreadsOptions o;
             // For the inbox, the Outlook subfolder is dropped from the query.
             o.outlookSubfolderId = "x";
             run(provider.fetchThreads("inbox", {}, 70, o));
         },
         "GET", "/mail/threads", "provider=gmail&folder=inbox&limit=70&connectionId=" + conn,
         nullptr},
        {"thread",
         [&] { EXPECT_EQ(run(provider.fetchThread(core::ThreadId(thread.id))).id, thread.id); },
         "GET", "/mail/threads/" + enc(thread.id), "", nullptr},
        {"thread mails",
         [&] {
             EXPECT_EQ(run(provider.fetchThreadMails(core::ThreadId(thread.id))).size(),
                       thread.mailIds.size());
         },
         "GET", "/mail/threads/" + enc(thread.id), "", nullptr},
        {"mail", [&] { EXPECT_EQ(run(provider.fetchMail(core::MailId(mailId))).id, mailId); },
         "GET", "/mail/messages/" + enc(mailId), "", nullptr},
        {"refetch", [&] { run(provider.refetchMailContent(core::MailId(mailId))); }, "POST",
         "/mail/messages/" + enc(mailId) + "/refetch", "", nullptr},
        {"search",
         [&] {
             // The query text is trimmed. A limit of 0 is left out of the query string, while the
             // next row's 80 is sent, and its space is encoded as %20.
             run(provider.searchThreads("  offerte ", {std::nullopt, 0}));
         },
         "GET", "/mail/threads/search", "q=offerte&connectionId=" + conn, nullptr},
        {"search with limit",
         [&] {
             run(provider.searchThreads("a b", {std::nullopt, 80}));
         },
         "GET", "/mail/threads/search", "q=a%20b&limit=80&connectionId=" + conn, nullptr},
        {"deep search",
         [&] {
             // Deep search posts JSON with the trimmed query and a limit of 50 when none is given.
             // The backfill row below defaults to 200.
             run(provider.searchThreadsDeep(" offerte ", {conn, std::nullopt}));
         },
         "POST", "/mail/threads/search/deep", "",
         json{{"q", "offerte"}, {"connectionId", conn}, {"limit", 50}}},
        {"backfill", [&] { run(provider.backfillAttachmentText({})); }, "POST",
         "/mail/attachments/backfill-text", "", json{{"connectionId", conn}, {"limit", 200}}},
        {"read", [&] { run(provider.markRead(core::MailId(mailId), false)); }, "POST",
         "/mail/messages/" + enc(mailId) + "/read", "", json{{"isRead", false}}},
        {"label on", [&] { run(provider.addLabel(core::MailId(mailId), "klanten/zuid")); }, "POST",
         "/mail/messages/" + enc(mailId) + "/labels", "",
         json::parse(R"({"add":["klanten/zuid"],"remove":[]})")},
        {"label off", [&] { run(provider.removeLabel(core::MailId(mailId), "klanten/zuid")); },
         "POST", "/mail/messages/" + enc(mailId) + "/labels", "",
         json::parse(R"({"add":[],"remove":["klanten/zuid"]})")},
        {"archive", [&] { run(provider.archive(core::ThreadId(thread.id))); }, "POST",
         "/mail/threads/" + enc(thread.id) + "/archive", "", nullptr},
        {"restore", [&] { run(provider.restoreToInbox(core::ThreadId(thread.id))); }, "POST",
         "/mail/threads/" + enc(thread.id) + "/restore", "", nullptr},
        {"trash", [&] { run(provider.trash(core::ThreadId(thread.id))); }, "POST",
         "/mail/threads/" + enc(thread.id) + "/trash", "", nullptr},
        {"spam", [&] { run(provider.spam(core::ThreadId(threads[1].id))); }, "POST",
         "/mail/threads/" + enc(threads[1].id) + "/spam", "", nullptr},
        {"spam and unsubscribe",
         [&] { EXPECT_TRUE(run(provider.spamNewsletter(core::ThreadId(threads[1].id))).ok); },
         "POST", "/mail/threads/" + enc(threads[1].id) + "/spam-newsletter", "", nullptr},
        {"send later",
         [&] {
             // Sending posts the whole message with its scheduling fields and the attachment's
             // content in base64. The reply carries the id of the mail it answers, and the call
             // returns the sent mail, checked here by its subject.
             EXPECT_EQ(
                 run(provider.sendMail(reply, {{"a.txt", "text/plain", "hoi"}}, later)).subject,
                 "Re: offerte");
         },
         "POST", "/mail/send", "provider=gmail&connectionId=" + conn,
         json::parse(R"({"to":[{"email":"klant@voorbeeld.nl","name":"Klant"}],"cc":[],"bcc":[],
             "subject":"Re: offerte","bodyHtml":"<p>Dank</p>","bodyText":"Dank",
             "inReplyToMailId":")" +
                     mailId + R"(","forwardSourceMailId":null,"mode":"scheduled",
             "scheduledAt":"2026-12-16T08:00:00.000Z",
             "attachments":[{"filename":"a.txt","mimeType":"text/plain","contentBase64":"aG9p"}]})")},
    };
    // The log is cleared per row so a stray request from one operation cannot pass for the next.
    // Every request must carry the JSON content type and the bearer token.
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        api.control("DELETE", "/requests");
        e.call();
        const auto sent = received();
        ASSERT_EQ(sent.size(), 1u) << sent.dump();
        EXPECT_EQ(sent[0]["method"], e.method);
        EXPECT_EQ(sent[0]["path"], e.path);
        EXPECT_EQ(sent[0]["query"], e.query);
        EXPECT_EQ(sent[0]["contentType"], "application/json");
        EXPECT_TRUE(sent[0]["bearer"].get<bool>());
        EXPECT_EQ(bodyOf(sent[0]), e.body);
    }
    // Archive, trash and spam tell the reminders; spam-and-unsubscribe and restore do too, by kind.
    EXPECT_EQ(actedOn.size(), 5u);
}

TEST_F(BackendProviderTest, TheFirstRequestAlignsTheSessionAndQueriesWithoutTextSendNothing) {
    // Blank queries, a one-letter deep query and a deep query without a connection are all
    // answered empty without any request. Nothing has aligned the session yet.
    EXPECT_TRUE(run(provider.searchThreads("   ", {})).empty());
    EXPECT_TRUE(run(provider.searchThreadsDeep("a", {conn, std::nullopt})).empty());
    EXPECT_TRUE(run(provider.searchThreadsDeep("offerte", {})).empty());
    EXPECT_EQ(received().size(), 0u);

    // The first real request brings the alignment POST with it.
    inbox();
    json sent = json::array();
    for (const auto& r : received())
        if (r["path"] != "/mail/events") // the session's stream opens with it
            sent.push_back(r);
    ASSERT_EQ(sent.size(), 2u);
    // The alignment goes out with the list, without being waited for: the two requests race on
    // their own connections, so the order in which the server sees them is not fixed.
    const auto sync = std::find_if(sent.begin(), sent.end(),
                                   [](const json& r) { return r["path"] == "/mail/sync/gmail"; });
    ASSERT_NE(sync, sent.end());
    EXPECT_EQ((*sync)["method"], "POST");
    EXPECT_EQ((*sync)["query"], "connectionId=" + conn);
    EXPECT_EQ(provider.alignedSessionKey(), "gmail:" + conn);
    api.control("DELETE", "/requests");
    inbox();
    EXPECT_EQ(received().size(), 1u) << "an aligned session is not aligned again";
}

TEST_F(BackendProviderTest, IdsAreOnePathComponent) {
    // An id from the address bar or drag data cannot reach another endpoint.
    const std::string hostile = "gmail:" + conn + ":../../users/me?x=1#y";
    // Encoded as one component, the id names a thread the server does not have. The server answers
    // 404, and the provider raises NotFoundError with its own text.
    try {
        run(provider.fetchThread(core::ThreadId(hostile)));
        FAIL() << "expected NotFoundError";
    } catch (const NotFoundError& e) {
        EXPECT_STREQ(e.what(), "Niet gevonden");
    }
    // The session alignment may reach the server after the thread request, so the thread
    // request is looked for rather than taken as the last one.
    std::vector<std::string> mailPaths;
    // Any path under /users would show the id escaping its component. Only the encoded thread path
    // with an empty query may appear.
    for (const auto& request : received()) {
        const auto path = request["path"].get<std::string>();
        if (path.starts_with("/mail/threads") || path.starts_with("/users"))
            mailPaths.push_back(path + "?" + request["query"].get<std::string>());
    }
    EXPECT_EQ(mailPaths,
              std::vector<std::string>{"/mail/threads/" + core::encodeUriComponent(hostile) + "?"});
}

TEST_F(BackendProviderTest, FailuresReachTheCallerWithTheServersText) {
    const auto threads = inbox();
    struct Case {
        const char* name;
        json rule;
        std::string message;
    };
    // Each case fails the next archive once. A JSON error field or a plain-text body becomes the
    // message verbatim. An empty body gets a message built from the status, so 502 gives "API fout
    // (502)".
    const std::vector<Case> cases{
        {"error text",
         {{"status", 500}, {"body", {{"error", "Outlook weigert"}}}},
         "Outlook weigert"},
        {"throttled",
         {{"status", 429}, {"body", {{"error", "OUTLOOK_THROTTLED:7: druk"}}}},
         "OUTLOOK_THROTTLED:7: druk"},
        {"empty body", {{"status", 502}, {"body", ""}}, "API fout (502)"},
        {"plain text",
         {{"status", 503}, {"body", "even niet"}, {"contentType", "text/plain"}},
         "even niet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rule = c.rule;
        rule["method"] = "POST";
        rule["path"] = "/mail/threads/*/archive";
        rule["times"] = 1;
        arm(rule);
        // A NotFoundError fails the case; every other failure must arrive as a ProviderError with
        // code API_ERROR.
        try {
            run(provider.archive(core::ThreadId(threads[0].id)));
            FAIL() << "expected a failure";
        } catch (const NotFoundError&) {
            FAIL() << "not a 404";
        } catch (const ProviderError& e) {
            EXPECT_EQ(e.code(), "API_ERROR");
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_TRUE(actedOn.empty()) << "no reminder side effect for a failed action";
}

TEST_F(BackendProviderTest, WithoutAGmailOrOutlookMailboxNothingIsAsked) {
    // An account with no provider type or connection makes the provider refuse before sending
    // anything, with AUTH_ERROR.
    Account placeholder;
    placeholder.id = "acc-personal";
    placeholder.email = "jij@voorbeeld.nl";
    placeholder.displayName = "Persoonlijk";
    mailbox.accounts = {placeholder};
    mailbox.activeAccountId = "acc-personal";
    try {
        inbox();
        FAIL() << "expected AUTH_ERROR";
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.code(), "AUTH_ERROR");
        EXPECT_STREQ(e.what(), "Stel Gmail of Outlook in onder Integraties.");
    }
    EXPECT_EQ(received().size(), 0u);
    try {
        // connect accepts only Gmail and Outlook, so IMAP credentials are refused with
        // UNSUPPORTED_PROVIDER.
        run(provider.connect({"acc-x", CredentialsType::Imap}));
        FAIL();
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.code(), "UNSUPPORTED_PROVIDER");
        EXPECT_STREQ(e.what(), "Alleen Gmail/Outlook worden ondersteund via backend");
    }
}

TEST_F(BackendProviderTest, TwoArchivesReachTheBackendInCallOrderWhenTheFirstFails) {
    const auto threads = inbox();
    ASSERT_GE(threads.size(), 2u);
    api.control("DELETE", "/requests");
    // The first archive is answered slowly, and with a failure.
    arm({{"method", "POST"},
         {"path", "/mail/threads/" + core::encodeUriComponent(threads[0].id) + "/archive"},
         {"status", 500},
         {"delayMs", 300},
         {"times", 1}});
    // attempt records each outcome in completion order. The first attempt is spawned and left
    // running, and the second is run. The loop then continues until both have finished.
    std::vector<std::string> outcomes;
    auto attempt = [](BackendMailProvider* p, std::string id,
                      std::vector<std::string>* out) -> core::Task<bool> {
        try {
            auto archiving = p->archive(core::ThreadId(id));
            co_await std::move(archiving);
            out->push_back(id + " ok");
        } catch (const ProviderError& e) {
            out->push_back(id + " " + e.what());
        }
        co_return true;
    };
    core::spawn([](core::Task<bool> t) -> core::Task<void> {
        co_await std::move(t);
    }(attempt(&provider, threads[0].id, &outcomes)));
    // The second archive is started while the first still waits its 300 ms. The expected outcomes
    // and request order show it reaches the backend only after the first has failed.
    run(attempt(&provider, threads[1].id, &outcomes));
    testsupport::driveVirtualLoop(scheduler, http, [&] { return outcomes.size() == 2; });

    EXPECT_EQ(outcomes, (std::vector<std::string>{threads[0].id + " Gesimuleerde fout (500)",
                                                  threads[1].id + " ok"}));
    std::vector<std::string> order;
    for (const auto& r : received())
        if (r["path"].get<std::string>().ends_with("/archive"))
            order.push_back(r["path"]);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "/mail/threads/" + core::encodeUriComponent(threads[0].id) + "/archive",
                         "/mail/threads/" + core::encodeUriComponent(threads[1].id) + "/archive"}));
    // Only the successful archive notifies the observer.
    EXPECT_EQ(actedOn, (std::vector<std::string>{threads[1].id}));
}

TEST_F(BackendProviderTest, ARefusedStreamBacksOffAndAHelloResetsIt) {
    // The first three stream opens are refused with 401; the fourth is accepted.
    arm({{"path", "/mail/events"}, {"status", 401}, {"times", 3}});
    auto stop = provider.subscribeToChanges([](const MailChangeEvent&) {});
    runUntil(60s, [&] { return streamOpens.size() >= 4 && provider.reconnectAttempt() == 0; });
    // Trace: the first open is at 0 s, followed by waits of 2, 4 and 8 s, doubling per refusal.
    // That gives opens at 2, 6 and 14 s, and the accepted stream's hello sets the attempt count
    // back to 0.
    EXPECT_EQ(streamOpens, (std::vector<core::Millis>{0s, 2s, 6s, 14s}));
    EXPECT_EQ(provider.reconnectAttempt(), 0) << "the fourth stream said hello";
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "[parvel] SSE gesloten — plan reconnect"), 3);
    // The backend holds just one live stream, so the refused attempts left no streams open.
    EXPECT_EQ(api.control("GET", "/state")["streams"], 1);
    stop();
}

TEST_F(BackendProviderTest, AnEndedStreamIsReopenedByTheStreamClientItself) {
    // The stream ends once with EOF. It is reopened 3 s later without any SSE log line, so the
    // reopen came from the stream client itself and not from the provider's back-off, which logs.
    arm({{"path", "/mail/events"}, {"stream", "eof"}, {"times", 1}});
    auto stop = provider.subscribeToChanges([](const MailChangeEvent&) {});
    runUntil(20s, [&] { return streamOpens.size() >= 2; });
    EXPECT_EQ(streamOpens, (std::vector<core::Millis>{0s, 3s}));
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(),
                             [](const std::string& l) { return l.find("SSE") != l.npos; }));
    stop();
}

TEST_F(BackendProviderTest, AStreamThatFallsSilentAfterPingsIsForcedToReconnect) {
    // Pings every 50 ms let serverSendsPings() turn true quickly. The armed stream then goes
    // silent after two pings.
    api.control("POST", "/settings", {{"pingMs", 50}});
    arm({{"path", "/mail/events"}, {"stream", "silent-after-pings"}, {"pings", 2}, {"times", 1}});
    auto stop = provider.subscribeToChanges([](const MailChangeEvent&) {});
    std::optional<core::Millis> pinged;
    runUntil(120s, [&] {
        if (!pinged && provider.serverSendsPings())
            pinged = sinceStart();
        return streamOpens.size() >= 2;
    });
    ASSERT_TRUE(pinged);
    ASSERT_EQ(streamOpens.size(), 2u);
    // The forced reconnect must come between 42 and 47 s after the pings were first noticed.
    EXPECT_GE(streamOpens[1] - *pinged, 42s);
    EXPECT_LE(streamOpens[1] - *pinged, 47s);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
        return l.starts_with("[parvel] SSE stil ") && l.ends_with("s — forceer reconnect");
    }));
    stop();
}

TEST_F(BackendProviderTest, FiveNewMailEventsMakeOneChangeEvent) {
    std::vector<core::Millis> changes;
    auto stop = provider.subscribeToChanges(
        [&](const MailChangeEvent&) { changes.push_back(sinceStart()); });
    // Waits until the backend counts one open stream, so the burst is not sent before anyone
    // listens.
    runUntil(5s, [&] { return api.control("GET", "/state")["streams"] == 1; });
    api.control("POST", "/events/burst", {{"email", user.email}, {"count", 5}});
    // Five new-mail events in one burst must yield a single change event within the 3 s that
    // follow.
    runUntil(sinceStart() + 3s);
    EXPECT_EQ(changes.size(), 1u);
    stop();
}

TEST_F(BackendProviderTest, MailThatArrivesIsAnnouncedAsAdded) {
    std::vector<Mail> added;
    std::vector<core::Task<std::vector<Thread>>> refreshes;
    // The way the cache responds to a change: it lists the inbox again.
    auto stop = provider.subscribeToChanges([&](const MailChangeEvent& e) {
        if (const auto* a = std::get_if<MailAdded>(&e))
            added.push_back(a->mail);
        else
            core::spawn([](BackendMailProvider* p) -> core::Task<void> {
                auto listing = p->fetchThreads("inbox", {}, 100, {});
                co_await std::move(listing);
            }(&provider));
    });
    inbox(); // the list the next one is compared with
    // Lets the baseline settle, and anything announced so far is dropped before the delivery.
    runUntil(2s);
    added.clear();
    const auto delivered = api.control("POST", "/deliver", {{"connectionId", conn}});
    // Waits up to 10 s for the delivered mail to be announced. The test then checks that it is the
    // mail the backend delivered, in its thread.
    runUntil(sinceStart() + 10s, [&] { return !added.empty(); });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].id, delivered["mail"]["id"]);
    EXPECT_EQ(added[0].threadId, delivered["threadId"]);

    // Archiving and restoring a thread announce changes too, but no new mail.
    const auto threads = inbox();
    // Archiving and then restoring the fourth inbox thread produce changes that must not add to
    // the one MailAdded.
    run(provider.archive(core::ThreadId(threads[3].id)));
    runUntil(sinceStart() + 3s);
    run(provider.restoreToInbox(core::ThreadId(threads[3].id)));
    runUntil(sinceStart() + 3s);
    EXPECT_EQ(added.size(), 1u);
    stop();
}

TEST_F(BackendProviderTest, ARepliesLeavesThroughTheMailboxOfTheOriginal) {
    // A second mailbox is linked on the backend but left out of the mailbox state. Its threads are
    // fetched by naming its connection.
    const auto second = api.linkMailbox(user, "gmail", 3, "mila@prive.nl");
    const auto otherThreads = [&] {
        FetchThreadsOptions o;
        o.connectionId = second;
        return run(provider.fetchThreads("inbox", {}, 5, o));
    }();
    ASSERT_FALSE(otherThreads.empty());
    std::vector<Mail> added;
    auto stop = provider.subscribeToChanges([&](const MailChangeEvent& e) {
        if (const auto* a = std::get_if<MailAdded>(&e))
            added.push_back(a->mail);
    });
    OutgoingMessage reply;
    reply.to = {{"klant@voorbeeld.nl", std::nullopt}};
    reply.subject = "Re: iets";
    reply.bodyText = "Goed";
    // The reply answers a mail from the second mailbox. It goes out through that mailbox's
    // connection rather than the active one, and the returned mail belongs to it.
    reply.inReplyToMailId = otherThreads[0].mailIds.back();
    api.control("DELETE", "/requests");
    const auto sent = run(provider.sendMail(reply, {}, {}));
    EXPECT_EQ(added.size(), 1u) << "the sent mail is announced at once";
    EXPECT_EQ(sent.accountId, second);
    auto requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], "provider=gmail&connectionId=" + second);

    // An Outlook original while the session is Gmail: the active mailbox sends.
    reply.inReplyToMailId = "outlook:" + second + ":x";
    api.control("DELETE", "/requests");
    // Only the request's query matters here, so a failure from the server is swallowed.
    try {
        run(provider.sendMail(reply, {}, {}));
    } catch (const ProviderError&) {
    }
    requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], "provider=gmail&connectionId=" + conn);
    stop();
}

TEST_F(BackendProviderTest, SwitchingMailboxesRealignsAndOnlyAProviderChangeRestartsTheStream) {
    const auto second = api.linkMailbox(user, "gmail", 3, "mila@prive.nl");
    const auto outlook = api.linkMailbox(user, "outlook", 3, "mila@kantoor.nl");
    // acc-2 is a second Gmail mailbox; acc-3 is an Outlook one, made through the helper's type
    // parameter.
    mailbox.accounts.push_back(gmailAccount("acc-2", second, "mila@prive.nl"));
    mailbox.accounts.push_back(
        gmailAccount("acc-3", outlook, "mila@kantoor.nl", AccountProviderType::Outlook));
    auto stop = provider.subscribeToChanges([](const MailChangeEvent&) {});
    inbox();
    runUntil(1s);
    // Stream opens counted after the first alignment, as the baseline for the two switches.
    const auto opensAtStart = streamOpens.size();

    mailbox.activeAccountId = "acc-2";
    api.control("DELETE", "/requests");
    inbox();
    runUntil(2s);
    EXPECT_EQ(provider.alignedSessionKey(), "gmail:" + second);
    // The realignment names the new mailbox; the list request may reach the server first.
    const auto log = received();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const json& r) {
        return r["query"] == "connectionId=" + second;
    })) << log.dump();
    EXPECT_EQ(streamOpens.size(), opensAtStart) << "same provider, same stream";

    mailbox.activeAccountId = "acc-3";
    inbox();
    runUntil(3s);
    EXPECT_EQ(provider.alignedSessionKey(), "outlook:" + outlook);
    EXPECT_EQ(streamOpens.size(), opensAtStart + 1) << "another provider, a new stream";

    // After a disconnect, the provider closes its stream and forgets the session's provider.
    provider.clearSessionAfterDisconnect();
    EXPECT_FALSE(provider.streamOpen());
    EXPECT_FALSE(provider.sessionProvider());
    stop();
}

TEST_F(BackendProviderTest, ManualSyncAndFolderCountsNeedNoAlignment) {
    api.linkMailbox(user, "outlook", 3, "mila@kantoor.nl");
    api.control("DELETE", "/requests");
    // A manual sync names the provider in its path and sends no query, and folder counts name only
    // the provider. Neither triggers the session alignment, so exactly two requests are logged, in
    // call order.
    const auto answer = run(provider.syncNow("outlook", 240s));
    EXPECT_TRUE(answer.connectionErrors.empty());
    const auto counts = run(provider.outlookFolderCounts());
    ASSERT_EQ(counts.connections.size(), 1u);
    EXPECT_EQ(counts.connections[0].email, "mila@kantoor.nl");
    EXPECT_GT(counts.connections[0].threadCount, 0);
    const auto sent = received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/mail/sync/outlook");
    EXPECT_EQ(sent[0]["query"], "");
    EXPECT_EQ(sent[1]["path"], "/mail/debug/folder-counts");
    EXPECT_EQ(sent[1]["query"], "provider=outlook");
}

} // namespace
} // namespace parvel::mail
