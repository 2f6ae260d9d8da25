/*
 * Decides whether two HTML trees read the same and builds a text-only fallback. sameHtmlContent
 * walks both trees in step using an explicit stack. At each level it merges adjacent text and
 * compares text directly, and pushes element pairs for a shallow check when they are popped.
 * reparsesTo parses markup as a fragment and compares it against the judged tree. textOnlyMarkup
 * flattens a tree into line-broken text inside one pre-wrap div.
 */
#include "reading/round_trip.hpp"

#include "core/html_builder.hpp"

#include <vector>

namespace parvel::reading {
namespace {

using core::HtmlNode;
using core::HtmlNodeKind;

// A node's children with adjacent text joined and empty text left out.
struct Child {
    const HtmlNode* node = nullptr; // null for joined text
    std::string text;
};

// Adjacent text children are merged and empty ones dropped. For example, children "a", "", "b",
// <i> give two entries: text "ab", then the <i> node.
std::vector<Child> normalisedChildren(const HtmlNode& parent) {
    std::vector<Child> out;
    for (const auto& child : parent.children()) {
        if (child->kind() == HtmlNodeKind::Text) {
            if (child->text().empty())
                continue;
            if (!out.empty() && !out.back().node)
                out.back().text += child->text();
            else
                out.push_back({nullptr, child->text()});
            continue;
        }
        out.push_back({child.get(), {}});
    }
    return out;
}

// Nodes that are neither comments nor elements match on kind alone, since text is compared through
// normalisedChildren. Attributes must match in the same order.
bool sameShallow(const HtmlNode& a, const HtmlNode& b) {
    if (a.kind() != b.kind())
        return false;
    if (a.kind() == HtmlNodeKind::Comment)
        return a.text() == b.text();
    if (a.kind() != HtmlNodeKind::Element)
        return true;
    if (a.name() != b.name() || a.ns() != b.ns() || a.attributes().size() != b.attributes().size())
        return false;
    for (std::size_t i = 0; i < a.attributes().size(); ++i)
        if (a.attributes()[i].name != b.attributes()[i].name ||
            a.attributes()[i].value != b.attributes()[i].value)
            return false;
    return true;
}

} // namespace

bool sameHtmlContent(const HtmlNode& a, const HtmlNode& b) {
    // Iterative: hostile trees are deep. The two roots themselves are not compared.
    std::vector<std::pair<const HtmlNode*, const HtmlNode*>> work{{&a, &b}};
    // The first popped pair is the two roots, which skip the shallow check so that a fragment
    // container can match a body element.
    bool roots = true;
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (!roots && !sameShallow(*x, *y))
            return false;
        roots = false;
        auto xs = normalisedChildren(*x);
        auto ys = normalisedChildren(*y);
        if (xs.size() != ys.size())
            return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            // A position where one side has text and the other has a node is a structural
            // mismatch.
            if (!xs[i].node != !ys[i].node)
                return false;
            if (!xs[i].node) {
                if (xs[i].text != ys[i].text)
                    return false;
                continue;
            }
            work.emplace_back(xs[i].node, ys[i].node);
        }
    }
    return true;
}

bool reparsesTo(std::string_view markup, const HtmlNode& judged) {
    auto reparsed = core::parseHtmlFragment(markup);
    return sameHtmlContent(*reparsed, judged);
}

std::string textOnlyMarkup(const HtmlNode& root) {
    std::string text;
    std::vector<const HtmlNode*> work{&root};
    // Depth-first in document order: children pushed in reverse.
    while (!work.empty()) {
        const HtmlNode* n = work.back();
        work.pop_back();
        if (n->kind() == HtmlNodeKind::Text) {
            text += n->text();
            continue;
        }
        // Text inside these elements is left out of the fallback, along with all of their
        // descendants.
        if (n->isElement() && (n->name() == "style" || n->name() == "script" ||
                               n->name() == "title" || n->name() == "template"))
            continue;
        // The newline goes before the element's content, so <p>a</p><p>b</p> gives "\na\nb".
        if (n->is("br") || n->is("p") || n->is("div") || n->is("tr") || n->is("li"))
            text += '\n';
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it)
            work.push_back(it->get());
    }
    // The extra 64 bytes leave room for the div wrapper around the text.
    core::HtmlBuilder out(text.size() + 64);
    out.element("div", {{"style", "white-space:pre-wrap"}}, text);
    return out.take();
}

} // namespace parvel::reading
