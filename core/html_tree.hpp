#pragma once
// One small mutable HTML tree over an HTML5-conformant parse, and the one serialiser that turns
// it back into markup. Everything that rewrites HTML from outside (mail bodies, signatures,
// readable text) works on this tree, never on the text with patterns alone.
//
// Two parsers build the same tree: a fast one for the markup mail is made of, and gumbo for
// whatever the fast one declines (see html_fast_parser.hpp).
//
// Parsing never fails and never takes unbounded time: the fast parser declines nesting deeper
// than kMaxHtmlNesting, and before gumbo sees hostile nesting (thousands of unclosed elements)
// it is cut to that depth, because gumbo's cost grows with the square of the depth. Serialising
// escapes text and attribute values, and keeps the content of raw-text elements (style,
// script, …) from ever closing its element early.

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {

enum class HtmlNodeKind { Container, Element, Text, Comment };
enum class HtmlNamespace { Html, Svg, MathMl };

struct HtmlNodeAttribute {
    std::string name; // lower-case as parsed; "xlink:href" style for foreign attributes
    std::string value;
};

class HtmlNode {
public:
    HtmlNode(HtmlNodeKind kind, std::string name = {}, HtmlNamespace ns = HtmlNamespace::Html);
    // Frees the subtree without recursion, so a deep tree cannot overflow the stack.
    ~HtmlNode();
    HtmlNode(const HtmlNode&) = delete;
    HtmlNode& operator=(const HtmlNode&) = delete;

    HtmlNodeKind kind() const { return kind_; }
    bool isElement() const { return kind_ == HtmlNodeKind::Element; }
    // An HTML-namespace element with this (lower-case) tag name.
    bool is(std::string_view tag) const;
    const std::string& name() const { return name_; }
    HtmlNamespace ns() const { return ns_; }

    // Text of a text or comment node (decoded, not escaped).
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

    const std::vector<HtmlNodeAttribute>& attributes() const { return attributes_; }
    // The value of an attribute, or nullptr when the element has none of that name.
    const std::string* attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const { return attribute(name) != nullptr; }
    void setAttribute(std::string_view name, std::string value);
    void removeAttribute(std::string_view name);

    HtmlNode* parent() const { return parent_; }
    const std::vector<std::unique_ptr<HtmlNode>>& children() const { return children_; }
    std::size_t indexInParent() const;

    HtmlNode& appendChild(std::unique_ptr<HtmlNode> child);
    HtmlNode& insertChild(std::size_t index, std::unique_ptr<HtmlNode> child);
    // Takes this node out of its parent; the caller owns it afterwards.
    std::unique_ptr<HtmlNode> detach();
    // Removes and frees this node and its subtree. `this` is gone afterwards.
    void remove() { detach(); }

    static std::unique_ptr<HtmlNode> element(std::string name,
                                             HtmlNamespace ns = HtmlNamespace::Html);
    static std::unique_ptr<HtmlNode> textNode(std::string text);

private:
    friend struct HtmlTreeBuilder;
    friend class HtmlFastTreeBuilder;
    HtmlNodeKind kind_;
    std::string name_;
    HtmlNamespace ns_;
    std::string text_;
    std::vector<HtmlNodeAttribute> attributes_;
    HtmlNode* parent_ = nullptr;
    std::vector<std::unique_ptr<HtmlNode>> children_;
};

// A whole document: `root` holds the html element; `head` and `body` always exist.
struct HtmlDocument {
    std::unique_ptr<HtmlNode> root;
    HtmlNode* head = nullptr;
    HtmlNode* body = nullptr;
};

// Which parser builds the tree. Both build the same tree; the fast one handles the markup mail is
// made of and hands everything else to the full one. Only tests ask for the full one directly.
enum class HtmlParserChoice {
    Automatic,
    FullParser,
    // The full parser without the nesting cap in front of it: only for input known to be
    // shallow, to compare the two parsers on exactly the same text.
    FullParserUncapped,
};

// Parses text as the content of a `div` (the HTML fragment algorithm), so a stray end tag can
// never end the container early. Returns a Container node holding the parsed nodes.
std::unique_ptr<HtmlNode> parseHtmlFragment(std::string_view html,
                                            HtmlParserChoice parser = HtmlParserChoice::Automatic);
// Parses text as a whole document (html, head and body are created when missing).
HtmlDocument parseHtmlDocument(std::string_view html,
                               HtmlParserChoice parser = HtmlParserChoice::Automatic);

// The markup of a node's children (innerHTML) or of the node itself (outerHTML).
std::string serializeChildren(const HtmlNode& node);
std::string serializeNode(const HtmlNode& node);
void appendSerializedChildren(const HtmlNode& node, std::string& out);

// Every element below `root`, in document order. Collected first, so the caller may remove
// elements while walking the list (a removed element's descendants are still listed: check
// `isAttached` when that matters).
std::vector<HtmlNode*> elementsIn(HtmlNode& root);
std::vector<HtmlNode*> elementsIn(HtmlNode& root, std::string_view tag);
// Whether `node` still hangs below `root`.
bool isAttached(const HtmlNode& node, const HtmlNode& root);

// The nesting limit, and the pass that applies it before gumbo parses (exposed for tests).
inline constexpr std::size_t kMaxHtmlNesting = 128;
// Formatting elements (b, font, a, …) left open at once in input the fast parser declined.
inline constexpr std::size_t kMaxOpenFormattingForFullParser = 16;
std::string limitHtmlNesting(std::string_view html, std::size_t maxDepth = kMaxHtmlNesting,
                             std::size_t maxOpenFormatting = std::numeric_limits<std::size_t>::max());

} // namespace parvel::core
