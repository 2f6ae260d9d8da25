/*
 * Cleans signature HTML by parsing it into a tree, walking its elements once and serialising the
 * children of the root. An element outside the HTML namespace, or on the dropped list, is removed
 * with its whole subtree. An element on neither list is replaced by its children, and an allowed
 * element keeps only allowed attributes, with addresses and styles filtered. Removals are
 * collected during the walk and done afterwards. A second pass removes every comment node.
 */
#include "compose/signature_sanitiser.hpp"

#include "core/html_tree.hpp"
#include "core/regex.hpp"
#include "core/text_folding.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace parvel::compose {
namespace {

// An element on neither this list nor the dropped list is replaced by its children, so
// "<section><b>x</b></section>" becomes "<b>x</b>".
constexpr std::string_view kAllowedElements[] = {
    "a",        "b",     "big",    "blockquote", "br",  "caption", "center", "code", "col",
    "colgroup", "div",   "em",     "font",       "h1",  "h2",      "h3",     "h4",   "h5",
    "h6",       "hr",    "i",      "img",        "li",  "ol",      "p",      "pre",  "s",
    "small",    "span",  "strong", "sub",        "sup", "table",   "tbody",  "td",   "tfoot",
    "th",       "thead", "tr",     "u",          "ul",
};

// Gone with their content: code, other documents, form fields and anything whose text is not
// meant to be read.
constexpr std::string_view kDroppedWithContent[] = {
    "script",   "style",    "iframe", "frame", "frameset", "object", "embed",    "applet",
    "noscript", "template", "form",   "input", "button",   "select", "textarea", "option",
    "head",     "title",    "meta",   "link",  "base",     "svg",    "math",     "audio",
    "video",    "source",   "canvas", "xml",   "param",
};

// Any attribute not listed here, every on-event handler included, is removed.
constexpr std::string_view kAllowedAttributes[] = {
    "style",
    "href",
    "target",
    "rel",
    "title",
    "src",
    "alt",
    "width",
    "height",
    "align",
    "valign",
    "bgcolor",
    "border",
    "cellpadding",
    "cellspacing",
    "role",
    "colspan",
    "rowspan",
    "color",
    "face",
    "size",
    "dir",
    "data-parvel-sent-footer",
};

template <std::size_t N> bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Links may use http, https, mailto or tel; sources may use http, https, cid or base64 image data.
// Relative addresses such as "#top" or "/logo.png" match neither and are removed.
bool allowedAddress(std::string_view attribute, std::string_view value) {
    static const core::Regex link(R"(^(?:https?:|mailto:|tel:))", core::RegexFlag::CaseInsensitive);
    static const core::Regex image(
        R"(^(?:https:|http:|cid:|data:image/(?:png|jpeg|jpg|gif|webp);base64,))",
        core::RegexFlag::CaseInsensitive);
    // Browsers ignore control characters and blanks inside a scheme ("java\tscript:").
    std::string compact;
    for (char c : core::trimmedText(value))
        if (static_cast<unsigned char>(c) > 0x20)
            compact.push_back(c);
    return attribute == "href" ? link.test(compact) : image.test(compact);
}

// Keeps the declarations that only change looks; a declaration that can load, run or escape
// (expressions, addresses, bindings, CSS escapes, fixed positions) goes.
std::string safeStyle(std::string_view style) {
    // Splits on semicolons and keeps each declaration that has a colon, no angle bracket or double
    // quote, and no unsafe word, rejoined with single semicolons. Example: "color:red;
    // background:url(x); font-size:12px" becomes "color:red;font-size:12px". When nothing survives
    // the style attribute stays but is empty.
    static const core::Regex unsafe(
        R"(expression|url\s*\(|javascript|vbscript|behavior|binding|@import|\\|position\s*:)",
        core::RegexFlag::CaseInsensitive);
    std::string out;
    std::size_t start = 0;
    while (start <= style.size()) {
        const auto end = std::min(style.find(';', start), style.size());
        const auto declaration = core::trimmedText(style.substr(start, end - start));
        if (!declaration.empty() && !unsafe.test(declaration) &&
            declaration.find(':') != std::string_view::npos &&
            declaration.find_first_of("<>\"") == std::string_view::npos) {
            if (!out.empty())
                out += ';';
            out += declaration;
        }
        start = end + 1;
    }
    return out;
}

// Names are copied first so removing attributes does not disturb the loop over them. Any rel on an
// anchor with a target is replaced.
void cleanAttributes(core::HtmlNode& element) {
    std::vector<std::string> names;
    for (const auto& a : element.attributes())
        names.push_back(a.name);
    for (const auto& name : names) {
        const std::string value = *element.attribute(name);
        if (!listed(kAllowedAttributes, name))
            element.removeAttribute(name);
        else if ((name == "href" || name == "src") && !allowedAddress(name, value))
            element.removeAttribute(name);
        else if (name == "style")
            element.setAttribute("style", safeStyle(value));
    }
    if (element.is("a") && element.hasAttribute("target"))
        element.setAttribute("rel", "noopener noreferrer");
}

// Moves the children of `element` into its place, then removes it.
void unwrap(core::HtmlNode& element) {
    // Inserting at an increasing index keeps the children in their order.
    auto* parent = element.parent();
    auto index = element.indexInParent();
    while (!element.children().empty())
        parent->insertChild(index++, element.children().front()->detach());
    element.remove();
}

void sanitiseTree(core::HtmlNode& root) {
    // Removing an element frees its subtree while its descendants are still in the list, so
    // removals wait for the end and whatever sits inside a doomed element is skipped.
    std::vector<core::HtmlNode*> doomed;
    const auto insideDoomed = [&doomed](const core::HtmlNode& node) {
        for (const core::HtmlNode* n = &node; n; n = n->parent())
            if (std::find(doomed.begin(), doomed.end(), n) != doomed.end())
                return true;
        return false;
    };
    for (auto* element : core::elementsIn(root)) {
        // Skips elements already taken out of the tree and anything inside an element marked for
        // removal.
        if (!core::isAttached(*element, root) || insideDoomed(*element))
            continue;
        // Elements outside the HTML namespace, as inside svg or math, are dropped with their
        // content.
        const bool html = element->ns() == core::HtmlNamespace::Html;
        if (!html || listed(kDroppedWithContent, element->name())) {
            doomed.push_back(element);
            continue;
        }
        if (!listed(kAllowedElements, element->name())) {
            unwrap(*element);
            continue;
        }
        cleanAttributes(*element);
    }
    for (auto* element : doomed)
        element->remove();
    // Comments can hide conditional markup that some mail programs still run.
    std::vector<core::HtmlNode*> comments;
    // Collected with an explicit stack and removed only after the walk, so no child list changes
    // while it is iterated; comments are not descended into.
    std::vector<core::HtmlNode*> pending{&root};
    while (!pending.empty()) {
        auto* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->children()) {
            if (child->kind() == core::HtmlNodeKind::Comment)
                comments.push_back(child.get());
            else
                pending.push_back(child.get());
        }
    }
    for (auto* comment : comments)
        comment->remove();
}

} // namespace

std::string sanitiseSignatureHtml(std::string_view html) {
    // Blank input gives an empty string without parsing.
    if (core::trimmedText(html).empty())
        return {};
    auto fragment = core::parseHtmlFragment(html);
    sanitiseTree(*fragment);
    return core::serializeChildren(*fragment);
}

} // namespace parvel::compose
