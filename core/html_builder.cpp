/*
 * Writes HTML into one growing string. Text and attribute values are escaped through a 256-entry
 * byte table, copying unescaped runs in one append each. Each open element is kept only as the
 * offset and length of its name inside the output, so close() copies the name back from the
 * buffer. open() and voidElement() check the tag, startTag() checks every attribute name before
 * writing anything, and writeAttribute() drops omitted attributes and script addresses in URL
 * attributes. HtmlElement closes down to its depth when destroyed, and take() refuses while any
 * element is open.
 */
#include "core/html_builder.hpp"

#include "core/text.hpp"

#include <array>
#include <charconv>
#include <stdexcept>

namespace parvel::core {
namespace {

enum class Escape : unsigned char { None, Text, Attribute };

// Which bytes need an entity: & < > everywhere, and both quotes inside attribute values.
// Bytes of multi-byte UTF-8 sequences are all >= 0x80 and pass through.
constexpr std::array<Escape, 256> kEscapes = [] {
    // Value-initialised, so every byte not set below is Escape::None, the enumerator with value 0.
    std::array<Escape, 256> table{};
    for (unsigned char c : {'&', '<', '>'})
        table[c] = Escape::Text;
    for (unsigned char c : {'"', '\''})
        table[c] = Escape::Attribute;
    return table;
}();

std::string_view entityFor(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        // Only reached for the five bytes the table marks, so the default case is the single
        // quote.
        return "&#39;";
    }
}

// Quotes are marked Attribute and are skipped at Text level. For example, at Text level "a<'b"
// becomes "a", "&lt;", then the run "'b".
void appendEscaped(std::string& out, std::string_view text, Escape level) {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Escape needed = kEscapes[static_cast<unsigned char>(text[i])];
        if (needed == Escape::None || (needed == Escape::Attribute && level == Escape::Text))
            continue;
        out.append(text.data() + runStart, i - runStart);
        out.append(entityFor(text[i]));
        runStart = i + 1;
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

} // namespace

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Attribute level escapes quotes as well, so the result fits both text and quoted attribute
    // values.
    appendEscaped(out, text, Escape::Attribute);
    return out;
}

namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

void requireTagName(std::string_view tag) {
    bool valid = !tag.empty() && isAsciiAlpha(tag.front());
    for (char c : tag)
        valid = valid && (isAsciiAlpha(c) || isAsciiDigit(c) || c == '-');
    if (!valid)
        throw std::invalid_argument("invalid HTML tag name: \"" + std::string(tag) + "\"");
}

void requireAttributeName(std::string_view name) {
    bool valid = !name.empty();
    for (char c : name)
        valid = valid && (isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '_' || c == ':' ||
                          c == '.');
    if (!valid)
        throw std::invalid_argument("invalid HTML attribute name: \"" + std::string(name) + "\"");
    // Refuses any name whose first two letters are "on" in any case, such as "onclick" or
    // "ONLOAD". This check runs after the character check.
    if (name.size() >= 2 && lowerAscii(name[0]) == 'o' && lowerAscii(name[1]) == 'n')
        throw std::invalid_argument("event-handler attribute refused: \"" + std::string(name) +
                                    "\"");
}

bool isVoidElement(std::string_view tag) {
    for (std::string_view name : {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                  "link", "meta", "source", "track", "wbr"})
        if (equalsIgnoringAsciiCase(tag, name))
            return true;
    return false;
}

bool isUrlAttribute(std::string_view name) {
    for (std::string_view url : {"href", "src", "action", "formaction"})
        if (equalsIgnoringAsciiCase(name, url))
            return true;
    return false;
}

// Browsers drop leading spaces and control characters and ignore tabs and line breaks anywhere
// in an address, so " java\tscript:" runs script too; compare the scheme as they read it.
bool isScriptAddress(std::string_view value) {
    constexpr std::string_view scheme = "javascript:";
    std::size_t matched = 0;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Space and control bytes (<= 0x20) are skipped only before the first scheme letter. Tabs
        // and line breaks are skipped anywhere. So " java\tscript:x" matches, while "javascript"
        // without its colon does not.
        if (matched == 0 && byte <= 0x20)
            continue;
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (lowerAscii(c) != scheme[matched])
            return false;
        if (++matched == scheme.size())
            return true;
    }
    return false;
}

} // namespace

HtmlAttribute HtmlAttribute::flag(std::string_view name, bool present) {
    return HtmlAttribute(name, present ? Kind::Flag : Kind::Omitted);
}

void HtmlAttribute::storeNumber(long long number) {
    // 21 bytes hold any long long: the longest, the minimum with its sign, is 20 characters.
    const auto result = std::to_chars(number_, number_ + sizeof number_, number);
    numberLength_ = static_cast<unsigned char>(result.ptr - number_);
}

HtmlElement::~HtmlElement() {
    builder_.closeDownTo(depth_);
}

void HtmlBuilder::open(std::string_view tag, Attributes attributes) {
    open(tag, std::span<const HtmlAttribute>(attributes.begin(), attributes.size()));
}

void HtmlBuilder::open(std::string_view tag, std::span<const HtmlAttribute> attributes) {
    requireTagName(tag);
    if (isVoidElement(tag))
        throw std::invalid_argument("<" + std::string(tag) +
                                    "> is a void element: use voidElement");
    // The +1 skips the '<' that startTag writes first, so the offset points at the name itself.
    const std::size_t nameOffset = out_.size() + 1;
    startTag(tag, attributes);
    open_.push_back({nameOffset, tag.size()});
}

void HtmlBuilder::close(std::string_view tag) {
    if (open_.empty())
        throw std::logic_error("</" + std::string(tag) + "> closes nothing: no element is open");
    if (openTagName(open_.back()) != tag)
        throw std::logic_error("</" + std::string(tag) + "> does not close the open <" +
                               std::string(openTagName(open_.back())) + ">");
    close();
}

void HtmlBuilder::close() {
    if (open_.empty())
        throw std::logic_error("close() with no element open");
    const OpenTag tag = open_.back();
    open_.pop_back();
    out_.append("</");
    // The name comes from earlier in the same buffer; append copes with such a source.
    out_.append(out_, tag.offset, tag.length);
    out_.push_back('>');
}

HtmlElement HtmlBuilder::scoped(std::string_view tag, Attributes attributes) {
    open(tag, attributes);
    // The depth is taken after the push, so it counts this element. The guard then closes it and
    // everything opened inside it.
    return HtmlElement(*this, open_.size());
}

void HtmlBuilder::voidElement(std::string_view tag, Attributes attributes) {
    voidElement(tag, std::span<const HtmlAttribute>(attributes.begin(), attributes.size()));
}

void HtmlBuilder::voidElement(std::string_view tag, std::span<const HtmlAttribute> attributes) {
    requireTagName(tag);
    if (!isVoidElement(tag))
        throw std::invalid_argument("<" + std::string(tag) + "> is not a void element: use open");
    // A void element is written but never pushed to open_, so it needs no end tag.
    startTag(tag, attributes);
}

void HtmlBuilder::text(std::string_view text) {
    appendEscaped(out_, text, Escape::Text);
}

void HtmlBuilder::number(long long value) {
    // 21 bytes fit the longest long long, as in storeNumber.
    char digits[21];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void HtmlBuilder::element(std::string_view tag, Attributes attributes, std::string_view text) {
    open(tag, attributes);
    this->text(text);
    close();
}

std::string HtmlBuilder::take() {
    if (!open_.empty())
        throw std::logic_error("HTML taken while <" + std::string(openTagName(open_.back())) +
                               "> is still open");
    return std::move(out_);
}

void HtmlBuilder::clear() {
    out_.clear();
    open_.clear();
}

void HtmlBuilder::startTag(std::string_view tag, std::span<const HtmlAttribute> attributes) {
    // Validate every name before writing, so a refused attribute leaves no half-written tag.
    for (const auto& attribute : attributes)
        requireAttributeName(attribute.name());
    out_.push_back('<');
    out_.append(tag);
    for (const auto& attribute : attributes)
        writeAttribute(attribute);
    out_.push_back('>');
}

void HtmlBuilder::writeAttribute(const HtmlAttribute& attribute) {
    // Omitted writes nothing and Flag writes the bare name. Text and Number fall through to the
    // quoted form.
    switch (attribute.kind()) {
    case HtmlAttribute::Kind::Omitted:
        return;
    case HtmlAttribute::Kind::Flag:
        out_.push_back(' ');
        out_.append(attribute.name());
        return;
    case HtmlAttribute::Kind::Text:
    case HtmlAttribute::Kind::Number:
        break;
    }
    // An address from data (a link in an integration's answer) may carry script; such an
    // attribute is left out rather than failing the whole screen.
    if (isUrlAttribute(attribute.name()) && isScriptAddress(attribute.value()))
        return;
    out_.push_back(' ');
    out_.append(attribute.name());
    out_.append("=\"");
    appendEscaped(out_, attribute.value(), Escape::Attribute);
    out_.push_back('"');
}

void HtmlBuilder::closeDownTo(std::size_t depth) noexcept {
    // Pops while the open count is at least depth. For example, with depth 2 and four elements
    // open, it closes the fourth, third and second, leaving one. close() throws only when nothing
    // is open, and the loop checks for that first.
    while (!open_.empty() && open_.size() >= depth)
        close();
}

} // namespace parvel::core
