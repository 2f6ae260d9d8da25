// Identifier shapes: which ids carry a connection, and the address key comparisons use.
#include "mail/identifiers.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

TEST(Identifiers, ParseConnectionFromId) {
    const struct {
        std::string id;
        std::optional<std::string> connection;
    } cases[] = {
        {"outlook:c1:AAMkAD=", "c1"},
        {"gmail:conn-42:18c2f:x", "conn-42"},
        {"gmail:c1:", "c1"},
        {"outlook::rest", std::nullopt},         // empty connection part
        {"imap:c1:rest", std::nullopt},          // not a backend provider
        {"Gmail:c1:rest", std::nullopt},         // provider names are exact
        {"gmail:c1", std::nullopt},              // one colon only
        {"udraft-thr-d1", std::nullopt},         // local draft
        {"udraft-thr-gmail:c1:x", std::nullopt}, // a draft id never names a connection
        {"thr-001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseConnectionFromId(c.id), c.connection) << c.id;
}

TEST(Identifiers, LocalDraftIdsAndAddressKeys) {
    EXPECT_EQ(localDraftThreadId("d1"), "udraft-thr-d1");
    EXPECT_EQ(localDraftMailId("d1"), "udraft-mail-d1");
    EXPECT_TRUE(isLocalDraftThreadId("udraft-thr-d1"));
    EXPECT_FALSE(isLocalDraftThreadId("udraft-mail-d1"));
    EXPECT_EQ(addressKey("  Sanne@Jansen.NL\t"), "sanne@jansen.nl");
    EXPECT_EQ(addressKey(" \n "), "");
}

} // namespace
} // namespace parvel::mail
