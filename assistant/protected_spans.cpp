#include "assistant/protected_spans.hpp"

#include "core/regex.hpp"
#include "core/utf8.hpp"

#include <array>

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

// One group per kind, in this order; alternatives inside a kind never capture.
const std::array<ProtectedKind, 15> kGroupKinds = {
    ProtectedKind::Code,    ProtectedKind::Quote,        ProtectedKind::Address,
    ProtectedKind::Address, ProtectedKind::Address,      ProtectedKind::Address,
    ProtectedKind::Number,  ProtectedKind::Abbreviation, ProtectedKind::Other,
    ProtectedKind::Other,   ProtectedKind::Quote,        ProtectedKind::Quote,
    ProtectedKind::Quote,   ProtectedKind::Quote,        ProtectedKind::Other,
};

const core::Regex& spanPattern() {
    static const core::Regex pattern(
        "(```[\\s\\S]*?```|`[^`\\n]+`)"                                     // 1 code
        "|((?m:^)>[^\\n]*)"                                                 // 2 quoted reply line
        "|((?:https?://|www\\.)[^\\s<>\"]*[^\\s<>\".,!?;:)\\]'])"           // 3 web address
        "|([\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+)"                               // 4 e-mail address
        "|((?<![\\w.])@\\w+)"                                               // 5 mention
        "|(\\b[\\w-]+(?:\\.[\\w-]+)*\\.(?i:" PARVEL_NAME_ENDINGS ")\\b"     // 6 domain, file
        "(?:/[^\\s<>\"]*[^\\s<>\".,!?;:)\\]'])?)"                           //   with a path
        "|(\\d+(?:[.,:/-]\\d+)+(?:,-)?|\\d+,-)"                             // 7 number
        "|(\\b(?:[A-Za-z]{1,2}\\.){2,}|\\b(?i:" PARVEL_DOTTED_WORDS ")\\.)" // 8 abbreviation
        "|((?<!\\w)[:;=][-']?[)(DPpOo/|\\]\\[*](?!\\w))"                    // 9 emoticon
        "|(\\b[a-z]+[A-Z][A-Za-z]*\\b)"                                     // 10 iPhone, eBay
        "|\"([^\"\\n]{1,200})\""                                            // 11 "quoted"
        "|\u201C([^\u201D\\n]{1,200})\u201D"                                // 12 “quoted”
        "|\u201E([^\u201D\u201C\\n]{1,200})[\u201D\u201C]"                  // 13 „quoted”
        "|\u2018([^\u2019\\n]{1,200})\u2019"                                // 14 ‘quoted’
        "|([\\x{F0000}-\\x{10FFFF}])"                                       // 15 placeholder
    );
    return pattern;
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

ProtectedText ProtectedText::protect(std::string_view text) {
    ProtectedText result;
    std::string& out = result.masked_;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& m : spanPattern().searchAll(text)) {
        std::size_t group = 1;
        while (group < m.groupCount() && !m.matched(group))
            ++group;
        if (group >= m.groupCount() || m.length(group) == 0)
            continue;
        out.append(text.substr(copied, m.position(group) - copied));
        out += result.placeholderFor(std::string(m.str(group)), kGroupKinds.at(group - 1));
        copied = m.end(group);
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

void ProtectedText::protectRange(std::size_t begin, std::size_t end, ProtectedKind kind) {
    std::string original = masked_.substr(begin, end - begin);
    masked_.replace(begin, end - begin, placeholderFor(std::move(original), kind));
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
        const std::size_t next = text.find_first_of("\xF3\xF4", at);
        if (next == std::string_view::npos) {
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
