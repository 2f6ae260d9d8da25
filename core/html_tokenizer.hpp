#pragma once
// The HTML tokenizer behind the fast parser: the states ordinary mail needs, exactly as a
// browser runs them. Where its input holds something it does not reproduce exactly (NUL bytes,
// invalid UTF-8, control characters, references it cannot decide, tags cut off by the end of
// the text, script escapes) it throws HtmlParseUnsupported and the caller parses with gumbo.

#include "core/html_tree.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {

// Thrown by the fast parser for any construct it leaves to the full parser.
struct HtmlParseUnsupported {};

enum class HtmlTokenKind { StartTag, EndTag, Characters, Comment, Doctype, EndOfFile };
enum class HtmlTextState { Data, RcData, RawText, ScriptData, PlainText };
enum class HtmlTagClosing { Open, SelfClosing };
// Whether a DOCTYPE is the plain "<!DOCTYPE html>" that sets standards mode, or anything else.
enum class HtmlDoctypeKind { Html, Other };

struct HtmlToken {
    HtmlTokenKind kind = HtmlTokenKind::EndOfFile;
    std::string name; // lower-case tag name
    std::vector<HtmlNodeAttribute> attributes;
    HtmlTagClosing closing = HtmlTagClosing::Open;
    std::string text; // characters or comment text, decoded
    HtmlDoctypeKind doctype = HtmlDoctypeKind::Other;
};

class HtmlTokenizer {
public:
    // `html` must outlive the tokenizer and hold no carriage returns (normalise first).
    explicit HtmlTokenizer(std::string_view html) : html_(html) {}

    // Reads the next token into `token` (reusing its buffers).
    void next(HtmlToken& token);
    // The tree builder switches the state after start tags of raw-text elements.
    void setState(HtmlTextState state, std::string_view endTagName);

private:
    void readText(HtmlToken& token);
    void readRawText(HtmlToken& token);
    bool readMarkup(HtmlToken& token);
    bool readTag(HtmlToken& token, HtmlTokenKind kind);
    void readAttributes(HtmlToken& token);
    void readAttributeValue(std::string& value);
    void readComment(HtmlToken& token);
    void readBogusComment(HtmlToken& token, std::size_t from);
    void readDoctype(HtmlToken& token);
    void appendReference(std::string& out);
    bool atAppropriateEndTag(std::size_t at) const;

    std::string_view html_;
    std::size_t pos_ = 0;
    HtmlTextState state_ = HtmlTextState::Data;
    std::string endTagName_;
};

// Returns `html` with CR LF and lone CR turned into LF (as the input stream does), or throws
// HtmlParseUnsupported when the text holds bytes the fast parser leaves to gumbo.
std::string_view prepareHtmlInput(std::string_view html, std::string& storage);

} // namespace parvel::core
