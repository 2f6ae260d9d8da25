/*
 * Tests `connectionToResume`, which looks through a list of connections, measured against a fixed
 * now, and returns the one whose first import should be resumed, or nothing. The table test edits
 * a single Gmail connection per case and checks only whether it is returned. The edits cover a
 * completion stamp, the done and total message counts, and how long ago the last sync was. The
 * second test checks that the first unfinished candidate alone decides the result, and that it
 * must carry an id.
 */
#include "session/import_resume.hpp"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::session;

namespace {

// A fixed now makes the two recency cases exact: 10:00:00.000 is exactly two hours earlier and
// still resumes, while 09:59:59.999 is one millisecond past that and does not.
const core::Instant kNow = *core::parseIsoInstant("2026-12-15T12:00:00.000Z");

// Only the id is varied. With no sync fields set, the untouched connection is the "never synced,
// nothing known" case, which resumes.
Connection connection(std::optional<std::string> id) {
    Connection c;
    c.id = std::move(id);
    c.provider = MailProviderKind::Gmail;
    c.email = "a@gmail.com";
    return c;
}

TEST(ImportResume, PicksTheFirstUnfinishedRecentImport) {
    struct Case {
        const char* what;
        std::function<void(Connection&)> edit;
        bool resumes;
    };
    const Case cases[] = {
        {"never synced, nothing known", [](Connection&) {}, true},
        {"completed", [](Connection& c) { c.initialSyncCompletedAt = "2026-12-15T11:00:00.000Z"; },
         false},
        {"total still counted (null)",
         [](Connection& c) { c.initialSyncMessagesTotal = std::optional<long long>{}; }, true},
        {"total 0", [](Connection& c) { c.initialSyncMessagesTotal = 0LL; }, true},
        {"total above done",
         [](Connection& c) {
             // Done 10 below total 11 leaves the import unfinished, so it resumes.
             c.initialSyncMessagesDone = 10;
             c.initialSyncMessagesTotal = 11LL;
         },
         true},
        {"total reached",
         [](Connection& c) {
             // Done equal to total counts as finished even though no completion stamp is set.
             c.initialSyncMessagesDone = 11;
             c.initialSyncMessagesTotal = 11LL;
         },
         false},
        {"total without done", [](Connection& c) { c.initialSyncMessagesTotal = 5LL; }, true},
        {"synced exactly two hours ago",
         [](Connection& c) { c.lastSyncedAt = "2026-12-15T10:00:00.000Z"; }, true},
        {"synced longer ago", [](Connection& c) { c.lastSyncedAt = "2026-12-15T09:59:59.999Z"; },
         false},
        {"unreadable sync time", [](Connection& c) { c.lastSyncedAt = "gisteren"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto conn = connection("c1");
        c.edit(conn);
        // Each case passes a one-element list, so the result says only whether this connection
        // qualifies.
        const auto found = connectionToResume({conn}, kNow);
        EXPECT_EQ(found.has_value(), c.resumes);
    }
}

TEST(ImportResume, TheFirstCandidateDecidesAndNeedsAnId) {
    auto done = connection("done");
    done.initialSyncCompletedAt = "2026-12-15T11:00:00.000Z";
    // The completed "done" connection is skipped, and "b" wins over "c" because it comes first.
    EXPECT_EQ(connectionToResume({done, connection("b"), connection("c")}, kNow)->id, "b");
    // The first unfinished connection has no id, so nothing is returned even though "c" follows
    // it.
    EXPECT_FALSE(connectionToResume({connection(std::nullopt), connection("c")}, kNow));
    EXPECT_FALSE(connectionToResume({}, kNow));
}

} // namespace
