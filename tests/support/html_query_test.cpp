/*
 * Checks HtmlQuery against one fixed page, by parsed structure rather than by text. The page holds
 * decoys that a substring search would wrongly match, and a second test requires that every
 * selector outside the supported grammar throws instead of matching nothing.
 */
#include "tests/support/html_query.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvel::testsupport {
namespace {

// The decoys are deliberate: t1's class list has a double space, its text holds nested markup and
// a comment containing id="t2", and the hint paragraph's text reads class="toast". None of these
// may count as a match.
const char* kPage = R"(
<section data-region="toasts" class="toast-stack">
  <div class="toast  toast-error" id="t1" role="status">Map  <b>bestaat</b> al<!-- id="t2" --></div>
  <div class="toast" id="t2"><button data-cmd="toast.undo" data-arg="t2">Ongedaan maken</button></div>
</section>
<form id="signin"><input name="email" value="ria@example.nl" required>
  <button class="btn btn-primary" disabled>Inloggen</button>
  <p class="hint">class="toast"</p></form>)";

TEST(HtmlQuery, FindsElementsByIdClassAttributeAndAncestor) {
    HtmlQuery page(kPage);
    // Expects white space collapsed across the inner <b>, with the comment contributing no text.
    EXPECT_EQ(page.textOf("#t1"), "Map bestaat al");
    EXPECT_EQ(page.count(".toast"), 2u); // not the hint whose text only looks like a class
    EXPECT_EQ(page.count("div.toast.toast-error[role=status]"), 1u);
    EXPECT_EQ(page.attributeOf("section.toast-stack button[data-cmd='toast.undo']", "data-arg"),
              "t2");
    EXPECT_EQ(page.attributeOf("form#signin input[name=email]", "value"), "ria@example.nl");
    EXPECT_TRUE(page.has("input[required]"));
    EXPECT_TRUE(page.has("button.btn-primary[disabled]"));
    EXPECT_FALSE(page.has("section button.btn-primary")); // the button is in the form
    EXPECT_EQ(page.textsOf("button"), (std::vector<std::string>{"Ongedaan maken", "Inloggen"}));
    EXPECT_FALSE(page.textOf("#missing"));
    // #t1 matches, but it has no data-arg attribute, so the result is empty rather than an empty
    // string.
    EXPECT_FALSE(page.attributeOf("#t1", "data-arg"));
}

TEST(HtmlQuery, RefusesSelectorsItDoesNotUnderstand) {
    HtmlQuery page(kPage);
    // Streaming `bad` into the failure message names the selector that did not throw.
    for (const char* bad : {"", "div > p", "a:hover", "[data-cmd", "#", "div,p"})
        EXPECT_THROW(page.all(bad), std::invalid_argument) << bad;
}

} // namespace
} // namespace parvel::testsupport
