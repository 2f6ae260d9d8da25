// The folder prefetch after sign-in, in virtual time.
#include "mail/folder_prefetch.hpp"

#include "tests/mail/cache_fixture.hpp"

namespace parvel::mail::testing {
namespace {

class FolderPrefetchTest : public CacheFixture {
protected:
    // Two entries share the name "inbox_nested", and the first of them carries folder id
    // "AAMk-inbox-child".
    FolderPrefetchInputs signedIn() {
        return {true,
                cache.activeAccountId(),
                {{"AAMk-inbox-child", "inbox_nested"},
                 {std::nullopt, "inbox_nested"},
                 {"AAMk-notes", "notes"}}};
    }
    FolderPrefetch prefetch{cache};
};

TEST_F(FolderPrefetchTest, WaitsThreeSecondsThenTwoWorkersWarmEveryFolderInOrder) {
    prefetch.update(signedIn());
    // With the fake's 10 ms latency, pairs start at 3,000, 3,010, 3,020 and 3,030 ms: inbox and
    // sent, drafts and archive, trash and spam, then inbox_nested.
    advance(2'999);
    EXPECT_TRUE(fake->calls.empty());
    advance(1);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list inbox", "list sent"}));
    advance(40);
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{"list inbox", "list sent", "list drafts", "list archive",
                                        "list trash", "list spam", "list inbox_nested"}));
    // The key includes the folder id, so this checks that the entry carrying an id was the one
    // warmed.
    EXPECT_TRUE(cache.isFresh(
        threadListKey("inbox_nested", cache.activeAccountId(), std::string("AAMk-inbox-child"))));
}

TEST_F(FolderPrefetchTest, SkipsFreshFoldersAndStopsWhenTheInputsChange) {
    fake->folders["inbox"] = threadRun(2);
    {
        // The observer's own fetch is the first "list inbox" call, and it leaves inbox fresh, so
        // the prefetch skips it.
        ThreadListObserver list(cache, {});
        advance(10);
    }
    prefetch.update(signedIn());
    advance(3'000);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list inbox", "list sent", "list drafts"}));
    prefetch.update({false, cache.activeAccountId(), {}}); // signed out: no further folder
    advance(60'000);
    EXPECT_EQ(fake->calls.size(), 3u);

    prefetch.update(signedIn());
    prefetch.update(signedIn()); // the same inputs do not restart the wait
    advance(3'000);
    // Two new requests bring the total to five: the repeated update kept the one pending wait
    // instead of restarting it.
    EXPECT_EQ(fake->calls.size(), 5u);
}

} // namespace
} // namespace parvel::mail::testing
