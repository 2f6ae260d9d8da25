/*
 * Checks how the view and open thread map to and from the address. readAddressState turns a parsed
 * Address into an AddressState, and addressQuery writes one back as a query string. historyTarget
 * picks the view for back and forward, and threadWindowUrl builds a thread window's URL. Each case
 * parses a literal with Address::parse and compares the result with a hand-written expected value.
 */
#include "views/address_state.hpp"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::views;
using frame::Address;
using frame::ViewName;

// A view is read only when its name matches exactly, so an unknown or upper-case name gives no
// view. A thread that is blank once decoded is dropped. In "+t+2+" each plus decodes to a space
// and the outer spaces are trimmed, which leaves "t 2".
TEST(AddressState, ReadsOnlyKnownViewsAndNonBlankThreads) {
    struct Case {
        const char* url;
        AddressState state;
    };
    const Case cases[] = {
        {"/", {}},
        {"/?view=sent&thread=t-1", {ViewName::Sent, "t-1"}},
        {"/?view=aikosten", {}}, // the dashboard has its own path
        {"/?view=SENT", {}},
        {"/?thread=%20%20", {}},
        {"/?thread=+t+2+", {std::nullopt, "t 2"}},
        {"/?view=outlook-inbox-subfolders", {ViewName::OutlookInboxSubfolders, std::nullopt}},
    };
    // The streamed URL labels whichever case fails.
    for (const auto& c : cases)
        EXPECT_EQ(readAddressState(Address::parse(c.url)), c.state) << c.url;
}

// The default state, inbox with no thread, writes an empty query. Once a thread is set, even
// view=inbox is written. From the foreign address only mail_connected, provider and connectionId
// survive, in their original order and with their escaping as it was; view and thread are appended
// after them.
TEST(AddressState, WritesViewAndThreadKeepingOnlyTheSignInParameters) {
    const auto plain = Address::parse("/");
    EXPECT_EQ(addressQuery(plain, ViewName::Inbox, std::nullopt), "");
    EXPECT_EQ(addressQuery(plain, ViewName::Sent, std::string("t-9")), "view=sent&thread=t-9");
    EXPECT_EQ(addressQuery(plain, ViewName::Inbox, std::string("t-9")), "view=inbox&thread=t-9");
    const auto foreign =
        Address::parse("/?utm=x&mail_connected=1&view=spam&provider=gmail&connectionId=c%201&z=2");
    EXPECT_EQ(addressQuery(foreign, ViewName::Archive, std::nullopt),
              "mail_connected=1&provider=gmail&connectionId=c%201&view=archive");
    // An id with characters that mean something in a query stays one value.
    EXPECT_EQ(addressQuery(plain, ViewName::Inbox, std::string("a&b=c")),
              "view=inbox&thread=a%26b%3Dc");
    // Round trip: an id escaped into the query reads back unchanged.
    EXPECT_EQ(readAddressState(Address::parse(
                  "/?" + addressQuery(plain, ViewName::Drafts, std::string("a&b=c")))),
              (AddressState{ViewName::Drafts, "a&b=c"}));
}

// The /aikosten path wins over the current view. The root path always means the inbox, even when
// leaving the dashboard. A query with an unknown view keeps the current view.
TEST(AddressState, BackAndForwardTargets) {
    EXPECT_EQ(historyTarget(Address::parse("/aikosten"), ViewName::Inbox),
              (HistoryTarget{ViewName::AiCosts, std::nullopt}));
    EXPECT_EQ(historyTarget(Address::parse("/"), ViewName::AiCosts),
              (HistoryTarget{ViewName::Inbox, std::nullopt}));
    EXPECT_EQ(historyTarget(Address::parse("/"), ViewName::Sent),
              (HistoryTarget{ViewName::Inbox, std::nullopt}));
    EXPECT_EQ(historyTarget(Address::parse("/?view=trash&thread=t"), ViewName::Inbox),
              (HistoryTarget{ViewName::Trash, "t"}));
    EXPECT_EQ(historyTarget(Address::parse("/?view=bogus"), ViewName::Sent),
              (HistoryTarget{ViewName::Sent, std::nullopt}));
    EXPECT_EQ(threadWindowUrl("/", ViewName::Sent, "gmail:c:1"),
              "/?view=sent&thread=gmail%3Ac%3A1");
}
