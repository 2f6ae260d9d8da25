// The demo send footer: added once, with a text version.
#include "mail/sent_footer.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

TEST(SentFooter, AppendsOnceToBothBodies) {
    const auto once = applySentFooter("<p>Hoi</p>  \n", "Hoi\n");
    EXPECT_TRUE(once.html.starts_with("<p>Hoi</p><table data-parvel-sent-footer=\"1\""));
    EXPECT_NE(once.html.find(">Parvel</a>"), std::string::npos);
    EXPECT_EQ(once.text, "Hoi\n\n— Verzonden met Parvel");
    EXPECT_EQ(applySentFooter(once.html, once.text), once);
    // Either marker alone is enough to leave both untouched.
    EXPECT_EQ(applySentFooter("<p>x</p>", "x — Verzonden met Parvel").html, "<p>x</p>");
}

TEST(SentFooter, TextFallsBackToTheHtml) {
    EXPECT_EQ(applySentFooter("<p>Tot&nbsp;morgen</p>", "  ").text,
              "Tot morgen\n\n— Verzonden met Parvel");
    const auto empty = applySentFooter("", "");
    EXPECT_EQ(empty.text, "— Verzonden met Parvel");
    EXPECT_TRUE(empty.html.starts_with("<table"));
}

} // namespace
} // namespace parvel::mail
