// The mail requests: lists paged by `before`, threads and mails, actions, search, attachments,
// send, and their announcements on the event stream.
#include "tests/backend/backend_fixture.hpp"

#include "core/block_on.hpp"

#include <gtest/gtest.h>

#include <set>

namespace parvel::testing {
namespace {

using nlohmann::json;

// Each test gets a fresh fixture: its own server, a newly registered user and one linked Outlook
// mailbox. The members are initialised in declaration order, so the server must come before the
// client that reads its address, and the user before the mailbox linked to that user.
class MailContract : public ::testing::Test {
protected:
    BackendServerThread server;
    // Depends on `server` being declared above it; moving this member earlier would read the
    // address of a server that has not been constructed yet.
    BackendApi api{server.baseUrl()};
    TestUser user = api.registerUser("kees@voorbeeld.nl");
    // The Outlook connection id used by most requests below; SyncFoldersAndCounts expects this
    // mailbox to hold 120 threads in total.
    std::string conn = api.linkMailbox(user, "outlook", 12, "kees@werk.nl"); // 120 threads

    // Uses the non-fatal EXPECT, so a non-200 reply is reported with its path and body, and the
    // test still continues with whatever JSON the reply parsed to.
    json get(const std::string& path) const {
        auto reply = api.call("GET", path, user.token);
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return reply.json();
    }
    // With no body given, an empty JSON object is sent, which is what the action endpoints
    // (archive, trash, refetch) receive.
    json post(const std::string& path, const json& body = json::object()) const {
        auto reply = api.call("POST", path, user.token, body.dump());
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return reply.json();
    }
    // Always lists the fixture's own Outlook connection; callers pass a larger limit such as 500
    // when they need the whole folder rather than its newest threads.
    json list(const std::string& folder, int limit = 100) const {
        return get("/mail/threads?provider=outlook&folder=" + folder +
                   "&limit=" + std::to_string(limit) + "&connectionId=" + conn);
    }
    // The first listed thread whose latest mail matches.
    json findThread(const std::function<bool(const json&)>& wanted) const {
        // Folders are searched in this order and the first match wins; trash, spam and sent are
        // not searched.
        for (const auto& folder : {"inbox", "inbox_nested", "archive", "drafts"})
            for (const auto& t : list(folder, 500))
                if (wanted(t))
                    return t;
        // A default-constructed json is null, so callers check `is_null()` and stop with ASSERT
        // when nothing matched.
        return {};
    }
};

// Paging by "before" lists every thread of the folder once the repeats at the page boundaries
// are dropped.
TEST_F(MailContract, PagesByBeforeCoverTheFolderExactlyOnce) {
    // 26 months × 10 threads = 260 threads across the folders, most of them in the inbox.
    const auto big = api.linkMailbox(user, "gmail", 26, "kees@prive.nl");
    // Only one Gmail mailbox is linked in this test, so `connections[0]` is that mailbox.
    const auto counts = get("/mail/debug/folder-counts?provider=gmail");
    const long long inboxTotal = counts["connections"][0]["folders"]["inbox"];
    // More than 200 inbox threads with a limit of 100 means the loop has to follow at least two
    // `before` cursors.
    ASSERT_GT(inboxTotal, 200);

    std::vector<std::string> ids;
    // The string "9999" sorts after any timestamp that starts with a lower digit, so the first
    // thread always passes the newest-first check.
    std::string previousTime = "9999";
    std::string before;
    int pages = 0;
    // `pages` is incremented only when the loop goes on to another page, so at the break it holds
    // the number of pages that came back full. Example: 250 threads gives pages of 100, then 1
    // repeat + 99 new (199 seen), then 1 repeat + 51 new, which is short, so pages = 2 = 250 /
    // 100.
    for (;; ++pages) {
        const auto page =
            get("/mail/threads?provider=gmail&folder=inbox&limit=100&connectionId=" + big +
                (before.empty() ? "" : "&before=" + before));
        for (const auto& t : page) {
            const auto at = t["lastActiveAt"].get<std::string>();
            // "before" is "at or before": a page starts again at the previous page's last
            // thread (and any that share its time), which the client already has.
            if (!ids.empty() && t["id"] == ids.back() && at == previousTime)
                continue;
            // Timestamps are compared as strings, so this relies on every `lastActiveAt` having
            // the same format.
            EXPECT_LT(at, previousTime); // newest first, older each step (unique times here)
            previousTime = at;
            EXPECT_EQ(t["accountId"], big);
            EXPECT_EQ(t["folder"], "inbox");
            ids.push_back(t["id"]);
        }
        // A page shorter than the limit is the last one.
        if (page.size() < 100)
            break;
        // The cursor is the time of the last thread on this page, encoded so that it travels as a
        // single query value.
        before = core::encodeUriComponent(page.back()["lastActiveAt"].get<std::string>());
    }
    // With the inbox above 200, this means at least two full pages came back.
    EXPECT_EQ(pages, static_cast<int>(inboxTotal / 100));
    EXPECT_EQ(static_cast<long long>(ids.size()), inboxTotal);
    // A duplicate id would make the set smaller than the list, so this catches any repeat that the
    // skip above did not drop.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // The other mailbox's threads never leak into this listing.
    for (const auto& id : ids)
        EXPECT_EQ(id.rfind("gmail:" + big + ":", 0), 0u);
}

TEST_F(MailContract, ThreadAndMailRepliesHaveTheRecordShapes) {
    // The newest inbox thread; a limit of 1 is enough to get it.
    const auto t = list("inbox", 1)[0];
    for (const char* member :
         {"id", "accountId", "subject", "mailIds", "participants", "lastActiveAt", "aiSummary",
          "hasAttachments", "isMuted", "latestStatus", "latestLabels", "latestFrom",
          "latestSnippet", "folder"})
        EXPECT_TRUE(t.contains(member)) << member;
    const auto full = get("/mail/threads/" + t["id"].get<std::string>());
    // A thread's detail holds one message for each entry in its `mailIds` list.
    ASSERT_EQ(full["messages"].size(), t["mailIds"].size());
    const auto m = full["messages"].back();
    // Messages follow the `mailIds` order, so the last message is the latest mail.
    EXPECT_EQ(m["id"], t["mailIds"].back());
    for (const char* member :
         {"id", "accountId", "threadId", "from", "to", "cc", "bcc", "subject", "bodyHtml",
          "bodyText", "attachments", "receivedAt", "status", "labels", "messageMeta", "aiSummary",
          "reminderId", "readReceipts", "syncStatus"})
        EXPECT_TRUE(m.contains(member)) << member;
    // A thread's last activity is the time its latest mail was received.
    EXPECT_EQ(m["receivedAt"], t["lastActiveAt"]);
    // The single-mail endpoint must return exactly the record that is embedded in the thread
    // detail.
    EXPECT_EQ(get("/mail/messages/" + m["id"].get<std::string>()), m);
}

// A path id is decoded exactly once. Double encoding leaves a literal `%` in the id, so it is not
// found. An encoded "/archive" stays part of the id instead of reaching the action route, and an
// encoded "search/deep" does not reach the search route.
TEST_F(MailContract, PathIdsAreAcceptedEncodedOrNotButNeverChangeTheRoute) {
    const auto id = list("inbox", 1)[0]["id"].get<std::string>();
    const struct {
        std::string path;
        long status;
    } cases[] = {
        {"/mail/threads/" + id, 200},
        {"/mail/threads/" + core::encodeUriComponent(id), 200},
        {"/mail/threads/" + core::encodeUriComponent(core::encodeUriComponent(id)), 404},
        {"/mail/threads/" + core::encodeUriComponent(id + "/archive"), 404},
        {"/mail/threads/outlook%3A" + conn + "%3Anope", 404},
        {"/mail/threads/search%2Fdeep", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = api.call("GET", c.path, user.token);
        EXPECT_EQ(reply.status, c.status);
        // Refusals carry a JSON body with an "error" member, not just a status code.
        if (c.status != 200) {
            EXPECT_TRUE(reply.json().contains("error"));
        }
    }
    // A malformed escape is refused before routing.
    EXPECT_EQ(api.call("GET", "/mail/threads/%zz", user.token).status, 400);
    // Nothing was archived by the encoded "/archive" attempt.
    EXPECT_EQ(get("/mail/threads/" + id)["folder"], "inbox");
}

// The steps run in order on one thread: after each move, "restore" brings it back to the inbox
// with status "read", so each move starts from the same state.
TEST_F(MailContract, ThreadActionsMoveTheThreadBetweenFolders) {
    const auto id = list("inbox", 1)[0]["id"].get<std::string>();
    const auto path = "/mail/threads/" + core::encodeUriComponent(id);
    const struct {
        const char* action;
        const char* folder;
        const char* status;
    } steps[] = {{"archive", "archive", "archived"}, {"restore", "inbox", "read"},
                 {"trash", "trash", "trashed"},      {"restore", "inbox", "read"},
                 {"spam", "spam", "spam"},           {"restore", "inbox", "read"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        // Actions answer with exactly `{"ok": true}` and nothing else.
        EXPECT_EQ(post(path + "/" + step.action), json({{"ok", true}}));
        const auto thread = get(path);
        EXPECT_EQ(thread["folder"], step.folder);
        EXPECT_EQ(thread["latestStatus"], step.status);
        bool listed = false;
        // The whole target folder is scanned; once the id has been found, `||` skips the remaining
        // comparisons.
        for (const auto& t : list(step.folder, 500))
            listed = listed || t["id"] == id;
        EXPECT_TRUE(listed);
    }
}

// Read state and labels are set on the latest mail, and the thread's `latestStatus` and
// `latestLabels` must follow them.
TEST_F(MailContract, ReadAndLabelsChangeTheLatestMail) {
    const auto t = list("inbox", 1)[0];
    // Mail ids go into the path encoded, which is one of the forms the routing test accepts.
    const auto mailId = core::encodeUriComponent(t["mailIds"].back().get<std::string>());
    post("/mail/messages/" + mailId + "/read", {{"isRead", false}});
    EXPECT_EQ(get("/mail/threads/" + t["id"].get<std::string>())["latestStatus"], "unread");
    post("/mail/messages/" + mailId + "/read", {{"isRead", true}});
    EXPECT_EQ(get("/mail/threads/" + t["id"].get<std::string>())["latestStatus"], "read");

    // The same label is added twice; the count check below requires the second add to change
    // nothing. The label contains both a slash and a space.
    post("/mail/messages/" + mailId + "/labels",
         {{"add", {"klanten/mijn klanten"}}, {"remove", json::array()}});
    post("/mail/messages/" + mailId + "/labels",
         {{"add", {"klanten/mijn klanten"}}, {"remove", json::array()}});
    auto labels = get("/mail/messages/" + mailId)["labels"];
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "klanten/mijn klanten"), 1);
    // After the duplicate add, the thread's `latestLabels` must equal the latest mail's labels.
    EXPECT_EQ(get("/mail/threads/" + t["id"].get<std::string>())["latestLabels"], labels);
    post("/mail/messages/" + mailId + "/labels",
         {{"add", json::array()}, {"remove", {"klanten/mijn klanten"}}});
    labels = get("/mail/messages/" + mailId)["labels"];
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "klanten/mijn klanten"), 0);
}

// A reply is sent with an uploaded attachment; after that a forward is sent with none.
TEST_F(MailContract, SentMailIsFromTheMailboxAndAppearsInSent) {
    const auto original = list("inbox", 1)[0];
    const auto replyTo = original["mailIds"].back().get<std::string>();
    // `inReplyToMailId` makes this a reply to the latest inbox mail. `contentBase64` holds the
    // attachment bytes that the download further down must return.
    const json body{{"to", {{{"email", "ruben@devries-advies.nl"}, {"name", "Ruben"}}}},
                    {"cc", json::array()},
                    {"bcc", json::array()},
                    {"subject", "Re: " + original["subject"].get<std::string>()},
                    {"bodyHtml", "<p>Dank je!</p>"},
                    {"bodyText", "Dank je!"},
                    {"inReplyToMailId", replyTo},
                    {"forwardSourceMailId", nullptr},
                    {"mode", "now"},
                    {"scheduledAt", nullptr},
                    {"attachments",
                     {{{"filename", "notitie.txt"},
                       {"mimeType", "text/plain"},
                       {"contentBase64", "aGFsbG8gd2VyZWxk"}}}}};
    const auto sent = post("/mail/send?provider=outlook&connectionId=" + conn, body);
    // The sender is the linked mailbox address, not the address the user registered with.
    EXPECT_EQ(sent["from"]["email"], "kees@werk.nl");
    EXPECT_EQ(sent["labels"], json({"SENT"}));
    // A reply joins the thread of the mail it answers.
    EXPECT_EQ(sent["threadId"], original["id"]);
    ASSERT_EQ(sent["attachments"].size(), 1u);
    // The attachment is fetched by the id that the send reply assigned to it, under the encoded id
    // of the sent mail.
    const auto file =
        api.call("GET",
                 "/mail/messages/" + core::encodeUriComponent(sent["id"].get<std::string>()) +
                     "/attachments/" + sent["attachments"][0]["id"].get<std::string>() + "/file",
                 user.token);
    // The stored file holds the decoded bytes, not the base64 text that was sent.
    EXPECT_EQ(file.body, "hallo wereld");

    const auto sentList = list("sent", 5);
    ASSERT_FALSE(sentList.empty());
    // The reply makes the original thread the newest one in "sent", so it is listed first.
    EXPECT_EQ(sentList[0]["id"], original["id"]);
    // The sent mail becomes the thread's latest mail.
    EXPECT_EQ(sentList[0]["mailIds"].back(), sent["id"]);
    EXPECT_EQ(sentList[0]["userActionType"], "replied");

    // A forward starts its own thread and carries the original mail.
    auto forward = body;
    // Clearing `inReplyToMailId` and setting `forwardSourceMailId` turns the copied reply body
    // into a forward of the same mail.
    forward["inReplyToMailId"] = nullptr;
    forward["forwardSourceMailId"] = replyTo;
    forward["subject"] = "Fwd: iets";
    // No attachments are uploaded, so the single attachment checked below must come from the
    // forwarded mail itself.
    forward["attachments"] = json::array();
    const auto forwarded = post("/mail/send?provider=outlook&connectionId=" + conn, forward);
    EXPECT_NE(forwarded["threadId"], original["id"]);
    ASSERT_EQ(forwarded["attachments"].size(), 1u);
    // The original mail is attached as a whole message of type message/rfc822.
    EXPECT_EQ(forwarded["attachments"][0]["mimeType"], "message/rfc822");
}

TEST_F(MailContract, SendRefusesWhatCannotBeSent) {
    const auto send = [&](const json& body) {
        return api.call("POST", "/mail/send?provider=outlook&connectionId=" + conn, user.token,
                        body.dump());
    };
    // A body that is valid on its own; each case changes only the members in its patch.
    const json base{{"to", {{{"email", "a@b.nl"}}}},
                    {"subject", "x"},
                    {"bodyText", "x"},
                    {"bodyHtml", ""},
                    {"mode", "now"}};
    const struct {
        const char* name;
        json patch;
        long status;
    } cases[] = {
        {"no recipients", {{"to", json::array()}}, 400},
        {"recipient without address", {{"to", {{{"name", "x"}}}}}, 400},
        {"empty attachment",
         {{"attachments",
           {{{"filename", "leeg.pdf"}, {"mimeType", "application/pdf"}, {"contentBase64", ""}}}}},
         400},
        {"broken base64",
         {{"attachments",
           {{{"filename", "a.bin"}, {"mimeType", "x/y"}, {"contentBase64", "@@@"}}}}},
         400},
        {"scheduled without time", {{"mode", "scheduled"}}, 400},
        {"unknown forward source", {{"forwardSourceMailId", "outlook:" + conn + ":weg"}}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = base;
        // `update` replaces top-level members, so for example the "to" patch overwrites the whole
        // recipient list of the base body.
        body.update(c.patch);
        const auto reply = send(body);
        EXPECT_EQ(reply.status, c.status);
        // Every refusal, whether 400 or 404, carries an error message as a string.
        EXPECT_TRUE(reply.json()["error"].is_string());
    }
}

TEST_F(MailContract, SearchFindsSubjectsBodiesAndAfterBackfillAttachmentText) {
    // Before any backfill, hits can only come from subjects or bodies, and each hit reports at
    // least one match.
    const auto hits = get("/mail/threads/search?q=factuur&limit=80&connectionId=" + conn);
    ASSERT_FALSE(hits.empty());
    for (const auto& t : hits) {
        EXPECT_GE(t["searchHitCount"].get<int>(), 1);
        EXPECT_TRUE(t["searchSnippetSource"] == "subject" || t["searchSnippetSource"] == "body");
    }
    // Words that only occur inside the seeded files become findable after a backfill.
    EXPECT_TRUE(get("/mail/threads/search?q=opzegtermijn%20drie&connectionId=" + conn).empty());
    int extracted = 0;
    // Up to 10 rounds of at most 200 attachments each; the loop stops at the first round that
    // extracts nothing, which means the backlog is empty.
    for (int round = 0; round < 10; ++round) {
        const int n = post("/mail/attachments/backfill-text",
                           {{"connectionId", conn}, {"limit", 200}})["extracted"];
        if (n == 0)
            break;
        extracted += n;
    }
    EXPECT_GT(extracted, 0);
    const auto inFiles = get("/mail/threads/search?q=januari&connectionId=" + conn);
    ASSERT_FALSE(inFiles.empty());
    // The most relevant hit for a word that occurs only inside a seeded file reports the
    // attachment as its snippet source.
    EXPECT_EQ(inFiles[0]["searchSnippetSource"], "attachment");
    // A word that occurs nowhere gives an empty list, not an error.
    EXPECT_TRUE(get("/mail/threads/search?q=zzzqqq&connectionId=" + conn).empty());
}

// A mail is delivered into the fixture mailbox through the test control endpoint, and then
// searched with queries written as a user would type them.
TEST_F(MailContract, SearchFoldsAccentsAndTakesOperatorsAsTyped) {
    const auto delivered =
        api.control("POST", "/deliver",
                    {{"connectionId", conn},
                     {"from", {{"email", "jurgen@muller.de"}, {"name", "Jürgen Müller"}}},
                     {"subject", "Überweisung für März"},
                     {"bodyText", "Die Straße ist gesperrt."},
                     {"labels", {"klanten/duitsland"}}});
    const auto threadId = delivered["threadId"].get<std::string>();
    // True when the delivered thread is among the first 80 hits; the query is encoded so that
    // quotes, colons and spaces reach the server unchanged.
    const auto hits = [&](const std::string& q) {
        const auto found = get("/mail/threads/search?q=" + core::encodeUriComponent(q) +
                               "&limit=80&connectionId=" + conn);
        for (const auto& t : found)
            if (t["id"] == threadId)
                return true;
        return false;
    };
    const struct {
        const char* query;
        bool hit;
    } before[] = {
        {"uberweisung", true},
        {"UEBERWEISUNG", false},
        {"strasse gesperrt", true},
        {"from:muller", true},
        {"from:\"jürgen müller\"", true},
        {"muller -marz", false},
        {"from:jurgen is:unread label:klanten", true},
        {"from:jurgen is:read", false},
        {"from:jurgen has:attachment", false},
        {"from:jurgen after:today", true},
        {"from:jurgen before:today", false},
        {"NOT subject:overweisung from:jurgen", true},
        {"from:nobody OR subject:marz", true},
        {"in:archive from:jurgen", false},
    };
    // These expectations hold only while the thread is outside the trash; the trash step comes
    // after the loop.
    for (const auto& c : before)
        EXPECT_EQ(hits(c.query), c.hit) << c.query;

    // Moving the thread to trash changes which queries find it.
    post("/mail/threads/" + threadId + "/trash");
    EXPECT_FALSE(hits("from:jurgen"));         // trash is left out …
    EXPECT_TRUE(hits("in:trash from:jurgen")); // … unless asked for
    // `in:anywhere` searches every folder, trash included.
    EXPECT_TRUE(hits("in:anywhere uberweisung"));
}

TEST_F(MailContract, DeepSearchImportsProviderOnlyMailIntoTheLists) {
    const auto big = api.linkMailbox(user, "gmail", 26, "kees@prive.nl");
    // Sums every folder count of the Gmail connection, i.e. the threads the lists can show.
    const auto visible = [&] {
        long long n = 0;
        const auto counts = get("/mail/debug/folder-counts?provider=gmail");
        for (const auto& [folder, count] : counts["connections"][0]["folders"].items())
            n += count.get<long long>();
        return n;
    };
    const auto before = visible();
    // `from:@` can match any sender, so the number of hits is bounded by the limit of 50.
    const json query{{"q", "from:@"}, {"connectionId", big}, {"limit", 50}};
    const auto hits = post("/mail/threads/search/deep", query);
    ASSERT_FALSE(hits.empty());
    // Each thread found only at the provider is imported, and each one raises the listed total by
    // exactly one.
    EXPECT_EQ(visible(), before + static_cast<long long>(hits.size()));
    for (const auto& t : hits)
        EXPECT_EQ(get("/mail/threads/" + t["id"].get<std::string>())["id"], t["id"]);
    // Threads already imported no longer count as provider-only, so the same query finds nothing
    // new.
    EXPECT_TRUE(post("/mail/threads/search/deep", query).empty()); // already imported
    EXPECT_TRUE(post("/mail/threads/search/deep", {{"q", "x"}, {"connectionId", big}}).empty());
    // A deep search without a `connectionId` is refused with 400.
    EXPECT_EQ(
        api.call("POST", "/mail/threads/search/deep", user.token, json{{"q", "offerte"}}.dump())
            .status,
        400);
}

// Checks a mail whose inline images arrive only after a refetch, then downloads one file of each
// MIME type and checks its leading bytes, size and headers.
TEST_F(MailContract, AttachmentsAreRealFilesAndDeferredOnesAppearAfterRefetch) {
    // The seeded subject may be in either language, so both forms are accepted.
    const auto inline_ = findThread([](const json& t) {
        return t["subject"] == "Schetsen nieuwe huisstijl" || t["subject"] == "New brand sketches";
    });
    ASSERT_FALSE(inline_.is_null());
    const auto mailId = inline_["mailIds"].back().get<std::string>();
    const auto before = get("/mail/messages/" + mailId);
    // Before the refetch, the body already refers to its inline images by `cid:`.
    EXPECT_NE(before["bodyHtml"].get<std::string>().find("cid:"), std::string::npos);
    // The thread reports attachments even while the mail's own list may still be empty.
    EXPECT_TRUE(inline_["hasAttachments"].get<bool>());
    // A refetch returns the updated mail with its attachments filled in; the first one must be the
    // inline image.
    const auto after = post("/mail/messages/" + mailId + "/refetch");
    ASSERT_FALSE(after["attachments"].empty());
    const auto image = after["attachments"][0];
    EXPECT_EQ(image["isInline"], true);
    EXPECT_EQ(image["contentId"].get<std::string>().front(), '<');

    // The leading bytes each file of these MIME types must start with; the two Office formats both
    // start like a zip container.
    const struct {
        std::string mime;
        std::string magic;
    } kinds[] = {{"image/png", "\x89PNG"},
                 {"application/pdf", "%PDF-"},
                 {"text/calendar", "BEGIN:VCALENDAR"},
                 {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK"},
                 {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "PK"},
                 {"message/rfc822", "From: "}};
    // Each MIME type is verified once, on the first attachment found with it.
    std::set<std::string> checked;
    for (const auto& folder : {"inbox", "inbox_nested", "archive", "trash"})
        for (const auto& t : list(folder, 500)) {
            if (!t["hasAttachments"].get<bool>())
                continue;
            const auto thread = get("/mail/threads/" + t["id"].get<std::string>());
            for (const auto& m : thread["messages"])
                for (const auto& a : m["attachments"]) {
                    const auto mime = a["mimeType"].get<std::string>();
                    if (checked.count(mime))
                        continue;
                    // `?inline=1` asks for an inline content disposition, which is checked below.
                    const auto file =
                        api.call("GET",
                                 "/mail/messages/" + m["id"].get<std::string>() + "/attachments/" +
                                     a["id"].get<std::string>() + "/file?inline=1",
                                 user.token);
                    // Attachments whose MIME type is not in the table are downloaded but not
                    // checked.
                    for (const auto& k : kinds)
                        if (k.mime == mime) {
                            EXPECT_EQ(file.body.substr(0, k.magic.size()), k.magic) << mime;
                            // The downloaded byte count must equal the size the record reports.
                            EXPECT_EQ(static_cast<long long>(file.body.size()), a["sizeBytes"]);
                            EXPECT_EQ(file.headers.at("content-type"), mime);
                            EXPECT_EQ(file.headers.at("content-disposition").rfind("inline", 0),
                                      0u);
                            checked.insert(mime);
                        }
                }
        }
    // At least four of the six kinds must have appeared in the seeded folders.
    EXPECT_GE(checked.size(), 4u);
    // An attachment id that the mail does not have gives 404.
    EXPECT_EQ(
        api.call("GET", "/mail/messages/" + mailId + "/attachments/att99/file", user.token).status,
        404);
}

// Cases run in order: the open invite is accepted, "maybe" is refused with 400, a decline of a
// cancelled meeting conflicts (409), and an unknown mail id is not found.
TEST_F(MailContract, MeetingResponsesOnlyForOpenInvitations) {
    const auto invite = findThread([](const json& t) {
        return t["subject"].get<std::string>().rfind("Uitnodiging:", 0) == 0;
    });
    const auto cancelled = findThread([](const json& t) {
        return t["subject"].get<std::string>().rfind("Geannuleerd:", 0) == 0;
    });
    ASSERT_FALSE(invite.is_null());
    ASSERT_FALSE(cancelled.is_null());
    const auto inviteMail = "/mail/messages/" + invite["mailIds"].back().get<std::string>();
    // The invite's Outlook metadata marks it as a meeting request with a start time.
    const auto meta = get(inviteMail)["messageMeta"]["outlook"];
    EXPECT_EQ(meta["meetingMessageType"], "meetingRequest");
    EXPECT_TRUE(meta["startDateTime"]["dateTime"].is_string());
    const struct {
        std::string path;
        const char* action;
        long status;
    } cases[] = {
        {inviteMail, "accept", 200},
        {inviteMail, "maybe", 400},
        {"/mail/messages/" + cancelled["mailIds"].back().get<std::string>(), "decline", 409},
        {"/mail/messages/outlook:" + conn + ":weg", "accept", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.action);
        EXPECT_EQ(api.call("POST", c.path + "/meeting-response", user.token,
                           json{{"action", c.action}}.dump())
                      .status,
                  c.status);
    }
}

// Another user's threads, mails and connection are reported as not found (404) rather than
// forbidden, and a request without a token gets 401.
TEST_F(MailContract, OtherUsersMailIsNotFound) {
    const auto t = list("inbox", 1)[0];
    const auto other = api.registerUser("lies@voorbeeld.nl");
    const auto mailId = t["mailIds"].back().get<std::string>();
    for (const auto& path :
         {"/mail/threads/" + t["id"].get<std::string>(), "/mail/messages/" + mailId,
          "/mail/threads?folder=inbox&connectionId=" + conn})
        EXPECT_EQ(api.call("GET", path, other.token).status, 404) << path;
    EXPECT_EQ(
        api.call("POST", "/mail/threads/" + t["id"].get<std::string>() + "/trash", other.token)
            .status,
        404);
    // The refused trash action by the other user left the thread where it was.
    EXPECT_EQ(get("/mail/threads/" + t["id"].get<std::string>())["folder"], "inbox");
    EXPECT_EQ(api.call("GET", "/mail/threads?folder=inbox", "").status, 401);
}

TEST_F(MailContract, SyncFoldersAndCounts) {
    // A sync of this one connection reports how many threads it upserted.
    const auto sync = post("/mail/sync/outlook?connectionId=" + conn);
    EXPECT_TRUE(sync.contains("threadsUpserted"));
    // A sync without `connectionId`; it must report no connection errors.
    const auto manual = post("/mail/sync/outlook");
    EXPECT_EQ(manual["connectionErrors"], json::array());
    // This runs straight after the previous sync, so nothing is left to upsert.
    EXPECT_EQ(manual["threadsUpserted"], 0); // nothing changed since the previous sync
    const auto folders = get("/mail/folders?provider=outlook&connectionId=" + conn);
    std::set<std::string> ids;
    for (const auto& f : folders)
        ids.insert(f["id"].get<std::string>());
    // The standard folders must all be among the ids returned.
    for (const auto* id : {"inbox", "sent", "drafts", "archive", "trash", "spam"})
        EXPECT_TRUE(ids.count(id)) << id;
    const auto counts = get("/mail/debug/folder-counts?provider=outlook");
    ASSERT_EQ(counts["connections"].size(), 1u);
    // The total counts every thread of the fixture's mailbox, including the ones not listed yet.
    EXPECT_EQ(counts["totals"]["threadCount"], 120);
    long long listed = 0;
    for (const auto& [folder, n] : counts["connections"][0]["folders"].items())
        listed += n.get<long long>();
    // The folder counts cover only listed threads, so their sum can be below the total.
    EXPECT_LE(listed, 120); // remote-only threads are not counted until a deep search finds them
}

} // namespace
} // namespace parvel::testing
