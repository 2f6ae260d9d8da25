/*
 * Tokenizes mail HTML for the fast parser, following the browser tokenizer's states and throwing
 * HtmlParseUnsupported wherever its output could differ. prepareHtmlInput must run first: it
 * rejects control bytes and unsafe UTF-8 and turns CR into LF, so later code can assume clean
 * text. The tree builder then calls next() once per token. Through setState it switches the
 * tokenizer into raw text after elements such as style or title, and readRawText switches back to
 * Data once it reaches the matching end tag. Every read advances pos_ through html_ and writes
 * into the caller's reused HtmlToken buffers.
 */
#include "core/html_tokenizer.hpp"

#include "core/text.hpp"

#include "core/html_entities.hpp"
#include "core/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace parvel::core {
namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiAlphanumeric(char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c);
}

// The tokenizer's whitespace; CR never reaches it.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f';
}

// What follows '<' when it opens a tag, comment or declaration rather than being a plain '<'.
bool opensMarkup(char c) {
    return isAsciiAlpha(c) || c == '/' || c == '!' || c == '?';
}

[[noreturn]] void unsupported() {
    throw HtmlParseUnsupported{};
}

// Covers U+FDD0–U+FDEF and every code point whose low 16 bits are FFFE or FFFF: for 0x1FFFF,
// 0x1FFFF & 0xFFFE is 0xFFFE.
bool isNoncharacter(std::uint32_t cp) {
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Numeric references to 0x80–0x9F mean windows-1252, as old mail software wrote them.
// Zero marks the five bytes that code page leaves undefined.
constexpr std::array<std::uint16_t, 32> kWindows1252{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Maps a decoded numeric reference to the code point it yields, or throws for values whose
// handling the fast parser does not reproduce: NUL, out of range, surrogates, most C0 controls,
// DEL and noncharacters.
std::uint32_t numericReferenceValue(std::uint32_t value) {
    if (value >= 0x80 && value <= 0x9F) {
        // The table is indexed from 0x80, so &#130; reads entry 2.
        std::uint32_t mapped = kWindows1252[value - 0x80];
        if (mapped == 0)
            unsupported();
        return mapped;
    }
    const bool control =
        (value < 0x20 && value != '\t' && value != '\n' && value != '\f') || value == 0x7F;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) || control ||
        isNoncharacter(value))
        unsupported();
    return value;
}

// Length of the valid, fast-path-safe UTF-8 sequence at `at`, or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F ||
        isNoncharacter(cp) || (cp == 0xFEFF && at == 0))
        return 0;
    return length;
}

// Whether eight bytes are all printable ASCII (0x20–0x7E), tested together: most of a mail is.
bool isPlainAsciiWord(const char* at) {
    // memcpy avoids an unaligned or type-punned load; the caller guarantees eight readable bytes.
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // A byte below 0x20 borrows when 0x20 is subtracted and so sets its high bit; `& ~word`
    // ignores bytes that were already 0x80 or above. Borrows only spread out of a byte that is
    // itself flagged, so the whole-word answer is exact.
    const std::uint64_t belowSpace = (word - ones * 0x20) & ~word & highs;
    // XOR with 0x7F turns each DEL byte into zero, and the usual zero-byte test then flags it.
    const std::uint64_t isDelete =
        ((word ^ (ones * 0x7F)) - ones) & ~(word ^ (ones * 0x7F)) & highs;
    return ((word & highs) | belowSpace | isDelete) == 0;
}

} // namespace

// Runs two passes. The first validates every byte, using eight-byte strides through plain ASCII.
// The second runs only if a CR was seen and copies into `storage`; in that case the returned view
// points into `storage`, which must outlive it. Example: "a\r\nb\rc" becomes "a\nb\nc".
std::string_view prepareHtmlInput(std::string_view html, std::string& storage) {
    bool hasCarriageReturn = false;
    for (std::size_t i = 0; i < html.size();) {
        if (i + 8 <= html.size() && isPlainAsciiWord(html.data() + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(html[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        if (c == '\n' || c == '\t' || c == '\f') {
            ++i;
            continue;
        }
        if (c == '\r') {
            hasCarriageReturn = true;
            ++i;
            continue;
        }
        // Any other byte below 0x80 (NUL, other controls, DEL) gets length 0 and is left to gumbo.
        const std::size_t length = c >= 0x80 ? utf8SequenceLength(html, i) : 0;
        if (length == 0)
            unsupported();
        i += length;
    }
    if (!hasCarriageReturn)
        return html;
    storage.clear();
    storage.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] != '\r') {
            storage.push_back(html[i]);
            continue;
        }
        storage.push_back('\n');
        if (i + 1 < html.size() && html[i + 1] == '\n')
            ++i;
    }
    return storage;
}

// The name is compared against lower-cased input, so callers pass it in lower case.
void HtmlTokenizer::setState(HtmlTextState state, std::string_view endTagName) {
    state_ = state;
    endTagName_.assign(endTagName);
}

// Resets the reused token first. The loop repeats only when readMarkup consumed "</>", which
// yields no token.
void HtmlTokenizer::next(HtmlToken& token) {
    token.text.clear();
    token.name.clear();
    token.attributes.clear();
    token.closing = HtmlTagClosing::Open;
    for (;;) {
        if (pos_ >= html_.size()) {
            token.kind = HtmlTokenKind::EndOfFile;
            return;
        }
        if (state_ != HtmlTextState::Data) {
            readRawText(token);
            return;
        }
        if (html_[pos_] == '<' && pos_ + 1 < html_.size() && opensMarkup(html_[pos_ + 1])) {
            if (readMarkup(token))
                return;
            continue;
        }
        readText(token);
        return;
    }
}

// Collects one run of text, decoding references, and stops before a '<' that opens markup. A '<'
// that does not open markup (for example "a < b") stays as text.
void HtmlTokenizer::readText(HtmlToken& token) {
    token.kind = HtmlTokenKind::Characters;
    std::string& out = token.text;
    while (pos_ < html_.size()) {
        const char c = html_[pos_];
        if (c == '<') {
            if (pos_ + 1 < html_.size() && opensMarkup(html_[pos_ + 1]))
                return;
            out.push_back('<');
            ++pos_;
            continue;
        }
        if (c == '&') {
            appendReference(out);
            continue;
        }
        std::size_t end = pos_ + 1;
        while (end < html_.size() && html_[end] != '<' && html_[end] != '&')
            ++end;
        out.append(html_.substr(pos_, end - pos_));
        pos_ = end;
    }
}

// Matches "</name" case-insensitively, and only when a space, '/' or '>' follows: "</STYLE>" ends
// style, "</styles>" does not. A name reaching the last byte of the text never matches.
bool HtmlTokenizer::atAppropriateEndTag(std::size_t at) const {
    const std::size_t nameAt = at + 2;
    const std::size_t after = nameAt + endTagName_.size();
    if (after >= html_.size() || html_[at] != '<' || html_[at + 1] != '/')
        return false;
    for (std::size_t i = 0; i < endTagName_.size(); ++i)
        if (lowerAscii(html_[nameAt + i]) != endTagName_[i])
            return false;
    const char c = html_[after];
    return isSpace(c) || c == '/' || c == '>';
}

// Emits everything up to the element's end tag as one Characters token and leaves pos_ on that
// tag. The next call finds end == pos_, returns to Data and reads the end tag. PlainText has no
// end tag and takes the rest of the text. When no end tag exists, the content runs to the end.
void HtmlTokenizer::readRawText(HtmlToken& token) {
    if (state_ == HtmlTextState::PlainText) {
        token.kind = HtmlTokenKind::Characters;
        token.text.assign(html_.substr(pos_));
        pos_ = html_.size();
        return;
    }
    std::size_t end = pos_;
    for (end = html_.find("</", end); end != std::string_view::npos;
         end = html_.find("</", end + 1))
        if (atAppropriateEndTag(end))
            break;
    if (end == std::string_view::npos)
        end = html_.size();
    if (end == pos_) {
        state_ = HtmlTextState::Data;
        readTag(token, HtmlTokenKind::EndTag);
        return;
    }
    const std::string_view content = html_.substr(pos_, end - pos_);
    // Script's escape states ("<!--" … "<script>") change where the element ends.
    if (state_ == HtmlTextState::ScriptData && content.find("<!--") != std::string_view::npos)
        unsupported();
    token.kind = HtmlTokenKind::Characters;
    if (state_ != HtmlTextState::RcData) {
        token.text.assign(content);
        pos_ = end;
        return;
    }
    // Only RCDATA (title, textarea) decodes references; raw text and script data are copied
    // verbatim above.
    while (pos_ < end) {
        if (html_[pos_] == '&') {
            appendReference(token.text);
            continue;
        }
        std::size_t stop = html_.find('&', pos_);
        stop = stop == std::string_view::npos || stop > end ? end : stop;
        token.text.append(html_.substr(pos_, stop - pos_));
        pos_ = stop;
    }
    // A reference never reaches past '<', so `end` still marks the end tag.
    pos_ = end;
}

// Returns false only for "</>", which the tokenizer drops without a token. "</" at the very end is
// text; "</" before a non-letter, "<?" and unknown "<!" forms become bogus comments. For "<?" the
// '?' is part of the comment text.
bool HtmlTokenizer::readMarkup(HtmlToken& token) {
    const char next = html_[pos_ + 1];
    if (isAsciiAlpha(next))
        return readTag(token, HtmlTokenKind::StartTag);
    if (next == '/') {
        if (pos_ + 2 >= html_.size()) {
            token.kind = HtmlTokenKind::Characters;
            token.text.assign("</");
            pos_ = html_.size();
            return true;
        }
        const char after = html_[pos_ + 2];
        if (isAsciiAlpha(after))
            return readTag(token, HtmlTokenKind::EndTag);
        if (after == '>') {
            pos_ += 3;
            return false;
        }
        readBogusComment(token, pos_ + 2);
        return true;
    }
    if (next == '?') {
        readBogusComment(token, pos_ + 1);
        return true;
    }
    // "<!"
    const std::string_view rest = html_.substr(pos_ + 2);
    if (rest.starts_with("--")) {
        pos_ += 4;
        readComment(token);
        return true;
    }
    if (rest.size() >= 7) {
        bool doctype = true;
        // The DOCTYPE keyword is matched case-insensitively, so "<!doctype" and "<!DocType" both
        // qualify.
        for (std::size_t i = 0; i < 7; ++i)
            doctype = doctype && lowerAscii(rest[i]) == "doctype"[i];
        if (doctype) {
            readDoctype(token);
            return true;
        }
    }
    if (rest.starts_with("[CDATA["))
        unsupported();
    readBogusComment(token, pos_ + 2);
    return true;
}

// A tag cut off by the end of the text throws, because the tokenizer would drop it. End tags still
// have their attributes parsed, so malformed ones throw as well, but both the attributes and the
// self-closing flag are then discarded.
bool HtmlTokenizer::readTag(HtmlToken& token, HtmlTokenKind kind) {
    token.kind = kind;
    pos_ += kind == HtmlTokenKind::EndTag ? 2 : 1;
    std::size_t end = pos_;
    while (end < html_.size() && !isSpace(html_[end]) && html_[end] != '/' && html_[end] != '>')
        ++end;
    if (end >= html_.size())
        unsupported();
    token.name.resize(end - pos_);
    for (std::size_t i = pos_; i < end; ++i)
        token.name[i - pos_] = lowerAscii(html_[i]);
    pos_ = end;
    readAttributes(token);
    if (kind == HtmlTokenKind::EndTag) {
        token.attributes.clear();
        token.closing = HtmlTagClosing::Open;
    }
    return true;
}

// skipSpace throws at the end of the text, so every unterminated tag is left to gumbo. A '/' not
// followed by '>' is skipped like a space. An attribute name may begin with any other character,
// including '=' or a quote, and is lower-cased.
void HtmlTokenizer::readAttributes(HtmlToken& token) {
    const auto skipSpace = [this] {
        while (pos_ < html_.size() && isSpace(html_[pos_]))
            ++pos_;
        if (pos_ >= html_.size())
            unsupported();
    };
    for (;;) {
        skipSpace();
        const char c = html_[pos_];
        if (c == '>') {
            ++pos_;
            return;
        }
        if (c == '/') {
            ++pos_;
            if (pos_ >= html_.size())
                unsupported();
            if (html_[pos_] == '>') {
                token.closing = HtmlTagClosing::SelfClosing;
                ++pos_;
                return;
            }
            continue;
        }
        std::string name(1, lowerAscii(c));
        ++pos_;
        while (pos_ < html_.size() && !isSpace(html_[pos_]) && html_[pos_] != '/' &&
               html_[pos_] != '>' && html_[pos_] != '=')
            name.push_back(lowerAscii(html_[pos_++]));
        skipSpace();
        std::string value;
        // An attribute without '=' gets an empty value.
        if (html_[pos_] == '=') {
            ++pos_;
            skipSpace();
            readAttributeValue(value);
        }
        bool repeated = false;
        for (const auto& a : token.attributes)
            repeated = repeated || a.name == name;
        // The first of repeated attributes wins.
        if (!repeated)
            token.attributes.push_back({std::move(name), std::move(value)});
    }
}

// Starts at the first character of the value. A '>' there means an empty value, and the '>' is
// left for readAttributes to close the tag. Quoted values run to the matching quote; unquoted
// values run to whitespace or '>'. References are decoded in both forms, and reaching the end of
// the text throws.
void HtmlTokenizer::readAttributeValue(std::string& value) {
    const char quote = html_[pos_];
    if (quote == '>')
        return;
    if (quote == '"' || quote == '\'') {
        ++pos_;
        for (;;) {
            if (pos_ >= html_.size())
                unsupported();
            const char c = html_[pos_];
            if (c == quote) {
                ++pos_;
                return;
            }
            if (c == '&') {
                appendReference(value);
                continue;
            }
            std::size_t stop = pos_ + 1;
            while (stop < html_.size() && html_[stop] != quote && html_[stop] != '&')
                ++stop;
            value.append(html_.substr(pos_, stop - pos_));
            pos_ = stop;
        }
    }
    for (;;) {
        if (pos_ >= html_.size())
            unsupported();
        const char c = html_[pos_];
        if (isSpace(c) || c == '>')
            return;
        if (c == '&') {
            appendReference(value);
            continue;
        }
        value.push_back(c);
        ++pos_;
    }
}

// From just past "<!--" to just past the comment's end, with the tokenizer's odd endings:
// "<!-->", "<!--->", "--!>" and the end of the text all end it.
void HtmlTokenizer::readComment(HtmlToken& token) {
    token.kind = HtmlTokenKind::Comment;
    std::string& text = token.text;
    const std::string_view start = html_.substr(pos_);
    // "<!-->" and "<!--->" are complete, empty comments.
    if (start.starts_with(">") || start.starts_with("->")) {
        pos_ += start[0] == '>' ? 1 : 2;
        return;
    }
    for (;;) {
        const std::size_t dash = html_.find("--", pos_);
        if (dash == std::string_view::npos) {
            // A lone '-' before the end of the text is an unfinished ending, not text.
            std::string_view rest = html_.substr(pos_);
            if (rest.ends_with("-"))
                rest.remove_suffix(1);
            text.append(rest);
            pos_ = html_.size();
            return;
        }
        text.append(html_.substr(pos_, dash - pos_));
        std::size_t at = dash + 2;
        // Further dashes after "--" belong to the text; the last two still end it.
        while (at < html_.size() && html_[at] == '-') {
            text.push_back('-');
            ++at;
        }
        if (at >= html_.size()) {
            pos_ = html_.size();
            return;
        }
        if (html_[at] == '>') {
            pos_ = at + 1;
            return;
        }
        // Example: "<!--a--!b-->" appends "--!", resumes at 'b', and gives the text "a--!b".
        if (html_[at] == '!') {
            if (at + 1 >= html_.size()) {
                pos_ = html_.size();
                return;
            }
            if (html_[at + 1] == '>') {
                pos_ = at + 2;
                return;
            }
            text.append("--!");
            pos_ = at + 1;
            // "--!-" goes back to the dash states, which the next round finds.
            continue;
        }
        text.append("--");
        pos_ = at;
    }
}

// `from` is where the comment text starts; the text runs to the next '>', or to the end of the
// input when there is none.
void HtmlTokenizer::readBogusComment(HtmlToken& token, std::size_t from) {
    token.kind = HtmlTokenKind::Comment;
    std::size_t end = html_.find('>', from);
    if (end == std::string_view::npos) {
        token.text.assign(html_.substr(from));
        pos_ = html_.size();
        return;
    }
    token.text.assign(html_.substr(from, end - from));
    pos_ = end + 1;
}

// Skips the nine characters of "<!DOCTYPE". Only whitespace followed by exactly "html" in any case
// counts as Html: "<!DOCTYPE html>" does, while "<!DOCTYPEhtml>" and any form with a public
// identifier are Other. A DOCTYPE without '>' throws.
void HtmlTokenizer::readDoctype(HtmlToken& token) {
    token.kind = HtmlTokenKind::Doctype;
    const std::size_t from = pos_ + 9;
    const std::size_t end = html_.find('>', from);
    if (end == std::string_view::npos)
        unsupported();
    std::string_view body = html_.substr(from, end - from);
    const bool spaced = !body.empty() && isSpace(body.front());
    while (!body.empty() && isSpace(body.front()))
        body.remove_prefix(1);
    while (!body.empty() && isSpace(body.back()))
        body.remove_suffix(1);
    const bool html = body.size() == 4 && lowerAscii(body[0]) == 'h' &&
                      lowerAscii(body[1]) == 't' && lowerAscii(body[2]) == 'm' &&
                      lowerAscii(body[3]) == 'l';
    token.doctype = spaced && html ? HtmlDoctypeKind::Html : HtmlDoctypeKind::Other;
    pos_ = end + 1;
}

// At '&': appends what the reference stands for and moves past it, or appends a plain '&'.
void HtmlTokenizer::appendReference(std::string& out) {
    const std::size_t at = pos_ + 1;
    if (at < html_.size() && html_[at] == '#') {
        std::size_t q = at + 1;
        const bool hex = q < html_.size() && (html_[q] == 'x' || html_[q] == 'X');
        if (hex)
            ++q;
        const std::size_t digitsAt = q;
        std::uint32_t value = 0;
        for (; q < html_.size(); ++q) {
            const char c = html_[q];
            std::uint32_t digit = 0;
            if (isAsciiDigit(c))
                digit = static_cast<std::uint32_t>(c - '0');
            else if (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')
                digit = static_cast<std::uint32_t>(lowerAscii(c) - 'a' + 10);
            else
                break;
            // Clamping at 0x110000 prevents overflow on long digit runs, and numericReferenceValue
            // then rejects the value. Example: "&#x41;" gives 0x41.
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        // "&#" or "&#x" without digits stays literal text.
        if (q == digitsAt) {
            out.push_back('&');
            ++pos_;
            return;
        }
        // A numeric reference without its ';' throws.
        if (q >= html_.size() || html_[q] != ';')
            unsupported();
        appendUtf8(out, numericReferenceValue(value));
        pos_ = q + 1;
        return;
    }
    // Scans at most 48 alphanumerics, and only runs shorter than 40 are looked up with their ';'.
    std::size_t q = at;
    while (q < html_.size() && q - at < 48 && isAsciiAlphanumeric(html_[q]))
        ++q;
    const std::string_view run = html_.substr(at, q - at);
    if (!run.empty() && q < html_.size() && html_[q] == ';' && run.size() < 40) {
        const std::string_view text = htmlEntityText(html_.substr(at, run.size() + 1));
        if (!text.empty()) {
            out.append(text);
            pos_ = q + 1;
            return;
        }
    }
    // Names that match without their ';' decode differently in text and attributes.
    for (std::size_t length = std::min(run.size(), kLongestLegacyEntityName); length >= 2; --length)
        if (!htmlEntityText(run.substr(0, length)).empty())
            unsupported();
    // No entity matched with or without ';', so the '&' is plain text and scanning resumes at the
    // next character.
    out.push_back('&');
    ++pos_;
}

} // namespace parvel::core
