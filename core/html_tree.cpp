/*
 * Converts between HTML text and HtmlNode trees. Parsing with HtmlParserChoice::Automatic tries
 * the fast parser first; otherwise, or when the fast parser declines, the input goes through
 * limitHtmlNesting and gumbo. The NestingScan there deletes start tags beyond the depth and
 * formatting limits, along with their end tags, before gumbo sees them. HtmlTreeBuilder copies
 * gumbo's nodes into our tree. The serializer writes trees back out, escaping text, dropping
 * unwritable names and comments, and keeping raw text from closing its element early. The
 * destructor, the builder, the serializer and elementsIn all use explicit stacks, so deep trees
 * cannot exhaust the call stack.
 */
#include "core/html_tree.hpp"

#include "core/text.hpp"

#include "core/html_fast_parser.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>

namespace parvel::core {
namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// CR is included because the nesting scan reads text that has not been through prepareHtmlInput.
bool isTagNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

// A linear search; the lists are short.
bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// HTML elements that never take an end tag; both the nesting scan and the serializer use this
// list.
bool isVoidElement(std::string_view name) {
    return oneOf(name,
                 {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                  "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose content the tokenizer reads as text up to their own end tag.
bool isRawTextElement(std::string_view name) {
    return oneOf(name, {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// ---------------------------------------------------------------------------------------------
// The nesting limit. A light scan that follows the tokenizer closely enough never to see less
// nesting than the parser will: where it is unsure it counts more, and at worst a pathological
// mail loses a few wrappers.

// End tags these imply themselves (p, li, cells, …), so they never pile up.
bool closesItself(std::string_view name) {
    return oneOf(name, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "tbody",
                        "thead", "tfoot", "rb", "rt", "rp", "rtc", "colgroup", "caption"});
}

// HTML start tags that end foreign (svg, math) content; "/>" on them does not self-close.
bool breaksOutOfForeign(std::string_view name) {
    return oneOf(name,
                 {"b",       "big",   "blockquote", "body",   "br",     "center", "code", "dd",
                  "div",     "dl",    "dt",         "em",     "embed",  "h1",     "h2",   "h3",
                  "h4",      "h5",    "h6",         "head",   "hr",     "i",      "img",  "li",
                  "listing", "menu",  "meta",       "nobr",   "ol",     "p",      "pre",  "ruby",
                  "s",       "small", "span",       "strong", "strike", "sub",    "sup",  "table",
                  "tt",      "u",     "ul",         "var",    "font"});
}

// Only the text side is lower-cased, so `needle` must already be lower case. An empty needle, or
// one longer than the text, gives npos.
std::size_t findCaseInsensitive(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty() || text.size() < needle.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerAscii(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Where a comment that opens at `at` ("<!--") ends, as the tokenizer ends it ("-->", "--!>").
std::size_t commentEnd(std::string_view html, std::size_t at) {
    // Example: "<!---->" finds "--" right at the body start with '>' after it and ends just past
    // the '>'. An unterminated comment runs to the end of the text.
    std::size_t body = at + 4;
    if (html.substr(body, 1) == ">")
        return body + 1;
    if (html.substr(body, 2) == "->")
        return body + 2;
    for (std::size_t dash = html.find("--", body); dash != std::string_view::npos;
         dash = html.find("--", dash + 1)) {
        if (html.substr(dash + 2, 1) == ">")
            return dash + 3;
        if (html.substr(dash + 2, 2) == "!>")
            return dash + 4;
    }
    return html.size();
}

// Index just past the '>' that ends the tag starting at `at`, honouring quoted values.
std::size_t tagEnd(std::string_view html, std::size_t at) {
    // A quote counts only right after '=', so in `<a title="x>y">` the inner '>' is skipped, while
    // in `<a b"c>` the quote is ordinary. An unclosed quoted value, or a missing '>', gives
    // html.size().
    char lastSignificant = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        char c = html[i];
        if (c == '>')
            return i + 1;
        if ((c == '"' || c == '\'') && lastSignificant == '=') {
            std::size_t close = html.find(c, i + 1);
            if (close == std::string_view::npos)
                return html.size();
            i = close;
            lastSignificant = c;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            lastSignificant = c;
    }
    return html.size();
}

// `open` approximates the stack of open elements. `dropped` counts the removed start tags per name
// so that their end tags can be removed too. `out` receives the text up to `copied`, the offset of
// the first byte not yet copied. Every field except maxFormatting comes in by aggregate
// initialisation; maxFormatting defaults to no limit.
struct NestingScan {
    std::string_view html;
    std::size_t maxDepth;
    std::vector<std::string> open;
    std::size_t foreignOpen = 0; // svg and math elements among `open`
    std::map<std::string, std::size_t, std::less<>> dropped;
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    std::size_t maxFormatting = std::numeric_limits<std::size_t>::max();
    std::size_t formattingOpen = 0; // formatting elements among `open`

    static bool isForeignRoot(std::string_view name) { return name == "svg" || name == "math"; }
    // The elements the parser reopens after every block they were left open across.
    static bool isFormatting(std::string_view name) {
        return oneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                            "strike", "strong", "tt", "u"});
    }
    // Keeps both counters in step when an element leaves `open`.
    void forget(std::string_view name) {
        if (isForeignRoot(name))
            --foreignOpen;
        if (isFormatting(name))
            --formattingOpen;
    }
    bool inForeign() const { return foreignOpen > 0; }
    // Copies the kept text before `from` and skips the tag in [from, to).
    void drop(std::size_t from, std::size_t to) {
        out.append(html.substr(copied, from - copied));
        copied = to;
        changed = true;
    }
    // Returns where scanning resumes. Raw-text, textarea and title content is skipped up to its
    // end tag, since tags inside are text; in svg or math content those names are ordinary
    // elements. Void and self-closing-implied elements never count toward the depth.
    std::size_t startTag(std::size_t at) {
        std::size_t nameEnd = at + 1;
        while (nameEnd < html.size() && !isTagNameEnd(html[nameEnd]))
            ++nameEnd;
        std::string name = lowerAscii(html.substr(at + 1, nameEnd - at - 1));
        std::size_t end = tagEnd(html, at);
        // For an unterminated tag `end` is html.size(), and then the check only passes if the text
        // happens to end in "/>".
        bool selfClosing = end >= 2 && html[end - 1] == '>' && html[end - 2] == '/';
        const bool foreign = inForeign();
        if (!foreign && isRawTextElement(name)) {
            if (name == "plaintext")
                return html.size();
            std::size_t close = findCaseInsensitive(html, "</" + name, end);
            return close == std::string_view::npos ? html.size() : close;
        }
        if (!foreign && (name == "textarea" || name == "title")) {
            std::size_t close = findCaseInsensitive(html, "</" + name, end);
            return close == std::string_view::npos ? html.size() : close;
        }
        if (isVoidElement(name) || closesItself(name))
            return end;
        if (selfClosing && foreign && !breaksOutOfForeign(name))
            return end;
        const bool formatting = isFormatting(name);
        // Example with maxDepth 2: in "<div><div><div>x</div></div></div>" the third div is
        // dropped, the first two end tags close the open divs, and the third end tag is dropped as
        // well. The output is "<div><div>x</div></div>".
        if (open.size() >= maxDepth || (formatting && formattingOpen >= maxFormatting)) {
            drop(at, end);
            ++dropped[name];
            return end;
        }
        if (isForeignRoot(name))
            ++foreignOpen;
        if (formatting)
            ++formattingOpen;
        open.push_back(std::move(name));
        return end;
    }
    // An end tag closes the nearest open element of its name together with everything opened after
    // it. An unmatched end tag is removed only while a dropped start tag of that name is still
    // pending; otherwise it is left alone.
    std::size_t endTag(std::size_t at) {
        std::size_t nameEnd = at + 2;
        while (nameEnd < html.size() && !isTagNameEnd(html[nameEnd]))
            ++nameEnd;
        std::string name = lowerAscii(html.substr(at + 2, nameEnd - at - 2));
        std::size_t end = tagEnd(html, at);
        auto found = std::find(open.rbegin(), open.rend(), name);
        if (found != open.rend()) {
            // std::prev(found.base()) is the forward iterator to the matched element itself.
            for (auto it = std::prev(found.base()); it != open.end(); ++it)
                forget(*it);
            open.erase(std::prev(found.base()), open.end());
            return end;
        }
        auto d = dropped.find(name);
        if (d != dropped.end() && d->second > 0) {
            --d->second;
            drop(at, end);
        }
        return end;
    }
    // Dispatches on each '<': comments are skipped whole, other "<!" and "<?" forms skip to '>',
    // "</" plus a letter is an end tag, a lone "</" form skips to '>', and "<" plus a letter is a
    // start tag. A '<' as the last byte ends the scan.
    void run() {
        std::size_t i = 0;
        while (i < html.size()) {
            std::size_t lt = html.find('<', i);
            if (lt == std::string_view::npos || lt + 1 >= html.size())
                break;
            char next = html[lt + 1];
            if (html.substr(lt, 4) == "<!--")
                i = commentEnd(html, lt);
            else if (next == '!' || next == '?')
                i = tagEnd(html, lt);
            else if (next == '/' && lt + 2 < html.size() && isAsciiAlpha(html[lt + 2]))
                i = endTag(lt);
            else if (next == '/')
                i = tagEnd(html, lt);
            else if (isAsciiAlpha(next))
                i = startTag(lt);
            else
                i = lt + 1;
        }
        // The tail is copied only when something was dropped; otherwise `out` stays empty and the
        // input is used as it is.
        if (changed)
            out.append(html.substr(copied));
    }
};

// ---------------------------------------------------------------------------------------------
// From gumbo's tree to ours.

std::string elementName(const GumboElement& element) {
    // Tags unknown to gumbo take their name from the original source text, narrowed to the tag
    // name and lower-cased. SVG names then get their mixed-case spelling back where gumbo knows
    // one.
    std::string name;
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(element.tag);
    } else {
        GumboStringPiece piece = element.original_tag;
        if (piece.data && piece.length > 0) {
            gumbo_tag_from_original_text(&piece);
            name = lowerAscii(std::string_view(piece.data, piece.length));
        }
    }
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece piece{name.data(), name.size()};
        if (const char* adjusted = gumbo_normalize_svg_tagname(&piece))
            name = adjusted;
    }
    return name;
}

HtmlNamespace namespaceOf(GumboNamespaceEnum ns) {
    switch (ns) {
    case GUMBO_NAMESPACE_SVG:
        return HtmlNamespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
        return HtmlNamespace::MathMl;
    default:
        return HtmlNamespace::Html;
    }
}

// Restores the prefix for namespaced foreign attributes unless the name already has a colon: an
// xlink "href" becomes "xlink:href", and a bare "xmlns" stays unprefixed.
std::string attributeName(const GumboAttribute& attribute) {
    std::string name = attribute.name;
    const char* prefix = nullptr;
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        prefix = "xlink:";
        break;
    case GUMBO_ATTR_NAMESPACE_XML:
        prefix = "xml:";
        break;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        prefix = name == "xmlns" ? nullptr : "xmlns:";
        break;
    default:
        break;
    }
    if (prefix && name.find(':') == std::string::npos)
        name = prefix + name;
    return name;
}

// Null for node types without children; copyChildren relies on that to skip leaves.
const GumboVector* childrenOf(const GumboNode* node) {
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

} // namespace

// Converts gumbo's nodes into ours, iteratively (the depth is bounded, but not small).
struct HtmlTreeBuilder {
    // Builds a single node without its children. Whitespace and CDATA nodes become text nodes,
    // null strings become empty, and any other node type yields null, which the caller skips.
    static std::unique_ptr<HtmlNode> convert(const GumboNode* node) {
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const auto& element = node->v.element;
            auto out = std::make_unique<HtmlNode>(HtmlNodeKind::Element, elementName(element),
                                                  namespaceOf(element.tag_namespace));
            out->attributes_.reserve(element.attributes.length);
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                out->attributes_.push_back({attributeName(*a), a->value ? a->value : ""});
            }
            return out;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            return HtmlNode::textNode(node->v.text.text ? node->v.text.text : "");
        case GUMBO_NODE_COMMENT: {
            auto out = std::make_unique<HtmlNode>(HtmlNodeKind::Comment);
            out->text_ = node->v.text.text ? node->v.text.text : "";
            return out;
        }
        default:
            return nullptr;
        }
    }

    // Copies the children of `from` (and their subtrees) below `into`.
    static void copyChildren(const GumboNode* from, HtmlNode& into) {
        // Each parent's children are appended in order within one loop, so document order holds
        // even though subtrees are visited last-in first-out. The `&added` pointer stays valid
        // because nodes live behind unique_ptr: the vector may reallocate, but the nodes do not
        // move.
        std::vector<std::pair<const GumboNode*, HtmlNode*>> work{{from, &into}};
        while (!work.empty()) {
            auto [source, target] = work.back();
            work.pop_back();
            const GumboVector* kids = childrenOf(source);
            if (!kids)
                continue;
            for (unsigned i = 0; i < kids->length; ++i) {
                const auto* child = static_cast<const GumboNode*>(kids->data[i]);
                auto converted = convert(child);
                if (!converted)
                    continue;
                HtmlNode& added = target->appendChild(std::move(converted));
                if (childrenOf(child))
                    work.emplace_back(child, &added);
            }
        }
    }
};

namespace {

// Owns one gumbo parse. `input` stays alive as long as `output`, because element.original_tag,
// which elementName reads, points into the parsed buffer. Copying is deleted so that the output is
// destroyed exactly once.
struct GumboParse {
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
    std::string input;

    // A context of GUMBO_TAG_LAST asks gumbo for a whole document; any other tag parses a fragment
    // inside that element.
    GumboParse(std::string_view html, GumboTag context, HtmlParserChoice parser) {
        switch (parser) {
        case HtmlParserChoice::FullParserUncapped:
            input = std::string(html);
            break;
        case HtmlParserChoice::FullParser:
            input = limitHtmlNesting(html);
            break;
        case HtmlParserChoice::Automatic:
            // What the fast parser declined may be hostile; gumbo reopens every formatting
            // element left open around each later block, unbounded, so few may stay open.
            input = limitHtmlNesting(html, kMaxHtmlNesting, kMaxOpenFormattingForFullParser);
            break;
        }
        // Parse errors are of no use here; recording them costs time and memory.
        options.max_errors = 0;
        options.fragment_context = context;
        output = gumbo_parse_with_options(&options, input.c_str(), input.size());
    }
    ~GumboParse() {
        if (output)
            gumbo_destroy_output(&options, output);
    }
    GumboParse(const GumboParse&) = delete;
    GumboParse& operator=(const GumboParse&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Serialising.

bool isSafeName(std::string_view name) {
    // Allows letters, digits, '-', '_', ':', '.' and any non-ASCII byte. An empty name fails.
    // Attributes with failing names are omitted, and elements with them are unwrapped.
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == ':' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

// Copies the unescaped runs between replacements in bulk. '"' is escaped only in attribute values,
// which are always double-quoted, so the apostrophe is left alone. The UTF-8 no-break space C2 A0
// becomes "&nbsp;", with width 2 consuming both bytes. Example: "a<b" gives "a&lt;b".
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* replacement = nullptr;
        std::size_t width = 1;
        switch (c) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            replacement = attribute ? "&quot;" : nullptr;
            break;
        case '\xC2':
            if (i + 1 < text.size() && text[i + 1] == '\xA0') {
                replacement = "&nbsp;";
                width = 2;
            }
            break;
        default:
            break;
        }
        if (!replacement)
            continue;
        out.append(text.substr(start, i - start));
        out.append(replacement);
        start = i + width;
        i += width - 1;
    }
    out.append(text.substr(start));
}

// Raw text goes out as it is, except that it may never end its element early.
void appendRawText(std::string& out, std::string_view text, std::string_view parent) {
    // Example: style text "a</style>b" is written as "a<\/style>b". The search resumes past the
    // "</", and only the "</" itself is replaced.
    std::string closing = "</" + std::string(parent);
    std::size_t start = 0;
    for (std::size_t at = findCaseInsensitive(text, closing, 0); at != std::string_view::npos;
         at = findCaseInsensitive(text, closing, at + 2)) {
        out.append(text.substr(start, at - start));
        out.append("<\\/"); // in CSS and script alike an escaped solidus is still a solidus
        start = at + 2;
    }
    out.append(text.substr(start));
}

// A comment whose text could end it early or run on into the next one is left out.
bool isSafeComment(std::string_view text) {
    return text.find("--") == std::string_view::npos && !text.starts_with(">") &&
           !text.starts_with("->") && !text.ends_with("-") &&
           text.find('\0') == std::string_view::npos;
}

// Every attribute is written as name="value", so an empty value comes out as name="".
void appendStartTag(std::string& out, const HtmlNode& node) {
    out.push_back('<');
    out.append(node.name());
    for (const auto& a : node.attributes()) {
        if (!isSafeName(a.name))
            continue;
        out.push_back(' ');
        out.append(a.name);
        out.append("=\"");
        appendEscaped(out, a.value, true);
        out.push_back('"');
    }
    out.push_back('>');
}

// Only HTML-namespace void elements go without an end tag; an svg or math element of the same name
// still gets one.
bool hasEndTag(const HtmlNode& node) {
    return !(node.ns() == HtmlNamespace::Html && isVoidElement(node.name()));
}

// A comment is written only when isSafeComment allows it. Text under an HTML raw-text element goes
// out raw with its end tag guarded; all other text is escaped.
void appendLeaf(std::string& out, const HtmlNode& node) {
    if (node.kind() == HtmlNodeKind::Comment) {
        if (isSafeComment(node.text()))
            out.append("<!--").append(node.text()).append("-->");
        return;
    }
    const HtmlNode* parent = node.parent();
    if (parent && parent->isElement() && parent->ns() == HtmlNamespace::Html &&
        isRawTextElement(parent->name()))
        appendRawText(out, node.text(), parent->name());
    else
        appendEscaped(out, node.text(), false);
}

// Writes `node` (itself when `withSelf`, else only its children) without recursion.
void serializeInto(const HtmlNode& node, std::string& out, bool withSelf) {
    // Each frame holds a node, the index of its next child, and whether its start tag was written;
    // the end tag is written only in that case. A Container passed with `withSelf` writes no tag
    // of its own, only its children. A void element's children are never visited.
    struct Frame {
        const HtmlNode* node;
        std::size_t next;
        bool wroteTag;
    };
    auto enter = [&out](const HtmlNode& n) {
        if (!n.isElement())
            return false;
        // An unwritable name is unwrapped: its content stays, the element goes.
        if (!isSafeName(n.name()))
            return false;
        appendStartTag(out, n);
        return true;
    };
    std::vector<Frame> stack;
    if (withSelf) {
        if (!node.isElement() && node.kind() != HtmlNodeKind::Container) {
            appendLeaf(out, node);
            return;
        }
        bool wrote = node.isElement() && enter(node);
        if (node.isElement() && wrote && !hasEndTag(node))
            return;
        stack.push_back({&node, 0, wrote});
    } else {
        stack.push_back({&node, 0, false});
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->children().size()) {
            if (top.wroteTag)
                out.append("</").append(top.node->name()).append(">");
            stack.pop_back();
            continue;
        }
        const HtmlNode& child = *top.node->children()[top.next++];
        if (!child.isElement()) {
            appendLeaf(out, child);
            continue;
        }
        bool wrote = enter(child);
        if (wrote && !hasEndTag(child))
            continue;
        stack.push_back({&child, 0, wrote});
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

HtmlNode::HtmlNode(HtmlNodeKind kind, std::string name, HtmlNamespace ns)
    : kind_(kind), name_(std::move(name)), ns_(ns) {}

// Moves each node's children into `pending` before that node is destroyed, so every node dies
// childless and deep trees unwind without recursion.
HtmlNode::~HtmlNode() {
    std::vector<std::unique_ptr<HtmlNode>> pending = std::move(children_);
    while (!pending.empty()) {
        std::unique_ptr<HtmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children_)
            pending.push_back(std::move(child));
        node->children_.clear();
    }
}

// True only for an HTML-namespace element; the comparison is case-sensitive.
bool HtmlNode::is(std::string_view tag) const {
    return kind_ == HtmlNodeKind::Element && ns_ == HtmlNamespace::Html && name_ == tag;
}

// Returns the first attribute of that name. The pointer is valid until attributes_ next changes.
const std::string* HtmlNode::attribute(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

// Replaces the first match in place, keeping the attribute order; otherwise appends.
void HtmlNode::setAttribute(std::string_view name, std::string value) {
    for (auto& a : attributes_) {
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    }
    attributes_.push_back({std::string(name), std::move(value)});
}

// Removes every attribute of that name, not just the first.
void HtmlNode::removeAttribute(std::string_view name) {
    std::erase_if(attributes_, [&](const HtmlNodeAttribute& a) { return a.name == name; });
}

// Returns 0 both for a node without a parent and for a first child.
std::size_t HtmlNode::indexInParent() const {
    if (!parent_)
        return 0;
    const auto& siblings = parent_->children_;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return i;
    return 0;
}

// The returned reference stays valid when siblings are added, because the node lives on the heap.
HtmlNode& HtmlNode::appendChild(std::unique_ptr<HtmlNode> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

// The index is clamped: inserting at 10 among 3 children appends.
HtmlNode& HtmlNode::insertChild(std::size_t index, std::unique_ptr<HtmlNode> child) {
    child->parent_ = this;
    index = std::min(index, children_.size());
    auto it =
        children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    return **it;
}

// Returns null when the node has no parent; otherwise the caller takes ownership of the node.
std::unique_ptr<HtmlNode> HtmlNode::detach() {
    if (!parent_)
        return nullptr;
    auto& siblings = parent_->children_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == this) {
            std::unique_ptr<HtmlNode> self = std::move(*it);
            siblings.erase(it);
            parent_ = nullptr;
            return self;
        }
    }
    return nullptr;
}

std::unique_ptr<HtmlNode> HtmlNode::element(std::string name, HtmlNamespace ns) {
    return std::make_unique<HtmlNode>(HtmlNodeKind::Element, std::move(name), ns);
}

std::unique_ptr<HtmlNode> HtmlNode::textNode(std::string text) {
    auto node = std::make_unique<HtmlNode>(HtmlNodeKind::Text);
    node->text_ = std::move(text);
    return node;
}

// Only Automatic tries the fast parser, which returns null when it declines. gumbo then parses
// with a div context. A Container comes back even when gumbo produced nothing.
std::unique_ptr<HtmlNode> parseHtmlFragment(std::string_view html, HtmlParserChoice parser) {
    if (parser == HtmlParserChoice::Automatic)
        if (auto fast = fastParseHtmlFragment(html))
            return fast;
    GumboParse parse(html, GUMBO_TAG_DIV, parser);
    auto container = std::make_unique<HtmlNode>(HtmlNodeKind::Container);
    // The fragment's nodes hang below the html element gumbo makes as their context root.
    if (parse.output && parse.output->root)
        HtmlTreeBuilder::copyChildren(parse.output->root, *container);
    return container;
}

// Rebuilds the html element from gumbo's root, copying its attributes and then its children. The
// first head and the first body become the document's pointers; a missing head is inserted first
// and a missing body appended last, so both are never null.
HtmlDocument parseHtmlDocument(std::string_view html, HtmlParserChoice parser) {
    if (parser == HtmlParserChoice::Automatic)
        if (auto fast = fastParseHtmlDocument(html))
            return std::move(*fast);
    GumboParse parse(html, GUMBO_TAG_LAST, parser);
    HtmlDocument document;
    document.root = HtmlNode::element("html");
    if (parse.output && parse.output->root) {
        const auto& attrs = parse.output->root->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            document.root->setAttribute(attributeName(*a), a->value ? a->value : "");
        }
        HtmlTreeBuilder::copyChildren(parse.output->root, *document.root);
    }
    for (const auto& child : document.root->children()) {
        if (child->is("head") && !document.head)
            document.head = child.get();
        if (child->is("body") && !document.body)
            document.body = child.get();
    }
    if (!document.head)
        document.head = &document.root->insertChild(0, HtmlNode::element("head"));
    if (!document.body)
        document.body = &document.root->appendChild(HtmlNode::element("body"));
    return document;
}

std::string serializeChildren(const HtmlNode& node) {
    std::string out;
    appendSerializedChildren(node, out);
    return out;
}

void appendSerializedChildren(const HtmlNode& node, std::string& out) {
    serializeInto(node, out, false);
}

std::string serializeNode(const HtmlNode& node) {
    std::string out;
    serializeInto(node, out, true);
    return out;
}

// Returns elements in document order, without `root` itself, as a pre-order walk on an explicit
// stack. The pointers are valid until the tree changes.
std::vector<HtmlNode*> elementsIn(HtmlNode& root) {
    std::vector<HtmlNode*> out;
    std::vector<std::pair<HtmlNode*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->children().size()) {
            stack.pop_back();
            continue;
        }
        HtmlNode* child = node->children()[next++].get();
        if (!child->isElement())
            continue;
        out.push_back(child);
        stack.emplace_back(child, 0);
    }
    return out;
}

std::vector<HtmlNode*> elementsIn(HtmlNode& root, std::string_view tag) {
    auto all = elementsIn(root);
    std::erase_if(all, [&](const HtmlNode* n) { return !n->is(tag); });
    return all;
}

// Walks the parent chain; a node counts as attached to itself.
bool isAttached(const HtmlNode& node, const HtmlNode& root) {
    for (const HtmlNode* n = &node; n; n = n->parent())
        if (n == &root)
            return true;
    return false;
}

// Returns a copy of the input when nothing was dropped; `out` is used only when the scan changed
// something.
std::string limitHtmlNesting(std::string_view html, std::size_t maxDepth,
                             std::size_t maxOpenFormatting) {
    NestingScan scan{html, maxDepth, {}, 0, {}, {}, 0, false};
    scan.maxFormatting = maxOpenFormatting;
    scan.run();
    return scan.changed ? std::move(scan.out) : std::string(html);
}

} // namespace parvel::core
