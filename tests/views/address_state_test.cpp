#include "views/address_state.hpp"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::views;
using frame::Address;

TEST(AddressState, ReadsOnlyKnownViewsAndNonBlankThreads) {
    struct Case {
        const char* url;
        AddressState state;
    };
    const Case cases[] = {
        {"/", {}},
        {"/?view=sent&thread=t-1", {"sent", "t-1"}},
        {"/?view=aikosten", {}}, // the dashboard has its own path
        {"/?view=SENT", {}},
        {"/?thread=%20%20", {}},
        {"/?thread=+t+2+", {std::nullopt, "t 2"}},
        {"/?view=outlook-inbox-subfolders", {"outlook-inbox-subfolders", std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readAddressState(Address::parse(c.url)), c.state) << c.url;
}

TEST(AddressState, WritesViewAndThreadKeepingOnlyTheSignInParameters) {
    const auto plain = Address::parse("/");
    EXPECT_EQ(addressQuery(plain, "inbox", std::nullopt), "");
    EXPECT_EQ(addressQuery(plain, "sent", std::string("t-9")), "view=sent&thread=t-9");
    EXPECT_EQ(addressQuery(plain, "inbox", std::string("t-9")), "view=inbox&thread=t-9");
    const auto foreign =
        Address::parse("/?utm=x&mail_connected=1&view=spam&provider=gmail&connectionId=c%201&z=2");
    EXPECT_EQ(addressQuery(foreign, "archive", std::nullopt),
              "mail_connected=1&provider=gmail&connectionId=c%201&view=archive");
    // An id with characters that mean something in a query stays one value.
    EXPECT_EQ(addressQuery(plain, "inbox", std::string("a&b=c")), "view=inbox&thread=a%26b%3Dc");
    EXPECT_EQ(readAddressState(
                  Address::parse("/?" + addressQuery(plain, "drafts", std::string("a&b=c")))),
              (AddressState{"drafts", "a&b=c"}));
}

TEST(AddressState, BackAndForwardTargets) {
    EXPECT_EQ(historyTarget(Address::parse("/aikosten"), "inbox"),
              (HistoryTarget{"aikosten", std::nullopt}));
    EXPECT_EQ(historyTarget(Address::parse("/"), "aikosten"),
              (HistoryTarget{"inbox", std::nullopt}));
    EXPECT_EQ(historyTarget(Address::parse("/"), "sent"), (HistoryTarget{"inbox", std::nullopt}));
    EXPECT_EQ(historyTarget(Address::parse("/?view=trash&thread=t"), "inbox"),
              (HistoryTarget{"trash", "t"}));
    EXPECT_EQ(historyTarget(Address::parse("/?view=bogus"), "sent"),
              (HistoryTarget{"sent", std::nullopt}));
    EXPECT_EQ(threadWindowUrl("/", "sent", "gmail:c:1"), "/?view=sent&thread=gmail%3Ac%3A1");
}
