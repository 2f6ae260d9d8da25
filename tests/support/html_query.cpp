/*
 * Answers CSS-like queries about a parsed HTML fragment for tests. A selector is split at blanks
 * outside quotes into compounds, each made of an optional tag plus `#id`, `.class`, `[attr]` or
 * `[attr=value]` parts, and the compounds form a descendant chain. `all` parses the selector,
 * walks every element under the root, and keeps those whose chain matches. `first`, `textOf`,
 * `attributeOf` and `textsOf` all build on `all`. Any syntax outside this set throws
 * `std::invalid_argument`, and element text is gathered from text nodes only, with blanks
 * collapsed.
 */
#include "tests/support/html_query.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <stdexcept>

namespace parvel::testsupport {
namespace {

// An empty `value` means only the attribute's presence is checked.
struct AttributeTest {
    std::string name;
    std::optional<std::string> value;
};

// One compound selector: every part must hold for the element.
struct Compound {
    std::string tag;
    std::optional<std::string> id;
    std::vector<std::string> classes;
    std::vector<AttributeTest> attributes;
};

enum class NameKind { Plain, Attribute };

// ":" only inside attribute names ("xlink:href"): after a tag it would be a pseudo-class.
bool isNameChar(char c, NameKind kind = NameKind::Plain) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || (c == ':' && kind == NameKind::Attribute);
}

// Every parse error reports the whole selector, not the part that failed.
[[noreturn]] void refuse(std::string_view selector) {
    throw std::invalid_argument("HtmlQuery: selector not understood: " + std::string(selector));
}

// Reads the longest run of name characters from `at`. An empty run is refused, so "#" alone or
// ".." throws.
std::string takeName(std::string_view text, std::size_t& at, std::string_view selector,
                     NameKind kind = NameKind::Plain) {
    const std::size_t start = at;
    while (at < text.size() && isNameChar(text[at], kind))
        ++at;
    if (at == start)
        refuse(selector);
    return std::string(text.substr(start, at - start));
}

AttributeTest takeAttribute(std::string_view text, std::size_t& at, std::string_view selector) {
    ++at; // '['
    // Attribute names are lowercased, while values keep their case.
    AttributeTest test{core::lowerAscii(takeName(text, at, selector, NameKind::Attribute)),
                       std::nullopt};
    if (at < text.size() && text[at] == '=') {
        ++at;
        const char quote = at < text.size() ? text[at] : '\0';
        // A quoted value runs to the same quote and may hold blanks or ']'. For example, [title='a
        // b'] gives the value "a b". An unquoted value runs to the first ']', so [a=] gives "".
        if (quote == '"' || quote == '\'') {
            const auto end = text.find(quote, at + 1);
            if (end == std::string_view::npos)
                refuse(selector);
            test.value = std::string(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            const auto end = text.find(']', at);
            if (end == std::string_view::npos)
                refuse(selector);
            test.value = std::string(text.substr(at, end - at));
            at = end;
        }
    }
    // Whatever follows the name or value must be ']'.
    if (at >= text.size() || text[at] != ']')
        refuse(selector);
    ++at;
    return test;
}

Compound parseCompound(std::string_view text, std::string_view selector) {
    Compound c;
    std::size_t at = 0;
    // The tag is optional and lowercased. Id and class names keep their case, and a second '#'
    // replaces the first id.
    if (at < text.size() && isNameChar(text[at]))
        c.tag = core::lowerAscii(takeName(text, at, selector));
    while (at < text.size()) {
        const char mark = text[at];
        if (mark == '#') {
            ++at;
            c.id = takeName(text, at, selector);
        } else if (mark == '.') {
            ++at;
            c.classes.push_back(takeName(text, at, selector));
        } else if (mark == '[') {
            c.attributes.push_back(takeAttribute(text, at, selector));
        } else {
            // Combinators, pseudo-classes and any other mark are refused.
            refuse(selector);
        }
    }
    return c;
}

// `div .a[title="x y"]` splits into "div" and `.a[title="x y"]`, because the blank inside quotes
// does not end a compound. A selector that is empty or all blanks is refused.
std::vector<Compound> parseSelector(std::string_view selector) {
    std::vector<Compound> out;
    std::size_t at = 0;
    while (at < selector.size()) {
        if (core::isAsciiBlank(selector[at])) {
            ++at;
            continue;
        }
        // A compound ends at a blank outside quotes.
        std::size_t end = at;
        char quote = '\0';
        // `quote` holds the open quote character and clears when the same one reappears, so a '
        // inside "..." does not close anything.
        while (end < selector.size() && (quote || !core::isAsciiBlank(selector[end]))) {
            if (quote && selector[end] == quote)
                quote = '\0';
            else if (!quote && (selector[end] == '"' || selector[end] == '\''))
                quote = selector[end];
            ++end;
        }
        out.push_back(parseCompound(selector.substr(at, end - at), selector));
        at = end;
    }
    if (out.empty())
        refuse(selector);
    return out;
}

bool matches(const core::HtmlNode& node, const Compound& c) {
    // Text and comment nodes never match, and an empty tag accepts any element.
    if (!node.isElement() || (!c.tag.empty() && node.name() != c.tag))
        return false;
    if (c.id) {
        const auto* id = node.attribute("id");
        if (!id || *id != *c.id)
            return false;
    }
    for (const auto& name : c.classes)
        if (!HtmlQuery::hasClass(node, name))
            return false;
    for (const auto& test : c.attributes) {
        const auto* value = node.attribute(test.name);
        // Attribute values are compared exactly, case included.
        if (!value || (test.value && *value != *test.value))
            return false;
    }
    return true;
}

// The last compound matches the node itself, the ones before it ancestors, in order.
bool matchesChain(const core::HtmlNode& node, const std::vector<Compound>& chain) {
    if (!matches(node, chain.back()))
        return false;
    std::size_t next = chain.size() - 1;
    for (const auto* up = node.parent(); up && next > 0; up = up->parent())
        if (matches(*up, chain[next - 1]))
            --next;
    return next == 0;
}

// Gathers text depth-first in document order, and drops comments together with everything beneath
// them.
void collectText(const core::HtmlNode& node, std::string& out) {
    if (node.kind() == core::HtmlNodeKind::Text) {
        out += node.text();
        return;
    }
    if (node.kind() == core::HtmlNodeKind::Comment)
        return;
    for (const auto& child : node.children())
        collectText(*child, out);
}

} // namespace

// The fragment is parsed once, and every query walks the same tree.
HtmlQuery::HtmlQuery(std::string_view html) : root_(core::parseHtmlFragment(html)) {}

// The selector is parsed again on each call, and the results come in `elementsIn` order.
std::vector<const core::HtmlNode*> HtmlQuery::all(std::string_view selector) const {
    const auto chain = parseSelector(selector);
    std::vector<const core::HtmlNode*> out;
    for (const auto* element : core::elementsIn(*root_))
        if (matchesChain(*element, chain))
            out.push_back(element);
    return out;
}

const core::HtmlNode* HtmlQuery::first(std::string_view selector) const {
    const auto found = all(selector);
    return found.empty() ? nullptr : found.front();
}

std::optional<std::string> HtmlQuery::textOf(std::string_view selector) const {
    const auto* node = first(selector);
    if (!node)
        return std::nullopt;
    return text(*node);
}

// Returns nothing both when no element matches and when the first match lacks the attribute.
std::optional<std::string> HtmlQuery::attributeOf(std::string_view selector,
                                                  std::string_view name) const {
    const auto* node = first(selector);
    const auto* value = node ? node->attribute(name) : nullptr;
    if (!value)
        return std::nullopt;
    return *value;
}

std::vector<std::string> HtmlQuery::textsOf(std::string_view selector) const {
    std::vector<std::string> out;
    for (const auto* node : all(selector))
        out.push_back(text(*node));
    return out;
}

// Runs of blanks collapse to one space, and leading and trailing blanks vanish. A space is written
// only before a later character, and only once output exists. For example, "  a \n b  " gives "a
// b".
std::string HtmlQuery::text(const core::HtmlNode& node) {
    std::string raw;
    collectText(node, raw);
    std::string out;
    bool blank = false;
    for (char c : raw) {
        if (core::isAsciiBlank(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// Compares whole blank-separated tokens, so "btn" does not match "btn-primary". The `min` turns a
// missing trailing blank (npos) into the end of the string.
bool HtmlQuery::hasClass(const core::HtmlNode& node, std::string_view name) {
    const auto* classes = node.attribute("class");
    if (!classes)
        return false;
    std::string_view rest = *classes;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(core::kAsciiBlanks);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find_first_of(core::kAsciiBlanks), rest.size());
        if (rest.substr(0, end) == name)
            return true;
        rest.remove_prefix(end);
    }
    return false;
}

} // namespace parvel::testsupport
