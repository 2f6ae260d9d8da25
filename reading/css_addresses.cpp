#include "reading/css_addresses.hpp"

#include "core/utf8.hpp"
#include "reading/url_parts.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace parvel::reading {
namespace {

using core::appendUtf8;

// Input is read as bytes: every byte of a multi-byte UTF-8 sequence is >= 0x80, which CSS
// treats as a name code point, so copying bytes keeps such characters whole.
constexpr int kEnd = -1;

bool isNewline(int c) {
    return c == '\n' || c == '\r' || c == '\f';
}
bool isWhitespace(int c) {
    return c == ' ' || c == '\t' || isNewline(c);
}
bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(int c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isNameStart(int c) {
    // NUL becomes U+FFFD before tokenizing, which is a name code point.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0;
}
bool isNameChar(int c) {
    return isNameStart(c) || isDigit(c) || c == '-';
}
// NUL is left out: it reads as U+FFFD, which is printable.
bool isNonPrintable(int c) {
    return (c >= 1 && c <= 8) || c == 0x0b || (c >= 0x0e && c <= 0x1f) || c == 0x7f;
}
bool isQuote(int c) {
    return c == '"' || c == '\'';
}

int hexValue(int c) {
    if (isDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

constexpr char32_t kReplacement = 0xfffd;

// The character-level rules of CSS tokenizing that matter for finding addresses: escapes,
// names, strings, url tokens, numbers and comments.
class CssCursor {
public:
    explicit CssCursor(std::string_view css) : s_(css) {}

    std::size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= s_.size(); }
    int peek(std::size_t ahead = 0) const {
        const std::size_t at = pos_ + ahead;
        return at < s_.size() ? static_cast<unsigned char>(s_[at]) : kEnd;
    }
    void advance(std::size_t n = 1) { pos_ = std::min(pos_ + n, s_.size()); }

    // A backslash that starts an escape: anything but a line break may follow (even the end).
    bool validEscapeAt(std::size_t ahead = 0) const {
        return peek(ahead) == '\\' && !isNewline(peek(ahead + 1));
    }
    bool startsIdentAt(std::size_t ahead = 0) const {
        const int c = peek(ahead);
        if (c == '-')
            return isNameStart(peek(ahead + 1)) || peek(ahead + 1) == '-' ||
                   validEscapeAt(ahead + 1);
        if (c == '\\')
            return validEscapeAt(ahead);
        return c != kEnd && isNameStart(c);
    }
    bool startsNumber() const {
        const int c = peek();
        if (c == '+' || c == '-')
            return isDigit(peek(1)) || (peek(1) == '.' && isDigit(peek(2)));
        if (c == '.')
            return isDigit(peek(1));
        return isDigit(c);
    }
    bool startsComment() const { return peek() == '/' && peek(1) == '*'; }

    void skipComment() {
        const std::size_t close = s_.find("*/", pos_ + 2);
        pos_ = close == std::string_view::npos ? s_.size() : close + 2;
    }
    void skipWhitespace() {
        while (isWhitespace(peek()))
            advance();
    }
    // One whitespace, a CR LF pair counting as one (the tokenizer sees them after CR LF → LF).
    void skipOneWhitespace() {
        if (peek() == '\r' && peek(1) == '\n')
            advance(2);
        else if (isWhitespace(peek()))
            advance();
    }

    // At a valid escape: 1–6 hex digits and one optional whitespace, or any other character as
    // itself. Zero, surrogates and values past Unicode read as U+FFFD.
    void consumeEscape(std::string& out) {
        advance(); // the backslash
        if (atEnd()) {
            appendUtf8(out, kReplacement);
            return;
        }
        if (!isHexDigit(peek())) {
            appendChar(out, peek());
            advance();
            return;
        }
        char32_t value = 0;
        for (int digits = 0; digits < 6 && isHexDigit(peek()); ++digits) {
            value = value * 16 + static_cast<char32_t>(hexValue(peek()));
            advance();
        }
        skipOneWhitespace();
        const bool invalid = value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff;
        appendUtf8(out, invalid ? kReplacement : value);
    }

    std::string consumeName() {
        std::string name;
        while (true) {
            if (isNameChar(peek())) {
                appendChar(name, peek());
                advance();
            } else if (validEscapeAt()) {
                consumeEscape(name);
            } else {
                return name;
            }
        }
    }

    // At the opening quote. An escaped line break continues the string; an unescaped one ends
    // it (a bad string, but its text is still worth judging).
    std::string consumeString() {
        const int quote = peek();
        advance();
        std::string value;
        while (!atEnd()) {
            const int c = peek();
            if (c == quote) {
                advance();
                break;
            }
            if (isNewline(c))
                break;
            if (c != '\\') {
                appendChar(value, c);
                advance();
            } else if (peek(1) == kEnd) {
                advance();
            } else if (isNewline(peek(1))) {
                advance();
                skipOneWhitespace();
            } else {
                consumeEscape(value);
            }
        }
        return value;
    }

    // After "url(" and its leading whitespace: the address of an unquoted url token, or
    // nothing for a bad url (which loads nothing).
    std::optional<std::string> consumeUrlToken() {
        skipWhitespace();
        std::string value;
        while (!atEnd()) {
            const int c = peek();
            if (c == ')') {
                advance();
                return value;
            }
            if (isWhitespace(c)) {
                skipWhitespace();
                if (atEnd() || peek() == ')') {
                    advance();
                    return value;
                }
                return consumeBadUrlRemnants();
            }
            if (isQuote(c) || c == '(' || isNonPrintable(c))
                return consumeBadUrlRemnants();
            if (c == '\\') {
                if (!validEscapeAt())
                    return consumeBadUrlRemnants();
                consumeEscape(value);
                continue;
            }
            appendChar(value, c);
            advance();
        }
        return value;
    }

    void consumeNumeric() {
        if (peek() == '+' || peek() == '-')
            advance();
        skipDigits();
        if (peek() == '.' && isDigit(peek(1))) {
            advance();
            skipDigits();
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
            advance(2);
            skipDigits();
        }
        if (startsIdentAt())
            consumeName(); // a dimension's unit; never a function
        else if (peek() == '%')
            advance();
    }

private:
    static void appendChar(std::string& out, int c) {
        if (c == 0)
            appendUtf8(out, kReplacement);
        else
            out.push_back(static_cast<char>(c));
    }
    void skipDigits() {
        while (isDigit(peek()))
            advance();
    }
    std::optional<std::string> consumeBadUrlRemnants() {
        std::string ignored;
        while (!atEnd()) {
            if (peek() == ')') {
                advance();
                break;
            }
            if (validEscapeAt())
                consumeEscape(ignored);
            else
                advance();
        }
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

enum class Removal { Whole, EmptyString };

struct Found {
    std::string address;
    std::size_t begin;
    std::size_t end;
    Removal removal;
};

// Functions whose string arguments are loaded as images.
constexpr std::array<std::string_view, 7> kLoadingFunctions{
    "image-set",  "-webkit-image-set",  "image", "-webkit-image",
    "cross-fade", "-webkit-cross-fade", "src"};

bool isLoadingFunction(std::string_view name) {
    return std::find(kLoadingFunctions.begin(), kLoadingFunctions.end(), name) !=
           kLoadingFunctions.end();
}

// "https://…", "http://…", "//…" (backslashes read as slashes, as the address parser does).
bool looksAbsolute(std::string_view address) {
    std::string_view rest = address;
    if (core::startsWithIgnoringAsciiCase(rest, "https:"))
        rest.remove_prefix(6);
    else if (core::startsWithIgnoringAsciiCase(rest, "http:"))
        rest.remove_prefix(5);
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    return rest.size() >= 2 && slash(rest[0]) && slash(rest[1]);
}

// Walks the tokens of a style sheet or declaration list and records every place an address is
// loaded from, with the text to remove when it must go.
class AddressFinder {
public:
    explicit AddressFinder(std::string_view css) : css_(css), cursor_(css) {}

    std::vector<Found> run() {
        while (!cursor_.atEnd())
            step();
        while (!frames_.empty())
            closeFrame(css_.size());
        if (import_)
            endImport(css_.size());
        return std::move(found_);
    }

private:
    enum class FrameKind { Block, Function };
    struct Frame {
        FrameKind kind;
        char closer;
        std::string name; // lower-case function name
        std::size_t begin;
        std::vector<std::string> urlStrings; // the strings of a url("…") function
    };
    struct ImportRule {
        std::size_t begin;
        std::size_t depth;
        std::vector<std::string> addresses;
    };

    void step() {
        const std::size_t begin = cursor_.pos();
        const int c = cursor_.peek();
        if (cursor_.startsComment())
            cursor_.skipComment();
        else if (isWhitespace(c))
            cursor_.skipWhitespace();
        else if (isQuote(c))
            onString(cursor_.consumeString(), begin);
        else if (c == '#')
            hashToken();
        else if (c == '(' || c == '[' || c == '{')
            openBlock(c);
        else if (c == ')' || c == ']' || c == '}')
            closeBlock(c);
        else if (c == ';')
            semicolon();
        else if (c == '@')
            atKeyword(begin);
        else if (cursor_.startsNumber())
            cursor_.consumeNumeric();
        else if (c == '-' && cursor_.peek(1) == '-' && cursor_.peek(2) == '>')
            cursor_.advance(3); // CDC, not an ident
        else if (c == '<' && cursor_.peek(1) == '!' && cursor_.peek(2) == '-' &&
                 cursor_.peek(3) == '-')
            cursor_.advance(4); // CDO
        else if (cursor_.startsIdentAt())
            identLike(begin);
        else
            cursor_.advance();
    }

    void hashToken() {
        cursor_.advance();
        if (isNameChar(cursor_.peek()) || cursor_.validEscapeAt())
            cursor_.consumeName();
    }

    void atKeyword(std::size_t begin) {
        cursor_.advance();
        if (!cursor_.startsIdentAt())
            return;
        if (core::lowerAscii(cursor_.consumeName()) == "import" && !import_)
            import_ = ImportRule{begin, frames_.size(), {}};
    }

    void identLike(std::size_t begin) {
        std::string name = core::lowerAscii(cursor_.consumeName());
        if (cursor_.peek() != '(')
            return;
        cursor_.advance();
        if (name != "url") {
            frames_.push_back({FrameKind::Function, ')', std::move(name), begin, {}});
            return;
        }
        // Whitespace before a quote makes url( a function taking a string; otherwise it is
        // one url token holding the address itself.
        while (isWhitespace(cursor_.peek()) && isWhitespace(cursor_.peek(1)))
            cursor_.advance();
        const int next = isWhitespace(cursor_.peek()) ? cursor_.peek(1) : cursor_.peek();
        if (isQuote(next)) {
            frames_.push_back({FrameKind::Function, ')', "url", begin, {}});
            return;
        }
        if (auto address = cursor_.consumeUrlToken())
            onAddress(trimmedOfControls(*address), begin, cursor_.pos(), Removal::Whole);
    }

    void onString(std::string value, std::size_t begin) {
        std::string address = trimmedOfControls(value);
        if (!frames_.empty() && frames_.back().kind == FrameKind::Function &&
            frames_.back().name == "url") {
            frames_.back().urlStrings.push_back(std::move(address));
            return;
        }
        if (import_ && import_->depth == frames_.size()) {
            import_->addresses.push_back(std::move(address));
            return;
        }
        const bool loaded = !frames_.empty() && frames_.back().kind == FrameKind::Function &&
                            isLoadingFunction(frames_.back().name);
        if (loaded || looksAbsolute(address))
            found_.push_back({std::move(address), begin, cursor_.pos(), Removal::EmptyString});
    }

    // An address loaded by a url token or a url("…") function: inside an @import prelude the
    // whole rule goes with it.
    void onAddress(std::string address, std::size_t begin, std::size_t end, Removal removal) {
        if (import_)
            import_->addresses.push_back(std::move(address));
        else
            found_.push_back({std::move(address), begin, end, removal});
    }

    void openBlock(int c) {
        if (c == '{' && import_ && import_->depth == frames_.size())
            endImport(cursor_.pos());
        const char closer = c == '(' ? ')' : c == '[' ? ']' : '}';
        frames_.push_back({FrameKind::Block, closer, {}, cursor_.pos(), {}});
        cursor_.advance();
    }

    void closeBlock(int c) {
        if (import_ && c == '}' && frames_.size() <= import_->depth)
            endImport(cursor_.pos());
        cursor_.advance();
        // A closer that matches no open block is an ordinary token.
        if (!frames_.empty() && frames_.back().closer == c)
            closeFrame(cursor_.pos());
    }

    void closeFrame(std::size_t end) {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        for (auto& address : frame.urlStrings)
            onAddress(std::move(address), frame.begin, end, Removal::Whole);
    }

    void semicolon() {
        cursor_.advance();
        if (import_ && import_->depth == frames_.size())
            endImport(cursor_.pos());
    }

    void endImport(std::size_t end) {
        for (auto& address : import_->addresses)
            found_.push_back({std::move(address), import_->begin, end, Removal::Whole});
        import_.reset();
    }

    std::string_view css_;
    CssCursor cursor_;
    std::vector<Frame> frames_;
    std::optional<ImportRule> import_;
    std::vector<Found> found_;
};

std::vector<Found> findSorted(std::string_view css) {
    std::vector<Found> found = AddressFinder(css).run();
    // Outer ranges first, so a removal that covers another is applied once.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    return found;
}

} // namespace

bool mayHoldCssAddress(std::string_view css) {
    return css.find_first_of("(\"'") != std::string_view::npos;
}

std::string removeCssAddresses(std::string_view css, const AddressTest& drop) {
    if (!mayHoldCssAddress(css))
        return std::string(css);
    std::string out;
    out.reserve(css.size());
    std::size_t copied = 0;
    for (const Found& f : findSorted(css)) {
        if (f.begin < copied || !drop(f.address))
            continue;
        out.append(css.substr(copied, f.begin - copied));
        if (f.removal == Removal::EmptyString)
            out.append("\"\"");
        copied = f.end;
    }
    out.append(css.substr(copied));
    return out;
}

std::vector<std::string> cssAddresses(std::string_view css) {
    std::vector<std::string> addresses;
    if (!mayHoldCssAddress(css))
        return addresses;
    for (Found& f : findSorted(css))
        addresses.push_back(std::move(f.address));
    return addresses;
}

std::string decodedCss(std::string_view css) {
    if (css.find('\\') == std::string_view::npos && css.find("/*") == std::string_view::npos)
        return std::string(css);
    CssCursor cursor(css);
    std::string out;
    out.reserve(css.size());
    int quote = 0;
    while (!cursor.atEnd()) {
        const int c = cursor.peek();
        if (quote == 0 && cursor.startsComment()) {
            cursor.skipComment();
        } else if (c == '\\' && quote != 0 && isNewline(cursor.peek(1))) {
            cursor.advance();
            cursor.skipOneWhitespace();
        } else if (cursor.validEscapeAt()) {
            cursor.consumeEscape(out);
        } else {
            if (isQuote(c))
                quote = quote == c ? 0 : quote == 0 ? c : quote;
            else if (isNewline(c))
                quote = 0; // an unescaped line break ends a string
            out.push_back(static_cast<char>(c));
            cursor.advance();
        }
    }
    return out;
}

} // namespace parvel::reading
