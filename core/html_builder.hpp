#pragma once
// Builds the HTML of every screen. Text and attribute values are always escaped; markup goes in
// unescaped only through rawHtmlUnchecked(), so one search finds every place that trusts it.
//
// Screens are redrawn from state on every change (thousands of rows a frame), so the builder
// appends into one std::string and remembers open elements as offsets into it: nothing is
// allocated per element once the buffers have grown.
//
//     HtmlBuilder b;
//     b.open("div", {{"class", "row"}, {"data-cmd", "open"}, {"data-index", 3}});
//     b.text(subject);
//     b.voidElement("input", {{"type", "checkbox"}, HtmlAttribute::flag("checked", done)});
//     b.close("div");
//
// Defence in depth: screens never need event-handler attributes (the client script forwards
// events by data-cmd) nor javascript: addresses, so the builder refuses both. Attribute and tag
// names are our own literals; a malformed one is a programming error (std::invalid_argument).

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {

// Escapes & < > " ' for use as HTML (or XML) text or a quoted attribute value, for code that
// writes markup without a builder (generated documents, small server pages).
std::string escapeHtml(std::string_view text);

class HtmlAttribute {
public:
    HtmlAttribute(std::string_view name, std::string_view value)
        : name_(name), value_(value), kind_(Kind::Text) {}
    HtmlAttribute(std::string_view name, const char* value)
        : name_(name), value_(value ? value : ""), kind_(value ? Kind::Text : Kind::Omitted) {}
    HtmlAttribute(std::string_view name, const std::string& value)
        : name_(name), value_(value), kind_(Kind::Text) {}
    template <std::integral Number>
    requires(!std::same_as<Number, bool>) HtmlAttribute(std::string_view name, Number number)
        : name_(name), kind_(Kind::Number) {
        storeNumber(static_cast<long long>(number));
    }
    // A bool would silently become "1" or "0"; boolean attributes go through flag().
    HtmlAttribute(std::string_view name, bool) = delete;

    // A boolean attribute (`checked`, `disabled`, `hidden`): written bare when present, left
    // out when not.
    static HtmlAttribute flag(std::string_view name, bool present);

    enum class Kind : unsigned char { Text, Number, Flag, Omitted };
    std::string_view name() const { return name_; }
    Kind kind() const { return kind_; }
    std::string_view value() const {
        return kind_ == Kind::Number ? std::string_view(number_, numberLength_) : value_;
    }

private:
    HtmlAttribute(std::string_view name, Kind kind) : name_(name), kind_(kind) {}
    void storeNumber(long long number);

    std::string_view name_;
    std::string_view value_;
    Kind kind_;
    unsigned char numberLength_ = 0;
    char number_[21] = {};
};

class HtmlBuilder;

// Closes its element when it goes out of scope (and anything still open inside it).
class HtmlElement {
public:
    ~HtmlElement();
    HtmlElement(const HtmlElement&) = delete;
    HtmlElement& operator=(const HtmlElement&) = delete;

private:
    friend class HtmlBuilder;
    HtmlElement(HtmlBuilder& builder, std::size_t depth) : builder_(builder), depth_(depth) {}

    HtmlBuilder& builder_;
    std::size_t depth_;
};

class HtmlBuilder {
public:
    using Attributes = std::initializer_list<HtmlAttribute>;

    explicit HtmlBuilder(std::size_t reserveBytes = 0) { out_.reserve(reserveBytes); }

    // `<tag …>`; must be closed. Void elements (br, img, input, …) go through voidElement().
    void open(std::string_view tag, Attributes attributes = {});
    void open(std::string_view tag, std::span<const HtmlAttribute> attributes);
    // `</tag>` for the innermost open element; a different tag is a programming error
    // (std::logic_error), as is closing with nothing open.
    void close(std::string_view tag);
    void close();
    // Opens an element that closes itself at the end of the scope.
    [[nodiscard]] HtmlElement scoped(std::string_view tag, Attributes attributes = {});

    // `<tag …>` of an element that has no content or end tag.
    void voidElement(std::string_view tag, Attributes attributes = {});
    void voidElement(std::string_view tag, std::span<const HtmlAttribute> attributes);

    // Escaped text (& < >). Multi-byte UTF-8 passes through untouched.
    void text(std::string_view text);
    void number(long long value);
    // `<tag …>text</tag>` in one call.
    void element(std::string_view tag, Attributes attributes, std::string_view text);

    // Markup written exactly as given. Only for HTML this program produced or already made
    // safe (a sanitised mail body, a bundled icon); never for text from outside.
    void rawHtmlUnchecked(std::string_view html) { out_.append(html); }

    const std::string& html() const { return out_; }
    // Hands over the text; every element must be closed (std::logic_error otherwise).
    std::string take();
    // Empties the builder but keeps its buffers for the next frame.
    void clear();
    std::size_t depth() const { return open_.size(); }

private:
    friend class HtmlElement;
    struct OpenTag {
        std::size_t offset; // where the tag name sits in out_
        std::size_t length;
    };

    void startTag(std::string_view tag, std::span<const HtmlAttribute> attributes);
    void writeAttribute(const HtmlAttribute& attribute);
    std::string_view openTagName(const OpenTag& tag) const {
        return std::string_view(out_).substr(tag.offset, tag.length);
    }
    void closeDownTo(std::size_t depth) noexcept;

    std::string out_;
    std::vector<OpenTag> open_;
};

} // namespace parvel::core
