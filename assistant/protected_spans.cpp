#include "assistant/protected_spans.hpp"

#include "core/regex.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace parvel::assistant {
namespace {

// Plane 15 and 16 private-use code points: mail text never holds them, and an input that does
// has each one masked (and so restored) like any other span.
constexpr char32_t kFirstPlaceholder = 0xF0000;
constexpr std::size_t kPlaceholderCapacity = 0x10FFFD - kFirstPlaceholder;

// Top-level domains and file extensions that mark "word.word" as a name, not a missing space.
// Dutch words that are also domains ("de", "nu", "me") are left out: "aanbod.de klant" is a
// typing slip far more often than a German address.
#define PARVEL_NAME_ENDINGS                                                                        \
    "com|nl|be|org|net|eu|io|app|dev|co|uk|info|biz|edu|gov|ai|tv|us|ch|fr|fm|ly|xyz|online|"      \
    "shop|store|tech|site|cloud|email|page|news|pdf|docx?|xlsx?|pptx?|csv|txt|jpe?g|png|gif|zip|"  \
    "rar|7z|ics|eml|msg|odt|ods|odp|html?|xml|json|mp3|mp4|mov|avi|wav|svg|heic|webp|md|rtf|tar|"  \
    "gz|exe|dmg|js|ts|cpp|hpp|py|sql|log|key|pages"

// Abbreviations that end in their own dot ("excl. btw", "dhr. Jansen").
#define PARVEL_DOTTED_WORDS                                                                        \
    "excl|incl|bijv|evt|ca|nr|tel|dhr|mevr|mw|enz|etc|vs|resp|max|min|st|mr|dr|drs|ing|ir|prof|"   \
    "blz|jr|sr|zgn|vgl|afd|pag|art|bv|nl|ong|gem|ivm|mbt|tav|zsm|mvg|plm|fig|vnl|vlg"

// Spans inside one word: one group per kind, in this order; alternatives never capture.
const std::array<ProtectedKind, 9> kWordSpanKinds = {
    ProtectedKind::Address, ProtectedKind::Address, ProtectedKind::Address,
    ProtectedKind::Address, ProtectedKind::Number,  ProtectedKind::Abbreviation,
    ProtectedKind::Other,   ProtectedKind::Other,   ProtectedKind::Other,
};

const core::Regex& wordSpanPattern() {
    static const core::Regex pattern(
        "((?:https?://|www\\.)[^\\s<>\"]*[^\\s<>\".,!?;:)\\]'])"            // web address
        "|([\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+)"                               // e-mail address
        "|((?<![\\w.])@\\w+)"                                               // mention
        "|(\\b[\\w-]+(?:\\.[\\w-]+)*\\.(?i:" PARVEL_NAME_ENDINGS ")\\b"     // domain, file
        "(?:/[^\\s<>\"]*[^\\s<>\".,!?;:)\\]'])?)"                           //   with a path
        "|(\\d+(?:[.,:/-]\\d+)+(?:,-)?|\\d+,-)"                             // number
        "|(\\b(?:[A-Za-z]{1,2}\\.){2,}|\\b(?i:" PARVEL_DOTTED_WORDS ")\\.)" // abbreviation
        "|((?<!\\w)[:;=][-']?[)(DPpOo/|\\]\\[*](?!\\w))"                    // emoticon
        "|(\\b[a-z]+[A-Z][A-Za-z]*\\b)"                                     // iPhone, eBay
        "|([\\x{F0000}-\\x{10FFFF}])"                                       // placeholder
    );
    return pattern;
}

// Spans across words: code and quoted text (only the words between the marks are masked).
const std::array<ProtectedKind, 5> kPhraseSpanKinds = {ProtectedKind::Code, ProtectedKind::Quote,
                                                       ProtectedKind::Quote, ProtectedKind::Quote,
                                                       ProtectedKind::Quote};

const core::Regex& phraseSpanPattern() {
    static const core::Regex pattern("(```[\\s\\S]*?```|`[^`\\n]+`)"
                                     "|\"([^\"\\n]{1,200})\""
                                     "|\u201C([^\u201D\\n]{1,200})\u201D"
                                     "|\u201E([^\u201D\u201C\\n]{1,200})[\u201D\u201C]"
                                     "|\u2018([^\u2019\\n]{1,200})\u2019");
    return pattern;
}

// The abbreviations above, lower-case, for the quick test of mayHoldWordSpan.
const std::vector<std::string_view>& dottedWords() {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> out;
        std::string_view all = PARVEL_DOTTED_WORDS;
        while (!all.empty()) {
            const std::size_t bar = std::min(all.find('|'), all.size());
            out.push_back(all.substr(0, bar));
            all.remove_prefix(std::min(bar + 1, all.size()));
        }
        return out;
    }();
    return words;
}

#undef PARVEL_NAME_ENDINGS
#undef PARVEL_DOTTED_WORDS

char32_t decodePlaceholder(std::string_view text, std::size_t offset) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    return (static_cast<char32_t>(b(0) & 0x07) << 18) | (static_cast<char32_t>(b(1) & 0x3F) << 12) |
           (static_cast<char32_t>(b(2) & 0x3F) << 6) | static_cast<char32_t>(b(3) & 0x3F);
}

} // namespace

std::size_t placeholderLength(std::string_view text, std::size_t offset) {
    if (offset + 4 > text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[offset]);
    const auto next = static_cast<unsigned char>(text[offset + 1]);
    const bool plane15 = lead == 0xF3 && next >= 0xB0 && next <= 0xBF;
    const bool plane16 = lead == 0xF4 && next >= 0x80 && next <= 0x8F;
    return plane15 || plane16 ? 4 : 0;
}

namespace {

struct Found {
    std::size_t begin;
    std::size_t end;
    ProtectedKind kind;
};

template <std::size_t N>
std::optional<Found> spanOf(const core::RegexMatch& m, const std::array<ProtectedKind, N>& kinds) {
    for (std::size_t group = 1; group < m.groupCount() && group <= N; ++group)
        if (m.matched(group) && m.length(group) > 0)
            return Found{m.position(group), m.end(group), kinds[group - 1]};
    return std::nullopt;
}

bool isWordSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A word whose dots only close it ("morgen.", "zo...", "klaar.)") can match no word pattern but
// the abbreviation with its own dot ("bijv."): every other one needs a letter or digit after a
// dot, or a character the caller tests for itself. So it needs the patterns only when the
// letters right before its first dot are such an abbreviation.
bool closingDotsMayHoldSpan(std::string_view word, std::size_t firstDot) {
    for (std::size_t i = firstDot; i < word.size(); ++i)
        if (std::string_view(".,!?)]'\"").find(word[i]) == std::string_view::npos)
            return true; // more than closing marks: let the patterns decide
    std::size_t start = firstDot;
    while (start > 0 && isAsciiWordChar(word[start - 1]))
        --start;
    std::string lowered(word.substr(start, firstDot - start));
    for (char& c : lowered)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const auto& words = dottedWords();
    return std::find(words.begin(), words.end(), lowered) != words.end();
}

// Most words are letters only: the word patterns run only where a word holds a character one
// of them needs, which keeps the masking cheap on long mails. Bytes past ASCII always go to the
// patterns (case folding there is theirs to judge).
bool mayHoldWordSpan(std::string_view word) {
    char previous = ' ';
    std::size_t firstDot = std::string_view::npos;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '@' || c == ':' || c == ';' || c == '=' || c == '/' || (c >= '0' && c <= '9') ||
            b >= 0x80 || (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z'))
            return true;
        if (c == '.' && firstDot == std::string_view::npos)
            firstDot = i;
        previous = c;
    }
    return firstDot != std::string_view::npos && closingDotsMayHoldSpan(word, firstDot);
}

void addReplyLines(std::string_view text, std::vector<Found>& spans) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (text[at] == '>')
            spans.push_back({at, end, ProtectedKind::Quote});
        at = end + 1;
    }
}

void addPhraseSpans(std::string_view text, std::vector<Found>& spans) {
    // Every pattern starts with a backquote, a double quote or a curly quote (lead byte E2).
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return c == '`' || c == '"' || c == '\xE2'; }))
        return;
    for (const auto& m : phraseSpanPattern().searchAll(text))
        if (const auto found = spanOf(m, kPhraseSpanKinds))
            spans.push_back(*found);
}

void addWordSpans(std::string_view text, std::vector<Found>& spans) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isWordSeparator(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !isWordSeparator(text[end]))
            ++end;
        if (end > at && mayHoldWordSpan(text.substr(at, end - at))) {
            // The prefix ends with the word, so no match runs past it; the text before it
            // stays visible to the patterns' look-behinds.
            const std::string_view upToWord = text.substr(0, end);
            for (std::size_t from = at; from < end;) {
                const auto m = wordSpanPattern().search(upToWord, from);
                const auto found = m ? spanOf(*m, kWordSpanKinds) : std::nullopt;
                if (!found)
                    break;
                spans.push_back(*found);
                from = std::max(found->end, from + 1);
            }
        }
        at = end;
    }
}

} // namespace

ProtectedText ProtectedText::protect(std::string_view text) {
    std::vector<Found> spans;
    addReplyLines(text, spans);
    addPhraseSpans(text, spans);
    addWordSpans(text, spans);
    // Earlier spans win; a span inside or across one already taken is dropped.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Found& a, const Found& b) { return a.begin < b.begin; });
    ProtectedText result;
    std::string& out = result.masked_;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& span : spans) {
        if (span.begin < copied)
            continue;
        out.append(text.substr(copied, span.begin - copied));
        out += result.placeholderFor(std::string(text.substr(span.begin, span.end - span.begin)),
                                     span.kind);
        copied = span.end;
    }
    out.append(text.substr(copied));
    return result;
}

std::string ProtectedText::placeholderFor(std::string original, ProtectedKind kind) {
    if (originals_.size() >= kPlaceholderCapacity)
        return original; // past 131,069 spans the rest is left unprotected
    std::string placeholder;
    core::appendUtf8(placeholder, kFirstPlaceholder + static_cast<char32_t>(originals_.size()));
    originals_.push_back(std::move(original));
    kinds_.push_back(kind);
    return placeholder;
}

void ProtectedText::protectRanges(const std::vector<Range>& ranges, ProtectedKind kind) {
    if (ranges.empty())
        return;
    std::string out;
    out.reserve(masked_.size());
    std::size_t copied = 0;
    for (const auto& r : ranges) {
        out.append(masked_, copied, r.begin - copied);
        out += placeholderFor(masked_.substr(r.begin, r.end - r.begin), kind);
        copied = r.end;
    }
    out.append(masked_, copied);
    masked_ = std::move(out);
}

bool ProtectedText::placeholderAt(std::string_view text, std::size_t offset,
                                  ProtectedKind* kind) const {
    if (placeholderLength(text, offset) == 0)
        return false;
    const std::size_t index = decodePlaceholder(text, offset) - kFirstPlaceholder;
    if (index >= kinds_.size())
        return false;
    if (kind)
        *kind = kinds_[index];
    return true;
}

std::string ProtectedText::restore(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        while (next < text.size() && text[next] != '\xF3' && text[next] != '\xF4')
            ++next;
        if (next == text.size()) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, next - at));
        if (placeholderLength(text, next) == 0) {
            out.push_back(text[next]);
            at = next + 1;
            continue;
        }
        const std::size_t index = decodePlaceholder(text, next) - kFirstPlaceholder;
        // Originals may hold placeholders of spans masked later (a foreign sentence with an
        // address in it), so they are restored in turn.
        out += index < originals_.size() ? restore(originals_[index])
                                         : std::string(text.substr(next, 4));
        at = next + 4;
    }
    return out;
}

} // namespace parvel::assistant
