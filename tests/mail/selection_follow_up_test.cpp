// The open thread when the active mailbox changes, or when a thread of another mailbox is opened.
#include "mail/selection_follow_up.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using Kind = SelectionFollowUp::Kind;

Account account(std::string id, std::optional<std::string> connection) {
    Account a;
    a.id = std::move(id);
    a.email = a.id + "@werk.nl";
    a.providerType = AccountProviderType::Gmail;
    a.providerConnectionId = std::move(connection);
    return a;
}

// Builds a Gmail connection with the email derived from the id. The id is dereferenced with `*`,
// so it reads back the optional-like value assigned on the line before.
session::Connection connection(std::string id) {
    session::Connection c;
    c.id = std::move(id);
    c.provider = session::MailProviderKind::Gmail;
    c.email = *c.id + "@werk.nl";
    return c;
}

TEST(SelectionFollowUp, FollowsTheMailboxOfTheSelectionOrClearsIt) {
    const std::vector<Account> accounts{account("acc-a", "ca"), account("acc-b", "cb"),
                                        account("acc-local", std::nullopt)};
    const std::vector<session::Connection> connections{connection("ca"), connection("cb")};
    // Thread ids here take the form provider:connection:thread. The middle part is what the
    // expected results tie to the accounts: "ca" belongs to acc-a, "cb" to acc-b, and no account
    // or connection has "cz".
    const std::string ofA = "gmail:ca:t1";
    const std::string ofB = "gmail:cb:t2";
    const std::string ofUnlinked = "gmail:cz:t3";
    struct Case {
        const char* name;
        SelectionMoment before;
        SelectionMoment now;
        SelectionFollowUp expected;
    };
    // Each case gives the moment before and now as {active account id, selected thread id}. An
    // empty expected follow-up means nothing is done. For example, "a link to another mailbox's
    // thread" selects "gmail:cb:t2" while acc-a is active; "cb" is acc-b's connection, so the
    // expected action activates acc-b. In "both changed", the new thread's "ca" wins over the new
    // active acc-b.
    const Case cases[] = {
        {"nothing selected", {"acc-a", ofA}, {"acc-b", std::nullopt}, {}},
        {"the selection is of the active mailbox", {"acc-b", ofA}, {"acc-a", ofA}, {}},
        {"the account changed under the selection",
         {"acc-a", ofA},
         {"acc-b", ofA},
         {Kind::ClearSelection, {}}},
        {"a link to another mailbox's thread",
         {"acc-a", ofA},
         {"acc-a", ofB},
         {Kind::ActivateAccount, "acc-b"}},
        {"a link opened at start",
         {"", std::nullopt},
         {"acc-a", ofB},
         {Kind::ActivateAccount, "acc-b"}},
        {"both changed: the selection leads",
         {"acc-a", ofA},
         {"acc-b", std::string("gmail:ca:t9")},
         {Kind::ActivateAccount, "acc-a"}},
        {"a thread of a mailbox no account is linked to",
         {"acc-a", ofA},
         {"acc-a", ofUnlinked},
         {Kind::ClearSelection, {}}},
        {"ids without a connection (drafts, demo)",
         {"acc-a", ofA},
         {"acc-a", std::string("udraft-thr-1")},
         {}},
        {"the active account is not linked", {"acc-a", ofA}, {"acc-local", ofA}, {}},
        {"unchanged inputs do nothing", {"acc-a", ofB}, {"acc-a", ofB}, {}},
    };
    // The case name is streamed into the failure message so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(followUpSelection(c.before, c.now, accounts, connections), c.expected) << c.name;
}

TEST(SelectionFollowUp, WaitsWhileTheActiveConnectionIsNotAmongTheBackendsConnections) {
    // Right after a sign-in or an unlink the connections do not name the active account's yet.
    const std::vector<Account> accounts{account("acc-a", "ca"), account("acc-b", "cb")};
    // The selected thread's "ca" is listed among the connections, but the active acc-b links "cb",
    // which the list passed here lacks. The expected result is no action at all. The same inputs
    // with "cb" present clear the selection in the table above.
    const auto followUp = followUpSelection({"acc-a", "gmail:ca:t1"}, {"acc-b", "gmail:ca:t1"},
                                            accounts, {connection("ca")});
    EXPECT_EQ(followUp, SelectionFollowUp{});
}

} // namespace
} // namespace parvel::mail
