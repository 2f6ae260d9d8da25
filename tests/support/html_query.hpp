#pragma once
// Rendered markup read the way a test thinks of a page: parsed with the project's own HTML
// parser (core/html_tree.hpp) and queried by id, class and attribute, instead of searching the
// text for a substring that also matches in the wrong element, in an attribute or in a comment.
//
//     HtmlQuery page(engine.regionHtml("root"));
//     EXPECT_EQ(page.textOf("#signin-error"), "Wachtwoord onjuist");
//     EXPECT_EQ(page.count("button.btn-primary[disabled]"), 1u);
//     EXPECT_EQ(page.attributeOf("form input[name=email]", "value"), "ria@example.nl");

#include "core/html_tree.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::testsupport {

class HtmlQuery {
public:
    // Parses `html` as a fragment (the content of a div), as the page's regions are.
    explicit HtmlQuery(std::string_view html);

    // Selectors: compounds of `tag`, `#id`, `.class`, `[attr]`, `[attr=value]` (value bare or in
    // quotes), joined by blanks for "somewhere inside" ("section.toast button[data-cmd]").
    // Throws std::invalid_argument for anything else, so a typo never matches nothing quietly.
    std::vector<const core::HtmlNode*> all(std::string_view selector) const;
    // The first match in document order, or nullptr.
    const core::HtmlNode* first(std::string_view selector) const;
    std::size_t count(std::string_view selector) const { return all(selector).size(); }
    bool has(std::string_view selector) const { return first(selector) != nullptr; }

    // The first match's text (decoded, white space collapsed and trimmed); nothing when there is
    // no match.
    std::optional<std::string> textOf(std::string_view selector) const;
    // The first match's attribute; nothing when there is no match or it has no such attribute.
    std::optional<std::string> attributeOf(std::string_view selector, std::string_view name) const;
    // The texts of every match, in document order.
    std::vector<std::string> textsOf(std::string_view selector) const;

    const core::HtmlNode& root() const { return *root_; }

    static std::string text(const core::HtmlNode& node);
    static bool hasClass(const core::HtmlNode& node, std::string_view name);

private:
    std::unique_ptr<core::HtmlNode> root_;
};

} // namespace parvel::testsupport
