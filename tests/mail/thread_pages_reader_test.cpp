// The fast reader of stored thread lists must read exactly what the regular JSON reader reads:
// the same threads from the same text, and a refusal where the regular reader refuses.
#include "mail/thread_pages_reader.hpp"

#include "core/time.hpp"
#include "mail/demo_seed.hpp"
#include "mail/records_json.hpp"
#include "mail/thread_builder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace parvel::mail {
namespace {

// simdjson needs its input in a padded buffer, so the text is copied into a padded_string before
// parsing. `.value()` throws when simdjson rejects the text, so malformed JSON shows up as an
// exception in the refusal tests, the same way a refusal from readThreadPages does.
ThreadPages readFast(const std::string& text) {
    simdjson::dom::parser parser;
    return readThreadPages(parser.parse(simdjson::padded_string(text)).value());
}

// Serialises through nlohmann's conversion for ThreadPages, so every round trip feeds the fast
// reader exactly the text the regular writer would store.
std::string pagesText(const ThreadPages& pages) {
    return nlohmann::json(pages).dump();
}

// Gives every listed field a non-default value. The subject mixes a quote, a backslash, accented
// letters and an emoji, so both string escaping and multi-byte UTF-8 are read back. The second
// participant has no name, which covers a null inside an array element.
Thread listed(std::string id) {
    Thread t;
    t.id = std::move(id);
    t.accountId = "c1";
    t.subject = "Offerte \"zomer\" — ünïcode \\ 😀";
    t.mailIds = {"m1", "m2"};
    t.participants = {{"jan@example.nl", "Jan"}, {"anon@example.nl", std::nullopt}};
    t.lastActiveAt = "2026-12-01T09:30:00.000Z";
    t.hasAttachments = true;
    t.latestStatus = MailStatus::Unread;
    t.latestLabels = std::vector<std::string>{"klanten", "met spatie"};
    t.latestFrom = Participant{"jan@example.nl", "Jan"};
    t.latestSnippet = "Tot morgen";
    t.folder = "inbox";
    return t;
}

// Builds one thread per stored shape: fully listed, bare with only id and lastActiveAt, each
// non-default status, with an AI summary, replied and muted, as a search hit, with embedded
// messages, and with an empty label list and no latest sender.
TEST(ThreadPagesReader, ReadsBackEveryShapeAThreadIsStoredIn) {
    std::vector<Thread> shapes;
    shapes.push_back(listed("common"));
    Thread bare;
    bare.id = "bare";
    bare.lastActiveAt = "2026-01-01T00:00:00.000Z";
    shapes.push_back(bare);
    // Each id carries the status name, so a failing comparison points at the status that was
    // misread.
    for (auto status :
         {MailStatus::Read, MailStatus::Archived, MailStatus::Trashed, MailStatus::Spam}) {
        auto t = listed(std::string("status-") + mailStatusName(status));
        t.latestStatus = status;
        shapes.push_back(t);
    }
    auto summarised = listed("summary");
    summarised.aiSummary = AiSummary{"Jan vraagt een offerte", 80};
    shapes.push_back(summarised);
    auto replied = listed("replied");
    replied.userActionType = UserActionType::Replied;
    replied.isMuted = true;
    shapes.push_back(replied);
    auto hit = listed("search-hit");
    hit.searchHitCount = 3;
    hit.searchSnippet = "de offerte";
    hit.searchSnippetSource = SearchSnippetSource::Attachment;
    shapes.push_back(hit);
    auto withMails = listed("with-mails");
    Mail mail;
    mail.id = "m1";
    mail.threadId = "with-mails";
    mail.subject = "Offerte";
    withMails.messages = std::vector<Mail>{mail};
    shapes.push_back(withMails);
    auto noLabels = listed("labels-empty");
    // An empty labels vector is not the same as an absent one, and the reader must keep the two
    // apart. Resetting latestFrom covers an absent optional sender in the same thread.
    noLabels.latestLabels = std::vector<std::string>{};
    noLabels.latestFrom.reset();
    shapes.push_back(noLabels);

    // Three pages: all the shapes, then a single thread, then an empty page. This way page
    // boundaries and an empty inner array are read back too.
    const ThreadPages pages{ThreadPage(shapes.begin(), shapes.end()), {listed("second-page")}, {}};
    EXPECT_EQ(readFast(pagesText(pages)), pages);
}

TEST(ThreadPagesReader, ReadsTheDemoMailboxAsTheRegularReaderDoes) {
    std::map<std::string, std::vector<Mail>> byThread;
    // A fixed instant keeps the seeded mailbox the same on every run. The map groups mails by
    // thread id and iterates the ids in sorted order, so the page order is stable.
    for (auto& m : demoSeedMails(core::instantFromEpochMillis(1'765'000'000'000)))
        byThread[m.threadId].push_back(m);
    ThreadPage page;
    for (auto& [id, mails] : byThread)
        if (auto t = buildThreadFromMails(id, "demo", mails))
            page.push_back(*t);
    // Guards against a seed so small that the comparison would prove little.
    ASSERT_GT(page.size(), 10u);
    const auto text = pagesText({page});
    // Compares with the regular reader's result, not with page itself. What is checked is
    // agreement between the two readers, not a lossless round trip.
    EXPECT_EQ(readFast(text), nlohmann::json::parse(text).get<ThreadPages>());
}

// Hand-written stored text, where the two readers must agree: same result, or both refuse.
TEST(ThreadPagesReader, AgreesWithTheRegularReaderOnOddStoredText) {
    // Each entry probes one irregularity. They cover explicit nulls for optional fields and lists,
    // a null name or an extra key in a participant, an unknown nested field, an unknown status,
    // and a sender without an address. They also cover a wrong value type, a missing id or
    // lastActiveAt, a mixed-type list, a duplicate key, and a string where an object belongs. The
    // test fixes no outcome for any of them, only that both readers give the same one.
    const std::vector<std::string> threads{
        R"({"id":"a","lastActiveAt":"x","latestFrom":null,"latestLabels":null,"latestSnippet":null,"folder":null,"aiSummary":null,"latestStatus":null})",
        R"({"id":"a","lastActiveAt":"x","mailIds":null,"participants":null})",
        R"({"id":"a","lastActiveAt":"x","participants":[{"email":"p@x.nl","name":null}]})",
        R"({"id":"a","lastActiveAt":"x","participants":[{"email":"p@x.nl","extra":1}]})",
        R"({"id":"a","lastActiveAt":"x","unknownField":{"nested":[1,2]}})",
        R"({"id":"a","lastActiveAt":"x","latestStatus":"snoozed"})",
        R"({"id":"a","lastActiveAt":"x","latestFrom":{"name":"no address"}})",
        R"({"id":"a","lastActiveAt":"x","subject":7})",
        R"({"id":"a","lastActiveAt":"x","hasAttachments":null})",
        R"({"id":"a","lastActiveAt":"x","accountId":null})",
        R"({"lastActiveAt":"x"})",
        R"({"id":"a"})",
        R"({"id":"a","lastActiveAt":"x","mailIds":["m",3]})",
        R"({"id":"a","id":"b","lastActiveAt":"x"})",
        R"("not a thread")",
    };
    for (const auto& thread : threads) {
        SCOPED_TRACE(thread);
        // Wraps the thread as the only thread of the only page.
        const auto text = "[[" + thread + "]]";
        std::optional<ThreadPages> regular;
        try {
            // Any std::exception from nlohmann counts as the regular reader refusing, which leaves
            // regular empty.
            regular = nlohmann::json::parse(text).get<ThreadPages>();
        } catch (const std::exception&) {
        }
        if (regular)
            EXPECT_EQ(readFast(text), *regular);
        else
            EXPECT_ANY_THROW(readFast(text));
    }
}

// Stored text must be an array of pages, each page itself an array. An object at the top, a page
// that is an object, null, and a page that is a number are all refused. An empty top-level array
// reads as zero pages.
TEST(ThreadPagesReader, RefusesWhatIsNotPagesOfThreads) {
    for (const std::string text : {R"({"pages":[]})", R"([{"id":"a"}])", "null", "[[], 3]"}) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(readFast(text));
    }
    EXPECT_EQ(readFast("[]"), ThreadPages{});
}

} // namespace
} // namespace parvel::mail
