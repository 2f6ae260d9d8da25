// What leaves the client, end to end over loopback: a message built here, queued, sent by the
// backend provider to the stand-in backend, and read back from the stand-in's copy.
#include "compose/compose_attachments.hpp"
#include "compose/forwarded_attachments.hpp"
#include "compose/outgoing_bodies.hpp"
#include "compose/pending_send_queue.hpp"
#include "core/local_database.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/backend_mail_provider.hpp"
#include "mail/records_json.hpp"
#include "session/bearer_interceptor.hpp"
#include "session/session_token.hpp"
#include "tests/backend/backend_fixture.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

namespace parvel::compose {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

backend::BackendOptions acceptingLargeMail() {
    auto options = testing::testBackendOptions();
    options.maxBodyBytes = 64 * 1024 * 1024;
    return options;
}

class SendOverBackendTest : public ::testing::Test {
protected:
    SendOverBackendTest() {
        session::SessionToken(store).write(user.token);
        session::installBearerInterceptor(http, store, server.baseUrl());
        mail::Account account;
        account.id = "acc-1";
        account.email = "mila@werk.nl";
        account.providerType = mail::AccountProviderType::Gmail;
        account.providerConnectionId = conn;
        mailbox.accounts = {account};
        mailbox.activeAccountId = "acc-1";
        provider.setMailboxStateSource([this] { return mailbox; });
        api.control("DELETE", "/sent");
    }

    // Forwards the queue's send to the real provider; the first argument is not used.
    PendingSendQueue::Sender sender() {
        return [this](std::string, mail::OutgoingMessage m, mail::SendOptions o) {
            return provider.sendMail(std::move(m), {}, std::move(o));
        };
    }
    // The no-op timer gives the virtual loop a point to advance to when nothing else is pending,
    // so the deadline can be reached. The ScopedTimer drops it on return.
    void runFor(core::Millis span, const std::function<bool()>& done) {
        const auto end = clock.now() + span;
        core::ScopedTimer stop = clock.after(span, [] {});
        testsupport::driveVirtualLoop(clock, http, [&] { return done() || clock.now() >= end; });
    }

    // Members initialise in this order: the server starts first, api uses its URL, the user is
    // registered through api, and conn links a Gmail mailbox for that user.
    testing::BackendServerThread server{acceptingLargeMail()};
    testing::BackendApi api{server.baseUrl()};
    core::ManualScheduler clock;
    core::HttpClient http{clock};
    core::MemoryKeyValueStore store;
    testing::TestUser user = api.registerUser("mila@voorbeeld.nl");
    std::string conn = api.linkMailbox(user, "gmail", 1, "mila@werk.nl");
    mail::MailboxState mailbox;
    mail::BackendMailProvider provider{http, store, server.baseUrl(), clock};
    testsupport::TemporaryFolder folder;
    core::LocalDatabase database{folder / "outbox.sqlite3"};
};

TEST_F(SendOverBackendTest, TheStandInKeepsExactlyWhatWasSentWithItsFiles) {
    Signature signature;
    signature.body = "Groet,\nJij";
    signature.logo = "data:image/png;base64,iVBORw0KGgo=";
    signature.layout = LogoLayout::LogoRight;
    // The typed text contains Markdown markers and angle brackets. The plain body keeps both
    // literally; the HTML escapes the brackets.
    const auto bodies = buildOutgoingBodies("Hoi **Bas**,\n\n<zie bijlage>", signature, "Mila");
    mail::OutgoingMessage message;
    message.to = {{"bas@klant.nl", "Bas"}};
    message.subject = "Offerte";
    message.bodyHtml = bodies.html;
    message.bodyText = bodies.text;
    std::string big(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The object lookup returns the big buffer for any URL. The declared size 20 << 20 equals
    // big.size().
    auto prepared = prepareAttachments(
        {{"att-1", "groot.bin", "application/octet-stream", 20 << 20, std::nullopt,
          "/object/groot"},
         {"att-2", "notitie.txt", "text/plain", 2, "data:text/plain;base64,aGk=", std::nullopt}},
        [&](std::string_view) { return std::make_shared<const std::string>(big); });
    message.attachments = prepared.metas;

    std::optional<std::string> sentId;
    std::string failure;
    // No fallback is given, since this test never restarts the queue.
    PendingSendQueue queue(clock, &database, sender(), {});
    const auto id = queue.enqueue(message, 5000ms, prepared.sendOptions,
                                  {[&](const std::string& mailId) { sentId = mailId; },
                                   {},
                                   [&](const std::string& error) { failure = error; }});
    // No deadline of its own: while 27 MB are on their way, virtual time must not run out.
    testsupport::driveVirtualLoop(clock, http, [&] { return sentId || !failure.empty(); });
    ASSERT_TRUE(sentId) << failure;

    const auto sent = api.control("GET", "/sent");
    ASSERT_EQ(sent.size(), 1u);
    // The queue's entry id doubles as the idempotency key the provider sends.
    EXPECT_EQ(sent[0]["idempotencyKey"], id);
    // The request is routed by the provider type and the connection id from the account.
    EXPECT_EQ(sent[0]["query"], "provider=gmail&connectionId=" + conn);
    const auto& body = sent[0]["body"];
    EXPECT_EQ(body["bodyText"], "Hoi **Bas**,\n\n<zie bijlage>\n\nGroet,\nMila");
    EXPECT_EQ(body["bodyHtml"], bodies.html);
    EXPECT_NE(body["bodyHtml"].get<std::string>().find("&lt;zie bijlage&gt;"), std::string::npos);
    EXPECT_EQ(body["mode"], "now");
    ASSERT_EQ(body["attachments"].size(), 2u);
    // Attachments keep their order, so groot.bin comes first.
    EXPECT_EQ(base64Decoded(body["attachments"][0]["contentBase64"].get<std::string>()), big);
    EXPECT_EQ(sent[0]["mailId"], *sentId);

    // And the mail the stand-in stored hands the same 20 MB back.
    const auto stored = api.call("GET", "/mail/messages/" + *sentId, user.token).json();
    const auto attId = stored["attachments"][0]["id"].get<std::string>();
    const auto file = api.call(
        "GET", "/mail/messages/" + *sentId + "/attachments/" + attId + "/file", user.token);
    EXPECT_EQ(file.status, 200);
    // EXPECT_TRUE with == prints only the message on failure, rather than both 20 MiB strings.
    EXPECT_TRUE(file.body == big) << "received intact";
}

TEST_F(SendOverBackendTest, ASendRepeatedWithTheSameKeyIsDeliveredOnce) {
    mail::OutgoingMessage message;
    message.to = {{"bas@klant.nl", std::nullopt}};
    message.subject = "Eén keer";
    message.bodyText = "x";
    mail::SendOptions options;
    options.idempotencyKey = "send-1-abcd";
    std::vector<std::string> ids;
    // The same message and key are sent twice, each waited on to completion before the next.
    for (int i = 0; i < 2; ++i) {
        std::optional<mail::Mail> sent;
        // The coroutine lambda takes everything as parameters and captures nothing. Parameters are
        // copied into the coroutine frame, while captures would live in the lambda temporary,
        // which is destroyed when the full expression ends.
        core::spawn([](mail::BackendMailProvider* p, mail::OutgoingMessage m, mail::SendOptions o,
                       std::optional<mail::Mail>* out) -> core::Task<void> {
            *out = co_await p->sendMail(std::move(m), {}, std::move(o));
        }(&provider, message, options, &sent));
        // Waits at most 30 s of virtual time for each answer.
        runFor(30s, [&] { return sent.has_value(); });
        ASSERT_TRUE(sent);
        ids.push_back(sent->id);
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(api.control("GET", "/sent").size(), 1u);
}

TEST_F(SendOverBackendTest, AForwardCarriesTheOriginalFilesOrStopsWithTheirName) {
    std::optional<json> withFiles;
    const auto threads =
        api.call("GET", "/mail/threads?provider=gmail&folder=inbox&limit=100&connectionId=" + conn,
                 user.token)
            .json();
    for (const auto& t : threads) {
        // A thread without the hasAttachments flag (treated as false when absent) is skipped
        // without being fetched.
        if (!t.value("hasAttachments", false))
            continue;
        const auto full =
            api.call("GET", "/mail/threads/" + t["id"].get<std::string>(), user.token).json();
        for (const auto& m : full["messages"])
            if (!m["attachments"].empty() && !withFiles)
                withFiles = m;
    }
    ASSERT_TRUE(withFiles) << "the seeded mailbox has mail with files";
    const auto mail = withFiles->get<mail::Mail>();
    // Runs fetchForwardedAttachments to completion and returns either the files or the
    // AttachmentError text.
    auto fetch = [&](std::vector<mail::AttachmentMeta> list) {
        std::optional<std::vector<mail::SerializedAttachment>> out;
        std::string failure;
        core::spawn([](core::HttpClient* h, std::string base, std::string id,
                       std::vector<mail::AttachmentMeta> l,
                       std::optional<std::vector<mail::SerializedAttachment>>* result,
                       std::string* error) -> core::Task<void> {
            try {
                *result = co_await fetchForwardedAttachments(h, base, id, l);
            } catch (const AttachmentError& e) {
                *error = e.what();
            }
        }(&http, server.baseUrl(), mail.id, std::move(list), &out, &failure));
        testsupport::driveVirtualLoop(clock, http, [&] { return out || !failure.empty(); });
        return std::make_pair(out, failure);
    };
    const auto [files, none] = fetch(mail.attachments);
    ASSERT_TRUE(files) << none;
    const auto& first = mail.attachments.front();
    const auto original = api.call(
        "GET", "/mail/messages/" + mail.id + "/attachments/" + first.id + "/file", user.token);
    ASSERT_FALSE(files->empty());
    EXPECT_EQ(files->front().filename, first.filename);
    EXPECT_EQ(base64Decoded(files->front().contentBase64), original.body);

    // The first entry becomes a plain, non-inline file with an unknown id and a new name; the
    // fetch must stop with an error naming that file.
    auto missing = mail.attachments;
    missing.front().id = "bestaat-niet";
    missing.front().filename = "weg.pdf";
    missing.front().isInline = false;
    missing.front().contentId.reset();
    EXPECT_EQ(fetch(missing).second, "Bijlage \"weg.pdf\" kon niet worden opgehaald");
}

} // namespace
} // namespace parvel::compose
