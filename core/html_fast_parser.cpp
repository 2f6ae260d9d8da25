/*
 * Builds an HtmlNode tree from HTML by following the standard tree-construction insertion modes
 * for the markup it handles. Where its rules would part from the full parser's (content moved
 * before a table, forms, misnested formatting, quirks decisions, names gumbo treats specially, or
 * nesting past kMaxHtmlNesting), it throws HtmlParseUnsupported. fastParseHtmlFragment and
 * fastParseHtmlDocument catch that and answer nullptr or nullopt. run() pulls one token at a time
 * from HtmlTokenizer, maps its name to a Tag and dispatches on mode_. A handler that changes mode
 * returns Reprocess so the same token is handled again. The handlers share stack_, formatting_
 * with its markers, openText_ for joining text, and the tokenizer's text state.
 */
#include "core/html_fast_parser.hpp"

#include "core/html_tokenizer.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace parvel::core {
namespace {

// The single way out of the fast path. Each caller below is a case this builder does not
// reproduce.
[[noreturn]] void unsupported() {
    throw HtmlParseUnsupported{};
}

// The elements tree construction treats in their own way. Everything the full parser knows and
// this one does not reproduce is `Unsupported`; ordinary known names are `Other`, and names the
// full parser does not know are `Unknown` (it tells those apart only from known ones).
enum class Tag : std::uint8_t {
    // Other and Unknown must stay before Unsupported: anyOtherEndTag tests tag_ < Tag::Unsupported
    // to decide that only these two compare node names.
    Other,
    Unknown,
    Unsupported,
    Html,
    Head,
    Body,
    Base,
    Basefont,
    Bgsound,
    Link,
    Meta,
    Title,
    Style,
    Script,
    Noframes,
    Address,
    Article,
    Aside,
    Blockquote,
    Center,
    Dir,
    Div,
    Dl,
    Fieldset,
    Figcaption,
    Figure,
    Footer,
    Header,
    Hgroup,
    Nav,
    Ol,
    P,
    Section,
    Ul,
    H1,
    H2,
    H3,
    H4,
    H5,
    H6,
    Pre,
    Listing,
    Li,
    Dd,
    Dt,
    Plaintext,
    Button,
    A,
    B,
    Big,
    Code,
    Em,
    Font,
    I,
    S,
    Small,
    Strike,
    Strong,
    Tt,
    U,
    Applet,
    Marquee,
    Object,
    Table,
    Area,
    Br,
    Embed,
    Img,
    Wbr,
    Input,
    Param,
    Hr,
    Textarea,
    Xmp,
    Iframe,
    Noembed,
    Caption,
    Col,
    Colgroup,
    Tbody,
    Td,
    Tfoot,
    Th,
    Thead,
    Tr,
    Form,
};

// Built once, on first use, as a function-local static. After that it is only read.
const std::unordered_map<std::string_view, Tag>& tagTable() {
    static const std::unordered_map<std::string_view, Tag> table = [] {
        std::unordered_map<std::string_view, Tag> t{
            {"html", Tag::Html},
            {"head", Tag::Head},
            {"body", Tag::Body},
            {"base", Tag::Base},
            {"basefont", Tag::Basefont},
            {"bgsound", Tag::Bgsound},
            {"link", Tag::Link},
            {"meta", Tag::Meta},
            {"title", Tag::Title},
            {"style", Tag::Style},
            {"script", Tag::Script},
            {"noframes", Tag::Noframes},
            {"address", Tag::Address},
            {"article", Tag::Article},
            {"aside", Tag::Aside},
            {"blockquote", Tag::Blockquote},
            {"center", Tag::Center},
            {"dir", Tag::Dir},
            {"div", Tag::Div},
            {"dl", Tag::Dl},
            {"fieldset", Tag::Fieldset},
            {"figcaption", Tag::Figcaption},
            {"figure", Tag::Figure},
            {"footer", Tag::Footer},
            {"header", Tag::Header},
            {"hgroup", Tag::Hgroup},
            {"nav", Tag::Nav},
            {"ol", Tag::Ol},
            {"p", Tag::P},
            {"section", Tag::Section},
            {"ul", Tag::Ul},
            {"h1", Tag::H1},
            {"h2", Tag::H2},
            {"h3", Tag::H3},
            {"h4", Tag::H4},
            {"h5", Tag::H5},
            {"h6", Tag::H6},
            {"pre", Tag::Pre},
            {"listing", Tag::Listing},
            {"li", Tag::Li},
            {"dd", Tag::Dd},
            {"dt", Tag::Dt},
            {"plaintext", Tag::Plaintext},
            {"button", Tag::Button},
            {"a", Tag::A},
            {"b", Tag::B},
            {"big", Tag::Big},
            {"code", Tag::Code},
            {"em", Tag::Em},
            {"font", Tag::Font},
            {"i", Tag::I},
            {"s", Tag::S},
            {"small", Tag::Small},
            {"strike", Tag::Strike},
            {"strong", Tag::Strong},
            {"tt", Tag::Tt},
            {"u", Tag::U},
            {"applet", Tag::Applet},
            {"marquee", Tag::Marquee},
            {"object", Tag::Object},
            {"table", Tag::Table},
            {"area", Tag::Area},
            {"br", Tag::Br},
            {"embed", Tag::Embed},
            {"img", Tag::Img},
            {"wbr", Tag::Wbr},
            {"input", Tag::Input},
            {"param", Tag::Param},
            {"hr", Tag::Hr},
            {"textarea", Tag::Textarea},
            {"xmp", Tag::Xmp},
            {"iframe", Tag::Iframe},
            {"noembed", Tag::Noembed},
            {"caption", Tag::Caption},
            {"col", Tag::Col},
            {"colgroup", Tag::Colgroup},
            {"tbody", Tag::Tbody},
            {"td", Tag::Td},
            {"tfoot", Tag::Tfoot},
            {"th", Tag::Th},
            {"thead", Tag::Thead},
            {"tr", Tag::Tr},
            {"form", Tag::Form},
        };
        // Known to both parsers and ordinary in tree construction.
        for (std::string_view name :
             {"span",   "sub",      "sup",   "abbr",    "acronym", "bdi",    "bdo",     "cite",
              "data",   "dfn",      "del",   "ins",     "kbd",     "label",  "mark",    "q",
              "samp",   "time",     "var",   "picture", "audio",   "video",  "canvas",  "map",
              "output", "progress", "meter", "legend",  "blink",   "spacer", "datalist"})
            t.emplace(name, Tag::Other);
        // Known to the full parser, with rules this one leaves to it.
        for (std::string_view name :
             {"noscript", "template", "frameset", "frame",  "details", "dialog", "main",
              "menu",     "summary",  "nobr",     "source", "track",   "keygen", "image",
              "isindex",  "select",   "optgroup", "option", "rb",      "rp",     "rt",
              "rtc",      "ruby",     "math",     "svg",    "menuitem"})
            t.emplace(name, Tag::Unsupported);
        // Rules follow the full parser's own list of names: one it does not know is ordinary
        // (and ended by any unknown end tag) there, so it must not be special here.
        for (auto& [name, tag] : t)
            if (gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) ==
                GUMBO_TAG_UNKNOWN)
                tag = tag == Tag::Other ? Tag::Unknown : Tag::Unsupported;
        // By this point each name gumbo does not know has moved from Other to Unknown, or from a
        // special kind to Unsupported. As a result, a name gumbo lacks is never special here.
        return t;
    }();
    return table;
}

// Table hits come first. A name absent from the table but known to gumbo becomes Unsupported, and
// a name absent from both is Unknown, an ordinary element whose end tag is matched by name.
Tag tagOf(std::string_view name) {
    const auto& table = tagTable();
    if (auto it = table.find(name); it != table.end())
        return it->second;
    // A name the full parser knows may have rules of its own: leave it to that parser.
    if (gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) != GUMBO_TAG_UNKNOWN)
        return Tag::Unsupported;
    return Tag::Unknown;
}

// A fold over ||, so a call with no candidate tags is false.
template <typename... Tags> bool isOneOf(Tag tag, Tags... tags) {
    return ((tag == tags) || ...);
}

bool isFormatting(Tag t) {
    return isOneOf(t, Tag::A, Tag::B, Tag::Big, Tag::Code, Tag::Em, Tag::Font, Tag::I, Tag::S,
                   Tag::Small, Tag::Strike, Tag::Strong, Tag::Tt, Tag::U);
}

// Every enumerated kind except the formatting ones counts as special, including Html, Br and the
// table parts. Special elements stop anyOtherEndTag and listItemStart, and make adoptionAgency
// throw.
bool isSpecial(Tag t) {
    return t != Tag::Other && t != Tag::Unknown && t != Tag::Unsupported && !isFormatting(t);
}

bool isHeading(Tag t) {
    return isOneOf(t, Tag::H1, Tag::H2, Tag::H3, Tag::H4, Tag::H5, Tag::H6);
}

// Start tags that close an open p first.
bool isBlockContainer(Tag t) {
    return isOneOf(t, Tag::Address, Tag::Article, Tag::Aside, Tag::Blockquote, Tag::Center,
                   Tag::Dir, Tag::Div, Tag::Dl, Tag::Fieldset, Tag::Figcaption, Tag::Figure,
                   Tag::Footer, Tag::Header, Tag::Hgroup, Tag::Nav, Tag::Ol, Tag::P, Tag::Section,
                   Tag::Ul);
}

bool isTableSection(Tag t) {
    return isOneOf(t, Tag::Tbody, Tag::Tfoot, Tag::Thead);
}

bool isTablePart(Tag t) {
    return isOneOf(t, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Td, Tag::Tfoot,
                   Tag::Th, Tag::Thead, Tag::Tr);
}

// The four space characters the insertion modes test for. '\r' is not among them.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f';
}

enum class Mode : std::uint8_t {
    Initial,
    BeforeHtml,
    BeforeHead,
    InHead,
    AfterHead,
    InBody,
    Text,
    InTable,
    InTableText,
    InCaption,
    InColumnGroup,
    InTableBody,
    InRow,
    InCell,
    AfterBody,
    AfterAfterBody,
};
// Which extra elements end a scope search: Button adds button, ListItem adds ol and ul, and Table
// uses only html and table.
enum class Scope : std::uint8_t { Default, Button, ListItem, Table };
// Only two states are kept: a plain HTML doctype is NoQuirks, and anything else is Unknown.
// Decisions that hang on quirks mode throw instead of guessing.
enum class DocumentMode : std::uint8_t { NoQuirks, Unknown };
// DivFragment starts InBody under a synthetic html root. Document starts in Initial and builds its
// own root.
enum class ParseContext : std::uint8_t { Document, DivFragment };
// Whether a token is done with, or must be handled again in the (new) insertion mode.
enum class Step : std::uint8_t { Done, Reprocess };

// Shared by the stack of open elements and the list of active formatting elements. The tag is kept
// so scope tests never read node names.
struct OpenElement {
    HtmlNode* node = nullptr; // nullptr marks a scope marker in the formatting list
    Tag tag = Tag::Other;
};

} // namespace

// Used once per input: construct it, call run(), then take either takeFragment() or root_. It
// holds one token at a time and overwrites it for each token.
class HtmlFastTreeBuilder {
public:
    HtmlFastTreeBuilder(std::string_view html, ParseContext context)
        : tokenizer_(html), context_(context), reconstructBudget_(4096 + html.size() / 8) {
        // A fragment is parsed as if inside a div: html is the bottom of the stack, with no head
        // or body, and the mode starts at InBody.
        if (context == ParseContext::DivFragment) {
            root_ = HtmlNode::element("html");
            stack_.push_back({root_.get(), Tag::Html});
            mode_ = Mode::InBody;
        }
    }

    void run() {
        for (;;) {
            tokenizer_.next(token_);
            // Set after pre, listing and textarea starts. Only the very next token is checked, and
            // only a leading '\n' of a character token is dropped; any other token just clears the
            // flag.
            if (skipNewline_) {
                skipNewline_ = false;
                if (token_.kind == HtmlTokenKind::Characters && token_.text.starts_with('\n')) {
                    token_.text.erase(0, 1);
                    // A token that was just the newline leaves nothing to insert, so the next
                    // token is fetched.
                    if (token_.text.empty())
                        continue;
                }
            }
            // tag_ is updated only for tag tokens, so it holds a stale value for other kinds.
            // Handlers test the token kind before reading it.
            if (token_.kind == HtmlTokenKind::StartTag || token_.kind == HtmlTokenKind::EndTag) {
                tag_ = tagOf(token_.name);
                if (tag_ == Tag::Unsupported)
                    unsupported();
            }
            // Each Reprocess follows a mode change, so the loop ends once some mode consumes the
            // token.
            while (dispatch(mode_) == Step::Reprocess) {
            }
            // End-of-file still goes through dispatch first, so the modes can close what they need
            // before run() returns.
            if (token_.kind == HtmlTokenKind::EndOfFile)
                return;
        }
    }

    // The parsed fragment's nodes, moved out of the html element that held them.
    std::unique_ptr<HtmlNode> takeFragment() {
        // Relies on root_, which the DivFragment constructor always sets. The html wrapper itself
        // is discarded.
        auto container = std::make_unique<HtmlNode>(HtmlNodeKind::Container);
        container->children_ = std::move(root_->children_);
        // A moved-from vector is only valid-but-unspecified, so it is emptied explicitly before
        // root_ is left behind.
        root_->children_.clear();
        for (auto& child : container->children_)
            child->parent_ = container.get();
        return container;
    }

    // Public so fastParseHtmlDocument can take it. After run() it is always set: even an empty
    // input's end-of-file token reaches beforeHtml, which creates it, and then passes through the
    // head and body modes that insert head and body.
    std::unique_ptr<HtmlNode> root_;

private:
    bool isStart(Tag t) const { return token_.kind == HtmlTokenKind::StartTag && tag_ == t; }
    bool isEnd(Tag t) const { return token_.kind == HtmlTokenKind::EndTag && tag_ == t; }
    bool isStartTag() const { return token_.kind == HtmlTokenKind::StartTag; }
    bool isEndTag() const { return token_.kind == HtmlTokenKind::EndTag; }
    bool isCharacters() const { return token_.kind == HtmlTokenKind::Characters; }
    // Needs a non-empty stack, which holds from createRoot (or the fragment constructor) onward.
    // Initial and BeforeHtml never call it.
    HtmlNode* current() const { return stack_.back().node; }
    Tag currentTag() const { return stack_.back().tag; }

    // Every Mode value has a case. The final return only satisfies the compiler.
    Step dispatch(Mode mode) {
        switch (mode) {
        case Mode::Initial:
            return initial();
        case Mode::BeforeHtml:
            return beforeHtml();
        case Mode::BeforeHead:
            return beforeHead();
        case Mode::InHead:
            return inHead();
        case Mode::AfterHead:
            return afterHead();
        case Mode::InBody:
            return inBody();
        case Mode::Text:
            return text();
        case Mode::InTable:
            return inTable();
        case Mode::InTableText:
            return inTableText();
        case Mode::InCaption:
            return inCaption();
        case Mode::InColumnGroup:
            return inColumnGroup();
        case Mode::InTableBody:
            return inTableBody();
        case Mode::InRow:
            return inRow();
        case Mode::InCell:
            return inCell();
        case Mode::AfterBody:
            return afterBody();
        case Mode::AfterAfterBody:
            return afterAfterBody();
        }
        return Step::Done;
    }

    // ---- the tree ---------------------------------------------------------------------------

    HtmlNode* insertElement(Tag tag) {
        // The element takes its name and attributes from the current token. The attributes are
        // moved out rather than copied.
        auto node = std::make_unique<HtmlNode>(HtmlNodeKind::Element, token_.name);
        node->attributes_ = std::move(token_.attributes);
        // Clearing after the move leaves the token's attributes in a defined, empty state for the
        // next token.
        token_.attributes.clear();
        return pushElement(std::move(node), tag);
    }

    HtmlNode* insertElementNamed(std::string_view name, Tag tag) {
        return pushElement(std::make_unique<HtmlNode>(HtmlNodeKind::Element, std::string(name)),
                           tag);
    }

    HtmlNode* pushElement(std::unique_ptr<HtmlNode> node, Tag tag) {
        // Deeper nesting is left to the full parser, whose input is capped first.
        if (stack_.size() >= kMaxHtmlNesting)
            unsupported();
        // New elements always go under the current element. Resetting openText_ ends text joining,
        // so text after this element starts a new node.
        HtmlNode* added = &current()->appendChild(std::move(node));
        stack_.push_back({added, tag});
        openText_ = nullptr;
        return added;
    }

    // Pushed and popped at once, so nothing can be inserted inside a void element.
    void insertVoid(Tag tag) {
        insertElement(tag);
        stack_.pop_back();
    }

    // Text joins the text node before it unless a comment or element came in between, anywhere
    // in the tree: the full parser collects text in one buffer that every other insertion ends.
    void insertText(std::string_view text) {
        // Text joins only while openText_ is still the current element's last child. "a" then "b"
        // make one node "ab", but "<p>a</p>b" makes two: after </p> the open text node belongs to
        // the p, not the body.
        HtmlNode* target = current();
        if (openText_ && !target->children_.empty() &&
            target->children_.back().get() == openText_) {
            openText_->text_.append(text);
            return;
        }
        auto node = std::make_unique<HtmlNode>(HtmlNodeKind::Text);
        node->text_.assign(text);
        openText_ = &target->appendChild(std::move(node));
    }

    // Comments take their text by move and break text joining even when they go to another parent.
    void insertComment(HtmlNode& parent) {
        openText_ = nullptr;
        auto node = std::make_unique<HtmlNode>(HtmlNodeKind::Comment);
        node->text_ = std::move(token_.text);
        token_.text.clear();
        parent.appendChild(std::move(node));
    }

    // Only names not already present are added, so the first value of each attribute wins. Used
    // for repeated html and body start tags.
    void mergeAttributes(HtmlNode& into) {
        for (auto& a : token_.attributes)
            if (!into.hasAttribute(a.name))
                into.attributes_.push_back(std::move(a));
    }

    // The root takes attributes only from an explicit <html> start tag. An implied root gets none.
    void createRoot() {
        root_ = HtmlNode::element("html");
        if (isStart(Tag::Html))
            root_->attributes_ = std::move(token_.attributes);
        stack_.push_back({root_.get(), Tag::Html});
    }

    // ---- the stack of open elements ---------------------------------------------------------

    bool isScopeBoundary(Tag t, Scope scope) const {
        // Table scope stops only at html and table. The other scopes add their own extra
        // boundaries and then share the default list below.
        switch (scope) {
        case Scope::Table:
            return t == Tag::Html || t == Tag::Table;
        case Scope::Button:
            if (t == Tag::Button)
                return true;
            break;
        case Scope::ListItem:
            if (t == Tag::Ol || t == Tag::Ul)
                return true;
            break;
        case Scope::Default:
            break;
        }
        return isOneOf(t, Tag::Html, Tag::Table, Tag::Td, Tag::Th, Tag::Caption, Tag::Applet,
                       Tag::Marquee, Tag::Object);
    }

    // The match is tested before the boundary, so a target that is itself a boundary (table in
    // Table scope) is still found. Reaching the bottom without a match answers false.
    template <typename Match> bool inScope(Match match, Scope scope) const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            if (match(it->tag))
                return true;
            if (isScopeBoundary(it->tag, scope))
                return false;
        }
        return false;
    }

    bool inScope(Tag target, Scope scope = Scope::Default) const {
        return inScope([target](Tag t) { return t == target; }, scope);
    }

    // Pops up to and including the first element with the target tag. Callers check scope first,
    // since with no match the loop would empty the stack.
    void popUntil(Tag target) {
        while (!stack_.empty()) {
            const Tag popped = stack_.back().tag;
            stack_.pop_back();
            if (popped == target)
                return;
        }
    }

    template <typename Match> void popUntilMatch(Match match) {
        while (!stack_.empty()) {
            const Tag popped = stack_.back().tag;
            stack_.pop_back();
            if (match(popped))
                return;
        }
    }

    // Pops dd, dt, li and p from the top until another tag, or `except`, is current. The default
    // Other never matches, so it pops all four kinds.
    void generateImpliedEndTags(Tag except = Tag::Other) {
        while (isOneOf(currentTag(), Tag::Dd, Tag::Dt, Tag::Li, Tag::P) && currentTag() != except)
            stack_.pop_back();
    }

    // Closes the nearest p and any dd, dt or li above it. The three callers first check that a p
    // is in button scope (or insert one).
    void closeP() {
        generateImpliedEndTags(Tag::P);
        popUntil(Tag::P);
    }

    void closePInButtonScope() {
        if (inScope(Tag::P, Scope::Button))
            closeP();
    }

    // A linear search from the top, since recently pushed nodes are the likeliest matches.
    bool onStack(const HtmlNode* node) const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (it->node == node)
                return true;
        return false;
    }

    // Stops at html at the latest, because every clear*Context predicate accepts Html and html is
    // always at the bottom.
    template <typename Match> void clearStackBackTo(Match keep) {
        while (!keep(currentTag()))
            stack_.pop_back();
    }

    void clearToTableContext() {
        clearStackBackTo([](Tag t) { return t == Tag::Table || t == Tag::Html; });
    }
    void clearToTableBodyContext() {
        clearStackBackTo([](Tag t) { return isTableSection(t) || t == Tag::Html; });
    }
    void clearToRowContext() {
        clearStackBackTo([](Tag t) { return t == Tag::Tr || t == Tag::Html; });
    }

    // Walks down from the top and picks the mode from the first telling element. For example,
    // closing a nested table whose outer stack is html, body, table, tbody, tr gives InRow. A td
    // or th at the bottom of a fragment does not count as a cell.
    void resetInsertionMode() {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const bool last = i == 0;
            const Tag t = stack_[i].tag;
            // The bottom entry of a fragment stands for the div context, so the mode falls back to
            // InBody.
            if (last && context_ == ParseContext::DivFragment) {
                mode_ = Mode::InBody;
                return;
            }
            if ((t == Tag::Td || t == Tag::Th) && !last) {
                mode_ = Mode::InCell;
                return;
            }
            switch (t) {
            case Tag::Tr:
                mode_ = Mode::InRow;
                return;
            case Tag::Tbody:
            case Tag::Thead:
            case Tag::Tfoot:
                mode_ = Mode::InTableBody;
                return;
            case Tag::Caption:
                mode_ = Mode::InCaption;
                return;
            case Tag::Colgroup:
                mode_ = Mode::InColumnGroup;
                return;
            case Tag::Table:
                mode_ = Mode::InTable;
                return;
            case Tag::Head:
                if (!last) {
                    mode_ = Mode::InHead;
                    return;
                }
                break;
            case Tag::Body:
                mode_ = Mode::InBody;
                return;
            case Tag::Html:
                // Having head_ means a head was already inserted, so the walk resumes after it.
                mode_ = head_ ? Mode::AfterHead : Mode::BeforeHead;
                return;
            default:
                break;
            }
            if (last) {
                mode_ = Mode::InBody;
                return;
            }
        }
    }

    // ---- active formatting elements ---------------------------------------------------------

    static bool sameAttributes(const HtmlNode& a, const HtmlNode& b) {
        // Checks the counts, then looks up every attribute by name in the other node, so attribute
        // order does not matter.
        if (a.attributes_.size() != b.attributes_.size())
            return false;
        for (const auto& attribute : a.attributes_) {
            const std::string* other = b.attribute(attribute.name);
            if (!other || *other != attribute.value)
                return false;
        }
        return true;
    }

    // The search runs only back to the last marker. For example, a fourth <b class=x> in a row,
    // with three equal entries already listed, removes the earliest of those three before being
    // added.
    void pushFormatting(HtmlNode* node, Tag tag) {
        // At most three equal entries after the last marker: the earliest goes.
        int equal = 0;
        std::size_t earliest = 0;
        for (std::size_t i = formatting_.size(); i-- > 0;) {
            const OpenElement& e = formatting_[i];
            if (!e.node)
                break;
            if (e.tag == tag && sameAttributes(*e.node, *node)) {
                ++equal;
                earliest = i;
            }
        }
        if (equal >= 3)
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
        formatting_.push_back({node, tag});
        // Entries only grow with the open elements, which are capped; this keeps it so.
        if (formatting_.size() > kMaxHtmlNesting)
            unsupported();
    }

    // A marker is an entry with a null node. It fences off formatting opened before a cell,
    // caption or object.
    void pushMarker() { formatting_.push_back({}); }

    // Pops through and including the nearest marker. With no marker, it empties the list.
    void clearFormattingToMarker() {
        while (!formatting_.empty()) {
            const bool marker = formatting_.back().node == nullptr;
            formatting_.pop_back();
            if (marker)
                return;
        }
    }

    // Reopens copies of listed elements that were closed implicitly. For example, in
    // "<p><b>x</p>y", </p> pops both b and p, so the "y" gets a fresh b under the body. The walk
    // back stops at a marker or at an entry still open.
    void reconstructFormatting() {
        if (formatting_.empty())
            return;
        const OpenElement& last = formatting_.back();
        if (!last.node || onStack(last.node))
            return;
        // Hostile markup can reopen a hundred wrappers around every word; past a budget the
        // words go in unwrapped, so the tree stays in proportion to the text.
        if (reconstructed_ > reconstructBudget_)
            return;
        std::size_t i = formatting_.size() - 1;
        while (i > 0) {
            const OpenElement& e = formatting_[i - 1];
            if (!e.node || onStack(e.node))
                break;
            --i;
        }
        for (; i < formatting_.size(); ++i) {
            const HtmlNode& old = *formatting_[i].node;
            auto copy = std::make_unique<HtmlNode>(HtmlNodeKind::Element, old.name_);
            copy->attributes_ = old.attributes_;
            // The list entry now points at the copy, so later onStack checks see it as open.
            formatting_[i].node = pushElement(std::move(copy), formatting_[i].tag);
            ++reconstructed_;
        }
    }

    // The end tag of a formatting element, for the well-nested cases; anything that would
    // move nodes around is left to the full parser.
    void adoptionAgency() {
        // Handles a formatting end tag only when no nodes need to move. For example, "<b><i>x</b>"
        // pops i and b together and leaves i listed, so later text reopens it. "<b><div>x</b>" has
        // a special element above b and throws.
        const OpenElement& top = stack_.back();
        const auto inList = [this](const HtmlNode* node) {
            return std::any_of(formatting_.begin(), formatting_.end(),
                               [node](const OpenElement& e) { return e.node == node; });
        };
        // The top element is of this kind but not listed, so it is ended like an ordinary element.
        if (top.tag == tag_ && !inList(top.node)) {
            stack_.pop_back();
            return;
        }
        std::size_t entry = formatting_.size();
        // Looks for the nearest listed element of this kind, stopping at the last marker.
        for (std::size_t i = formatting_.size(); i-- > 0;) {
            if (!formatting_[i].node)
                break;
            if (formatting_[i].tag == tag_) {
                entry = i;
                break;
            }
        }
        if (entry == formatting_.size()) {
            // Behind a marker (a cell, an object) the full parser has rules of its own.
            if (std::any_of(stack_.begin(), stack_.end(),
                            [this](const OpenElement& e) { return e.tag == tag_; }))
                unsupported();
            return;
        }
        HtmlNode* element = formatting_[entry].node;
        std::size_t at = stack_.size();
        for (std::size_t i = stack_.size(); i-- > 0;)
            if (stack_[i].node == element) {
                at = i;
                break;
            }
        // Listed but no longer open, for example popped by a block's end tag. The entry is dropped
        // and the end tag does nothing else.
        if (at == stack_.size()) {
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
            return;
        }
        // A scope boundary stands between the top and the element, so the end tag is ignored.
        if (!elementInScope(at))
            return;
        for (std::size_t i = at + 1; i < stack_.size(); ++i)
            if (isSpecial(stack_[i].tag))
                unsupported();
        // Pops the formatting element and everything above it. Listed formatting elements popped
        // with it stay in the list to be reopened later.
        stack_.resize(at);
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
    }

    // Whether the open element at `index` is in scope.
    bool elementInScope(std::size_t index) const {
        // Only entries strictly above `index` can end its scope. The element at `index` itself may
        // be a boundary.
        for (std::size_t i = stack_.size(); i-- > index + 1;)
            if (isScopeBoundary(stack_[i].tag, Scope::Default))
                return false;
        return true;
    }

    // Walks down for the nearest matching element and stops at the first special one. For example,
    // </span> with html, body, span, x-y open passes the Unknown x-y (a different kind) and pops
    // span and x-y together.
    void anyOtherEndTag() {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const OpenElement& e = stack_[i];
            const bool sameKind = e.tag == tag_;
            // Other and Unknown cover many names, so for them the node name decides the match. For
            // every other kind, the Tag alone does.
            const bool sameName =
                sameKind && (tag_ < Tag::Unsupported ? e.node->name_ == token_.name : true);
            // The full parser ends the nearest element of a name it does not know, whatever
            // its name; where that differs from ending the right one, leave it to that parser.
            if (sameKind && !sameName && tag_ == Tag::Unknown)
                unsupported();
            if (sameName) {
                generateImpliedEndTagsExceptName(i);
                // Cuts the stack at the match, removing it and everything above it.
                stack_.resize(i);
                return;
            }
            if (isSpecial(e.tag))
                return;
        }
    }

    // Pops implied end tags down to, but not past, the element at `index`.
    void generateImpliedEndTagsExceptName(std::size_t index) {
        // Like generateImpliedEndTags, but never pops the matched element at `index`, even when it
        // is a p, li, dd or dt.
        while (stack_.size() > index + 1 &&
               isOneOf(currentTag(), Tag::Dd, Tag::Dt, Tag::Li, Tag::P))
            stack_.pop_back();
    }

    // ---- characters -------------------------------------------------------------------------

    std::size_t leadingSpace() const {
        // Counts only the four space characters from isSpace.
        std::size_t n = 0;
        while (n < token_.text.size() && isSpace(token_.text[n]))
            ++n;
        return n;
    }

    // Handles the token's leading whitespace with `handle`; true when nothing else is left.
    template <typename Handle> bool takeLeadingSpace(Handle handle) {
        const std::size_t n = leadingSpace();
        if (n == token_.text.size()) {
            handle(std::string_view(token_.text));
            return true;
        }
        if (n > 0) {
            handle(std::string_view(token_.text).substr(0, n));
            token_.text.erase(0, n);
        }
        return false;
    }

    // ---- insertion modes --------------------------------------------------------------------

    enum class LeadingSpace { Drop, Insert };

    // What the modes between <html> and <body> treat alike: white space (dropped before the
    // head, kept after), comments, doctypes, and a second <html>. True when the token is done.
    bool beforeBodyCommon(LeadingSpace space) {
        if (isCharacters()) {
            const bool allSpace =
                space == LeadingSpace::Insert
                    ? takeLeadingSpace([this](std::string_view s) { insertText(s); })
                    : takeLeadingSpace([](std::string_view) {});
            if (allSpace)
                return true;
        }
        if (token_.kind == HtmlTokenKind::Comment) {
            insertComment(*current());
            return true;
        }
        // Doctypes after the first one are ignored in every mode that uses this.
        if (token_.kind == HtmlTokenKind::Doctype)
            return true;
        if (isStart(Tag::Html))
            unsupported(); // a second html tag before the body: the full parser's own way
        return false;
    }

    // Leading space and comments before the doctype are dropped rather than kept. Only a plain
    // HTML doctype yields NoQuirks; a missing or other doctype leaves Unknown, which later makes a
    // table inside a p throw.
    Step initial() {
        if (isCharacters() && takeLeadingSpace([](std::string_view) {}))
            return Step::Done;
        if (token_.kind == HtmlTokenKind::Comment)
            return Step::Done;
        if (token_.kind == HtmlTokenKind::Doctype) {
            documentMode_ = token_.doctype == HtmlDoctypeKind::Html ? DocumentMode::NoQuirks
                                                                    : DocumentMode::Unknown;
            mode_ = Mode::BeforeHtml;
            return Step::Done;
        }
        documentMode_ = DocumentMode::Unknown;
        mode_ = Mode::BeforeHtml;
        return Step::Reprocess;
    }

    Step beforeHtml() {
        if (token_.kind == HtmlTokenKind::Doctype || token_.kind == HtmlTokenKind::Comment)
            return Step::Done;
        if (isCharacters() && takeLeadingSpace([](std::string_view) {}))
            return Step::Done;
        // End tags other than head, body, html and br are ignored here. Those four fall through
        // and imply the root.
        if (isEndTag() && !isOneOf(tag_, Tag::Head, Tag::Body, Tag::Html, Tag::Br))
            return Step::Done;
        const bool htmlTag = isStart(Tag::Html);
        createRoot();
        mode_ = Mode::BeforeHead;
        // An explicit <html> is consumed; any other token is handled again under the implied root.
        return htmlTag ? Step::Done : Step::Reprocess;
    }

    Step beforeHead() {
        if (beforeBodyCommon(LeadingSpace::Drop))
            return Step::Done;
        if (isEndTag() && !isOneOf(tag_, Tag::Head, Tag::Body, Tag::Html, Tag::Br))
            return Step::Done;
        const bool headTag = isStart(Tag::Head);
        // head_ is kept so afterHead can put late head content back into it, and so
        // resetInsertionMode can tell a head was seen.
        if (headTag)
            head_ = insertElement(Tag::Head);
        else
            head_ = insertElementNamed("head", Tag::Head);
        mode_ = Mode::InHead;
        return headTag ? Step::Done : Step::Reprocess;
    }

    void startText(Tag tag, HtmlTextState state) {
        insertElement(tag);
        // The tokenizer gets the element's name so it knows which end tag leaves the text state.
        // originalMode_ is where text() returns.
        tokenizer_.setState(state, current()->name_);
        originalMode_ = mode_;
        mode_ = Mode::Text;
    }

    // Start tags that belong in the head wherever they appear; false for any other token.
    bool headContent() {
        if (!isStartTag())
            return false;
        switch (tag_) {
        case Tag::Base:
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
            insertVoid(tag_);
            return true;
        case Tag::Title:
            startText(tag_, HtmlTextState::RcData);
            return true;
        case Tag::Noframes:
        case Tag::Style:
            startText(tag_, HtmlTextState::RawText);
            return true;
        case Tag::Script:
            startText(tag_, HtmlTextState::ScriptData);
            return true;
        default:
            return false;
        }
    }

    Step inHead() {
        if (beforeBodyCommon(LeadingSpace::Insert))
            return Step::Done;
        if (headContent())
            return Step::Done;
        if (isEnd(Tag::Head)) {
            stack_.pop_back();
            mode_ = Mode::AfterHead;
            return Step::Done;
        }
        // A second <head>, and end tags other than body, html and br, are ignored.
        if (isStart(Tag::Head) || (isEndTag() && !isOneOf(tag_, Tag::Body, Tag::Html, Tag::Br)))
            return Step::Done;
        // Any other token closes the head implicitly and is handled again after it.
        stack_.pop_back();
        mode_ = Mode::AfterHead;
        return Step::Reprocess;
    }

    Step afterHead() {
        if (beforeBodyCommon(LeadingSpace::Insert))
            return Step::Done;
        if (isStart(Tag::Body)) {
            insertElement(Tag::Body);
            mode_ = Mode::InBody;
            return Step::Done;
        }
        if (isStartTag() &&
            isOneOf(tag_, Tag::Base, Tag::Basefont, Tag::Bgsound, Tag::Link, Tag::Meta,
                    Tag::Noframes, Tag::Script, Tag::Style, Tag::Title)) {
            // The head is pushed back so its content is inserted into it. erase_if is used rather
            // than pop_back because a title, style or script started here stays on top in Text
            // mode until its end tag.
            stack_.push_back({head_, Tag::Head});
            headContent();
            std::erase_if(stack_, [this](const OpenElement& e) { return e.node == head_; });
            return Step::Done;
        }
        if (isStart(Tag::Head) || (isEndTag() && !isOneOf(tag_, Tag::Body, Tag::Html, Tag::Br)))
            return Step::Done;
        // Content before any <body> implies one, and the token is handled again inside it.
        insertElementNamed("body", Tag::Body);
        mode_ = Mode::InBody;
        return Step::Reprocess;
    }

    Step inBody() {
        switch (token_.kind) {
        case HtmlTokenKind::Characters:
            // Formatting closed implicitly is reopened before each text run, so the text lands
            // inside the reopened copies.
            reconstructFormatting();
            insertText(token_.text);
            return Step::Done;
        case HtmlTokenKind::Comment:
            insertComment(*current());
            return Step::Done;
        case HtmlTokenKind::Doctype:
        // End-of-file ends the body without closing anything, so the tree keeps whatever was still
        // open.
        case HtmlTokenKind::EndOfFile:
            return Step::Done;
        case HtmlTokenKind::StartTag:
            inBodyStartTag();
            return Step::Done;
        case HtmlTokenKind::EndTag:
            return inBodyEndTag();
        }
        return Step::Done;
    }

    // A new li closes an open li; dd or dt closes an open dd or dt. The search stops at special
    // elements other than address, div and p. So "<li>a<li>b" makes siblings, while "<li><ul><li>"
    // nests the second li because ul stops the search.
    void listItemStart() {
        const auto closes = [this](Tag t) {
            return tag_ == Tag::Li ? t == Tag::Li : (t == Tag::Dd || t == Tag::Dt);
        };
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const Tag t = stack_[i].tag;
            if (closes(t)) {
                generateImpliedEndTags(t);
                popUntil(t);
                break;
            }
            if (isSpecial(t) && !isOneOf(t, Tag::Address, Tag::Div, Tag::P))
                break;
        }
        closePInButtonScope();
        insertElement(tag_);
    }

    void inBodyStartTag() {
        if (headContent())
            return;
        const Tag t = tag_;
        if (t == Tag::Html) {
            // A repeated <html> adds its new attributes to the root, which is always the stack's
            // first entry.
            mergeAttributes(*stack_.front().node);
            return;
        }
        if (t == Tag::Body) {
            // Attributes merge only when the second entry is a body. A fragment has none, so there
            // the tag is ignored.
            if (stack_.size() >= 2 && stack_[1].tag == Tag::Body)
                mergeAttributes(*stack_[1].node);
            return;
        }
        if (isBlockContainer(t)) {
            closePInButtonScope();
            insertElement(t);
            return;
        }
        if (isHeading(t)) {
            closePInButtonScope();
            // A heading directly inside another heading closes the outer one first.
            if (isHeading(currentTag()))
                stack_.pop_back();
            insertElement(t);
            return;
        }
        switch (t) {
        case Tag::Pre:
        case Tag::Listing:
            closePInButtonScope();
            insertElement(t);
            // A newline right after <pre> or <listing> is dropped, through the check in run().
            skipNewline_ = true;
            return;
        case Tag::Li:
        case Tag::Dd:
        case Tag::Dt:
            listItemStart();
            return;
        case Tag::Plaintext:
            closePInButtonScope();
            insertElement(t);
            // Everything after <plaintext> becomes text; no end tag leaves that state.
            tokenizer_.setState(HtmlTextState::PlainText, {});
            return;
        case Tag::Button:
            // An open button in default scope is closed first, so buttons never nest.
            if (inScope(Tag::Button)) {
                generateImpliedEndTags();
                popUntil(Tag::Button);
            }
            reconstructFormatting();
            insertElement(t);
            return;
        case Tag::A:
            // An <a> still listed after the last marker needs the full adoption agency, so it
            // throws.
            for (std::size_t i = formatting_.size(); i-- > 0 && formatting_[i].node;)
                if (formatting_[i].tag == Tag::A)
                    unsupported();
            [[fallthrough]];
        case Tag::B:
        case Tag::Big:
        case Tag::Code:
        case Tag::Em:
        case Tag::Font:
        case Tag::I:
        case Tag::S:
        case Tag::Small:
        case Tag::Strike:
        case Tag::Strong:
        case Tag::Tt:
        case Tag::U: {
            reconstructFormatting();
            HtmlNode* added = insertElement(t);
            pushFormatting(added, t);
            return;
        }
        case Tag::Applet:
        case Tag::Marquee:
        case Tag::Object:
            reconstructFormatting();
            insertElement(t);
            // Applet, marquee and object fence off outer formatting with a marker until their end
            // tag.
            pushMarker();
            return;
        case Tag::Table:
            if (inScope(Tag::P, Scope::Button)) {
                // Whether the p closes depends on quirks mode, which is the full parser's call.
                if (documentMode_ != DocumentMode::NoQuirks)
                    unsupported();
                closeP();
            }
            insertElement(t);
            // The table is always inserted here, whether or not a p was closed first.
            mode_ = Mode::InTable;
            return;
        case Tag::Area:
        case Tag::Br:
        case Tag::Embed:
        case Tag::Img:
        case Tag::Wbr:
        case Tag::Input:
            reconstructFormatting();
            insertVoid(t);
            return;
        // A param does not reopen formatting, unlike the other void elements above.
        case Tag::Param:
            insertVoid(t);
            return;
        case Tag::Hr:
            closePInButtonScope();
            insertVoid(t);
            return;
        case Tag::Textarea:
            startText(t, HtmlTextState::RcData);
            // A textarea's first newline is dropped too, and its content is read as RCDATA.
            skipNewline_ = true;
            return;
        case Tag::Xmp:
            closePInButtonScope();
            reconstructFormatting();
            startText(t, HtmlTextState::RawText);
            return;
        case Tag::Iframe:
        case Tag::Noembed:
            startText(t, HtmlTextState::RawText);
            return;
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Head:
        case Tag::Tbody:
        case Tag::Td:
        case Tag::Tfoot:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tr:
            // Table parts and head are ignored outside a table.
            return;
        case Tag::Form:
            unsupported();
        // Ordinary and Unknown names reopen formatting and are inserted with no other effect.
        default:
            reconstructFormatting();
            insertElement(t);
            return;
        }
    }

    Step inBodyEndTag() {
        const Tag t = tag_;
        if (t == Tag::Body || t == Tag::Html) {
            // A fragment has no body on its stack, so </body> and </html> are ignored there.
            if (!inScope(Tag::Body))
                return Step::Done;
            mode_ = Mode::AfterBody;
            // </html> is handled again in AfterBody, which in a Document moves on to
            // AfterAfterBody.
            return t == Tag::Html ? Step::Reprocess : Step::Done;
        }
        if (isBlockContainer(t) || isOneOf(t, Tag::Button, Tag::Listing, Tag::Pre)) {
            if (t == Tag::P) {
                // A </p> with no p open inserts an empty one and closes it at once, so a lone
                // "</p>" yields "<p></p>".
                if (!inScope(Tag::P, Scope::Button))
                    insertElementNamed("p", Tag::P);
                closeP();
                return Step::Done;
            }
            if (!inScope(t))
                return Step::Done;
            generateImpliedEndTags();
            popUntil(t);
            return Step::Done;
        }
        if (isHeading(t)) {
            // Any heading end tag closes the nearest open heading of any level, so "<h1>x</h2>"
            // closes the h1.
            if (!inScope(isHeading, Scope::Default))
                return Step::Done;
            generateImpliedEndTags();
            popUntilMatch(isHeading);
            return Step::Done;
        }
        switch (t) {
        case Tag::Form:
            // Forms never open on this path, so no form element pointer is ever set.
            return Step::Done;
        case Tag::Li:
            if (inScope(Tag::Li, Scope::ListItem)) {
                generateImpliedEndTags(Tag::Li);
                popUntil(Tag::Li);
            }
            return Step::Done;
        case Tag::Dd:
        case Tag::Dt:
            if (inScope(t)) {
                generateImpliedEndTags(t);
                popUntil(t);
            }
            return Step::Done;
        case Tag::Applet:
        case Tag::Marquee:
        case Tag::Object:
            // The full parser looks for these in table scope, so other markers do not stop it.
            if (inScope(t, Scope::Table)) {
                generateImpliedEndTags();
                popUntil(t);
                clearFormattingToMarker();
            }
            return Step::Done;
        case Tag::Br:
            // </br> is read as <br>. Its attributes are dropped so the new element gets none.
            token_.attributes.clear();
            reconstructFormatting();
            insertVoid(Tag::Br);
            return Step::Done;
        default:
            break;
        }
        if (isFormatting(t))
            adoptionAgency();
        else
            anyOtherEndTag();
        return Step::Done;
    }

    Step text() {
        if (isCharacters()) {
            insertText(token_.text);
            return Step::Done;
        }
        // Any non-character token ends the text element, either its end tag or end-of-file. The
        // tokenizer goes back to data.
        stack_.pop_back();
        mode_ = originalMode_;
        tokenizer_.setState(HtmlTextState::Data, {});
        // End-of-file is handled again in the restored mode; the end tag is consumed here.
        return token_.kind == HtmlTokenKind::EndOfFile ? Step::Reprocess : Step::Done;
    }

    bool currentIsTableish() const {
        return isOneOf(currentTag(), Tag::Table, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Tr);
    }

    // In-table tokens that would be moved in front of the table are the full parser's.
    Step tableAnythingElse() {
        // With a table, section or row current, the content would belong before the table, so it
        // throws. Otherwise, for example inside a cell, it is handled as in the body.
        if (currentIsTableish())
            unsupported();
        return inBody();
    }

    Step inTable() {
        switch (token_.kind) {
        case HtmlTokenKind::Characters:
            // Text goes to InTableText, which collects the runs and decides once a non-text token
            // arrives.
            if (!currentIsTableish())
                return tableAnythingElse();
            pendingTableText_.clear();
            originalMode_ = mode_;
            mode_ = Mode::InTableText;
            return Step::Reprocess;
        case HtmlTokenKind::Comment:
            insertComment(*current());
            return Step::Done;
        case HtmlTokenKind::Doctype:
            return Step::Done;
        case HtmlTokenKind::EndOfFile:
            return inBody();
        case HtmlTokenKind::StartTag:
            return inTableStartTag();
        case HtmlTokenKind::EndTag:
            break;
        }
        // </table> closes the table when it is in table scope and then picks the mode from the
        // remaining stack.
        if (tag_ == Tag::Table) {
            if (inScope(Tag::Table, Scope::Table)) {
                popUntil(Tag::Table);
                resetInsertionMode();
            }
            return Step::Done;
        }
        // These end tags are ignored inside a table.
        if (tag_ == Tag::Body || tag_ == Tag::Html || isTablePart(tag_))
            return Step::Done;
        return tableAnythingElse();
    }

    Step inTableStartTag() {
        switch (tag_) {
        // The marker keeps formatting opened inside the caption from reopening outside it.
        case Tag::Caption:
            clearToTableContext();
            pushMarker();
            insertElement(tag_);
            mode_ = Mode::InCaption;
            return Step::Done;
        case Tag::Colgroup:
            clearToTableContext();
            insertElement(tag_);
            mode_ = Mode::InColumnGroup;
            return Step::Done;
        case Tag::Col:
            clearToTableContext();
            // A bare <col> implies a colgroup and is handled again inside it.
            insertElementNamed("colgroup", Tag::Colgroup);
            mode_ = Mode::InColumnGroup;
            return Step::Reprocess;
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
            clearToTableContext();
            insertElement(tag_);
            mode_ = Mode::InTableBody;
            return Step::Done;
        case Tag::Td:
        case Tag::Th:
        case Tag::Tr:
            clearToTableContext();
            // A cell or row without a section implies a tbody and is handled again there.
            insertElementNamed("tbody", Tag::Tbody);
            mode_ = Mode::InTableBody;
            return Step::Reprocess;
        case Tag::Table:
            // A nested <table> start closes the open table and then starts a new one on
            // reprocessing. It is ignored when no table is in scope.
            if (!inScope(Tag::Table, Scope::Table))
                return Step::Done;
            popUntil(Tag::Table);
            resetInsertionMode();
            return Step::Reprocess;
        case Tag::Style:
        case Tag::Script:
            // Style and script inside a table are inserted at the current element as head content.
            headContent();
            return Step::Done;
        // Only an input whose type is "hidden", compared without case, stays inside the table. Any
        // other input takes the anything-else path, which throws when a table element is current.
        case Tag::Input: {
            const std::string* type = nullptr;
            for (const auto& a : token_.attributes)
                if (a.name == "type")
                    type = &a.value;
            if (!type || type->size() != 6 ||
                !std::equal(type->begin(), type->end(), "hidden", [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                }))
                return tableAnythingElse();
            insertVoid(tag_);
            return Step::Done;
        }
        case Tag::Form:
            unsupported();
        default:
            return tableAnythingElse();
        }
    }

    Step inTableText() {
        if (isCharacters()) {
            pendingTableText_.append(token_.text);
            return Step::Done;
        }
        // Table text that is not all white space would be moved before the table, so it throws.
        if (!std::all_of(pendingTableText_.begin(), pendingTableText_.end(), isSpace))
            unsupported();
        // Each run of table text becomes a node of its own, never joined to text around it.
        if (!pendingTableText_.empty()) {
            // openText_ is reset before the insert so the run does not join earlier text, and
            // after it so later text does not join the run.
            openText_ = nullptr;
            insertText(pendingTableText_);
            openText_ = nullptr;
        }
        mode_ = originalMode_;
        return Step::Reprocess;
    }

    // Closes the caption and anything inside it, then drops its formatting back to the marker.
    void closeCaption() {
        generateImpliedEndTags();
        popUntil(Tag::Caption);
        clearFormattingToMarker();
        mode_ = Mode::InTable;
    }

    Step inCaption() {
        if (isEnd(Tag::Caption)) {
            if (inScope(Tag::Caption, Scope::Table))
                closeCaption();
            return Step::Done;
        }
        // A table part start, or </table>, closes the caption first and is then handled again in
        // InTable.
        if ((isStartTag() && isTablePart(tag_)) || isEnd(Tag::Table)) {
            if (!inScope(Tag::Caption, Scope::Table))
                return Step::Done;
            closeCaption();
            return Step::Reprocess;
        }
        if (isEndTag() &&
            (tag_ == Tag::Body || tag_ == Tag::Html || (isTablePart(tag_) && tag_ != Tag::Caption)))
            return Step::Done;
        return inBody();
    }

    Step inColumnGroup() {
        // Leading white space is inserted into the column group, and any rest of the token falls
        // through.
        if (isCharacters() && takeLeadingSpace([this](std::string_view s) { insertText(s); }))
            return Step::Done;
        switch (token_.kind) {
        case HtmlTokenKind::Comment:
            insertComment(*current());
            return Step::Done;
        case HtmlTokenKind::Doctype:
            return Step::Done;
        case HtmlTokenKind::EndOfFile:
            return inBody();
        default:
            break;
        }
        if (isStart(Tag::Html))
            return inBody();
        if (isStart(Tag::Col)) {
            insertVoid(Tag::Col);
            return Step::Done;
        }
        if (isEnd(Tag::Col))
            return Step::Done;
        // Any other token is ignored unless a colgroup is current.
        if (currentTag() != Tag::Colgroup)
            return Step::Done;
        // Any other token closes the colgroup. Only </colgroup> is consumed; everything else is
        // handled again in InTable.
        stack_.pop_back();
        mode_ = Mode::InTable;
        return isEnd(Tag::Colgroup) ? Step::Done : Step::Reprocess;
    }

    Step inTableBody() {
        // A <tr> clears back to the section and opens the row.
        if (isStart(Tag::Tr)) {
            clearToTableBodyContext();
            insertElement(Tag::Tr);
            mode_ = Mode::InRow;
            return Step::Done;
        }
        // A cell without a row implies a <tr> and is handled again in InRow.
        if (isStart(Tag::Td) || isStart(Tag::Th)) {
            clearToTableBodyContext();
            insertElementNamed("tr", Tag::Tr);
            mode_ = Mode::InRow;
            return Step::Reprocess;
        }
        if (isEndTag() && isTableSection(tag_)) {
            if (!inScope(tag_, Scope::Table))
                return Step::Done;
            clearToTableBodyContext();
            stack_.pop_back();
            mode_ = Mode::InTable;
            return Step::Done;
        }
        if ((isStartTag() && isOneOf(tag_, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody,
                                     Tag::Tfoot, Tag::Thead)) ||
            isEnd(Tag::Table)) {
            // Any tbody, thead or tfoot in table scope counts here. The section is closed, and the
            // token is handled again in InTable.
            if (!inScope(isTableSection, Scope::Table))
                return Step::Done;
            clearToTableBodyContext();
            stack_.pop_back();
            mode_ = Mode::InTable;
            return Step::Reprocess;
        }
        if (isEndTag() && isOneOf(tag_, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html,
                                  Tag::Td, Tag::Th, Tag::Tr))
            return Step::Done;
        return inTable();
    }

    Step inRow() {
        // Each cell gets a marker so formatting opened inside it stays inside it.
        if (isStart(Tag::Td) || isStart(Tag::Th)) {
            clearToRowContext();
            insertElement(tag_);
            mode_ = Mode::InCell;
            pushMarker();
            return Step::Done;
        }
        // Clears back to the row, pops it, and returns to the section.
        const auto closeRow = [this] {
            clearToRowContext();
            stack_.pop_back();
            mode_ = Mode::InTableBody;
        };
        if (isEnd(Tag::Tr)) {
            if (inScope(Tag::Tr, Scope::Table))
                closeRow();
            return Step::Done;
        }
        if ((isStartTag() && isOneOf(tag_, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody,
                                     Tag::Tfoot, Tag::Thead, Tag::Tr)) ||
            isEnd(Tag::Table)) {
            if (!inScope(Tag::Tr, Scope::Table))
                return Step::Done;
            closeRow();
            return Step::Reprocess;
        }
        if (isEndTag() && isTableSection(tag_)) {
            // A section end tag closes the row only when both that section and a row are in table
            // scope.
            if (!inScope(tag_, Scope::Table) || !inScope(Tag::Tr, Scope::Table))
                return Step::Done;
            closeRow();
            return Step::Reprocess;
        }
        if (isEndTag() && isOneOf(tag_, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html,
                                  Tag::Td, Tag::Th))
            return Step::Done;
        return inTable();
    }

    // Closes whichever of td or th is open, together with its implied end tags and its formatting
    // back to the marker.
    void closeCell() {
        generateImpliedEndTags();
        popUntilMatch([](Tag t) { return t == Tag::Td || t == Tag::Th; });
        clearFormattingToMarker();
        mode_ = Mode::InRow;
    }

    Step inCell() {
        // A cell end tag is ignored unless a cell of that very kind is in table scope.
        if (isEnd(Tag::Td) || isEnd(Tag::Th)) {
            if (!inScope(tag_, Scope::Table))
                return Step::Done;
            generateImpliedEndTags();
            popUntil(tag_);
            clearFormattingToMarker();
            mode_ = Mode::InRow;
            return Step::Done;
        }
        if (isStartTag() && isTablePart(tag_)) {
            // A new table part inside a cell closes the cell first and is then handled again in
            // InRow.
            if (!inScope([](Tag t) { return t == Tag::Td || t == Tag::Th; }, Scope::Table))
                return Step::Done;
            closeCell();
            return Step::Reprocess;
        }
        if (isEndTag() &&
            isOneOf(tag_, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html))
            return Step::Done;
        // These end tags close the cell only when that element is in table scope, and are then
        // handled again in InRow.
        if (isEndTag() && (tag_ == Tag::Table || tag_ == Tag::Tr || isTableSection(tag_))) {
            if (!inScope(tag_, Scope::Table))
                return Step::Done;
            closeCell();
            return Step::Reprocess;
        }
        return inBody();
    }

    // White space after the body goes where the body's text would, formatting reopened first.
    bool takeLeadingSpaceIntoBody() {
        return isCharacters() && takeLeadingSpace([this](std::string_view s) {
                   reconstructFormatting();
                   insertText(s);
               });
    }

    Step afterBody() {
        if (takeLeadingSpaceIntoBody())
            return Step::Done;
        switch (token_.kind) {
        case HtmlTokenKind::Comment:
            // Comments after </body> go under the root html element, not into the body.
            insertComment(*stack_.front().node);
            return Step::Done;
        case HtmlTokenKind::Doctype:
        case HtmlTokenKind::EndOfFile:
            return Step::Done;
        default:
            break;
        }
        if (isStart(Tag::Html))
            return inBody();
        if (isEnd(Tag::Html)) {
            // A fragment stays in AfterBody, since it has no document level to move to.
            if (context_ == ParseContext::Document)
                mode_ = Mode::AfterAfterBody;
            return Step::Done;
        }
        // Any other token reopens the body mode and is handled again there.
        mode_ = Mode::InBody;
        return Step::Reprocess;
    }

    Step afterAfterBody() {
        if (takeLeadingSpaceIntoBody())
            return Step::Done;
        switch (token_.kind) {
        case HtmlTokenKind::Comment:
            // Goes to the document, outside the tree we keep, but still ends the text node.
            openText_ = nullptr;
            return Step::Done;
        case HtmlTokenKind::Doctype:
        case HtmlTokenKind::EndOfFile:
            return Step::Done;
        default:
            break;
        }
        if (isStart(Tag::Html))
            return inBody();
        // Content after </html> goes back to the body, as in AfterBody.
        mode_ = Mode::InBody;
        return Step::Reprocess;
    }

    HtmlTokenizer tokenizer_;
    HtmlToken token_;
    Tag tag_ = Tag::Other;
    ParseContext context_;
    HtmlNode* head_ = nullptr;
    Mode mode_ = Mode::Initial;
    Mode originalMode_ = Mode::InBody;
    DocumentMode documentMode_ = DocumentMode::Unknown;
    // Entries point into the tree that root_ owns. Nodes are never removed from the tree, so the
    // raw pointers stay valid.
    std::vector<OpenElement> stack_;
    // Holds only elements still in the tree, with null entries as markers. It grows with the open
    // elements and is capped in pushFormatting.
    std::vector<OpenElement> formatting_;
    // The table text collected while in InTableText, inserted or refused once a non-text token
    // arrives.
    std::string pendingTableText_;
    // The last text node inserted, or null after any element, comment or table-text run.
    // insertText joins to it only when it is still the current element's last child.
    HtmlNode* openText_ = nullptr;
    // Counts the copies reconstructFormatting has made, which is checked against
    // reconstructBudget_.
    std::size_t reconstructed_ = 0;
    std::size_t reconstructBudget_;
    bool skipNewline_ = false;
};

std::unique_ptr<HtmlNode> fastParseHtmlFragment(std::string_view html) {
    try {
        std::string storage;
        // storage lives through run(), so whatever prepareHtmlInput placed there stays valid while
        // the builder reads it.
        HtmlFastTreeBuilder builder(prepareHtmlInput(html, storage), ParseContext::DivFragment);
        builder.run();
        return builder.takeFragment();
    } catch (const HtmlParseUnsupported&) {
        // Any unsupported case anywhere in the parse gives nullptr, and the partly built tree is
        // dropped.
        return nullptr;
    }
}

std::optional<HtmlDocument> fastParseHtmlDocument(std::string_view html) {
    try {
        std::string storage;
        HtmlFastTreeBuilder builder(prepareHtmlInput(html, storage), ParseContext::Document);
        builder.run();
        HtmlDocument document;
        document.root = std::move(builder.root_);
        // The first head and the first body among the root's children are used.
        for (const auto& child : document.root->children()) {
            if (child->is("head") && !document.head)
                document.head = child.get();
            if (child->is("body") && !document.body)
                document.body = child.get();
        }
        // A document without both a head and a body is answered as nullopt.
        if (!document.head || !document.body)
            return std::nullopt;
        return document;
    } catch (const HtmlParseUnsupported&) {
        return std::nullopt;
    }
}

} // namespace parvel::core
