/*
 * Turns a mail into short plain text for prompts. readableText takes the plain body, or the text
 * that htmlBodyText flattens from the HTML when the plain body is very short or equals the HTML.
 * withoutReferences then deletes links, image and placeholder tags, and everything from a summary
 * or thread marker onward. readableLines judges each line and drops header blocks, invitation
 * labels, separators and bare address lines. Finally runs of breaks are capped at one empty line
 * and the text is cut by code points, ending in an ellipsis.
 */
#include "assistant/readable_text.hpp"

#include "core/html_tree.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"

#include <glib.h>

#include <array>
#include <vector>

namespace parvel::assistant {
namespace {

using core::RegexFlag;
constexpr auto kCi = RegexFlag::CaseInsensitive;

// Counts code points, not bytes, so a two-byte "é" counts once in every length limit below.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// Walks the tree depth first and puts blanks around elements so words in neighbouring elements
// never run together; collapseWhiteSpace folds the surplus afterwards.
void appendText(const core::HtmlNode& node, std::string& out) {
    switch (node.kind()) {
    case core::HtmlNodeKind::Text:
        out += node.text();
        return;
    case core::HtmlNodeKind::Comment:
        out.push_back(' ');
        return;
    case core::HtmlNodeKind::Container:
        for (const auto& child : node.children())
            appendText(*child, out);
        return;
    case core::HtmlNodeKind::Element:
        break;
    }
    if (node.is("script") || node.is("style")) {
        out.push_back(' ');
        return;
    }
    if (node.is("br")) {
        out.push_back('\n');
        return;
    }
    out.push_back(' ');
    for (const auto& child : node.children())
        appendText(*child, out);
    // A paragraph or div ends its line: "<p>a</p><p>b</p>" gives " a\n b\n", which collapses to
    // "a\nb".
    out.push_back(node.is("p") || node.is("div") ? '\n' : ' ');
}

// Runs of blanks become one space, blanks around line breaks go, at most one empty line.
std::string collapseWhiteSpace(std::string_view text) {
    // Blanks are folded first so the second step can drop one space on each side of a break: "a
    // \t\n\n\n\n b" becomes "a \n\n\n\n b", then "a\n\n\n\nb", then "a\n\nb".
    static const std::array<std::pair<core::Regex, std::string_view>, 3> steps = {{
        {core::textPattern(R"([^\S\n]+)"), " "},
        {core::textPattern(R"( ?\n ?)"), "\n"},
        {core::textPattern(R"(\n{3,})"), "\n\n"},
    }};
    std::string out(text);
    for (const auto& [pattern, replacement] : steps)
        out = pattern.replace(out, replacement);
    return std::string(core::trimmedText(out));
}

// The summary and thread patterns end in [\s\S]*, so each removes everything from its marker to
// the end of the text, not just its line.
std::string withoutReferences(std::string_view text) {
    static const std::array<core::Regex, 5> patterns = {
        core::textPattern(R"((?:https?://|www\.)\S+)", kCi),
        core::textPattern(
            R"(\[cid:[^\]]+\]|\[IMG[^\]]*\]|\[(?:mobilePhone|emailAddress|website|address|X|COMPANY|TITLE)\])",
            kCi),
        core::textPattern(R"(✦\s*samenvatting:[\s\S]*)", kCi),
        core::textPattern(R"(thread:\s*\d+\s+bericht[\s\S]*)", kCi),
        // Inline images the providers host for a mail.
        core::textPattern(
            R"(\S*(?:googleusercontent\.com|ggpht\.com|gstatic\.com|outlook\.office(?:365)?\.com|attachments\.office\.net|mail\.yimg\.com)\S*)",
            kCi),
    };
    // The lookbehind needs a non-blank before the run, so indentation at a line start is left for
    // readableLines to trim while gaps inside a line shrink to one space.
    static const core::Regex gaps = core::textPattern(R"((?<=\S)[ \t]{2,})");
    std::string out(text);
    for (const auto& p : patterns)
        out = p.replace(out, "");
    // A removed reference leaves no gap between the words around it.
    return gaps.replace(out, " ");
}

enum class LineVerdict { Keep, Skip, StartsHeaderBlock };

bool hasSentenceMarkOutsideAddresses(std::string_view line) {
    static const core::Regex address = core::textPattern(R"([\w.+-]+@[\w-]+(?:\.[\w-]+)+)");
    return address.replace(line, "").find_first_of(".!?") != std::string::npos;
}

// Checks run in a fixed order, so a header line is never skipped. An invitation word drops its
// line only as a label or without a sentence mark. A short line with an address and no sentence
// around it is dropped.
LineVerdict judgeLine(std::string_view line) {
    static const core::Regex header = core::textPattern(
        R"(^(?:(?:from|van|sent|verzonden|to|aan|cc|bcc|subject|onderwerp|date|datum)\s*:|-{2,}\s*(?:doorgestuurd|forwarded)))",
        kCi);
    // Invitation details. "Wanneer kan je?" is a question of the writer and stays: only a
    // label with a colon, or a line with no sentence mark ("Join Zoom Meeting"), is left out.
    static const core::Regex invitation = core::textPattern(
        R"(^(?:wanneer|when|organisator|organizer|gasten|guests|deelnemen|join|location|locatie|deelnemer)\b)",
        kCi);
    static const core::Regex cancelled =
        core::textPattern(R"(^deze (?:afspraak|vergadering) is geannuleerd\.$)", kCi);
    static const core::Regex email = core::textPattern(R"([\w.+-]+@[\w-]+(?:\.[\w-]+)+)");
    static const core::Regex separators = core::textPattern(R"(^[-_=|•· ]+$)");
    if (header.test(line))
        return LineVerdict::StartsHeaderBlock;
    if (invitation.test(line)) {
        static const core::Regex label = core::textPattern(R"(^\S+\s*:)");
        if (label.test(line) || !hasSentenceMarkOutsideAddresses(line))
            return LineVerdict::Skip;
    }
    if (cancelled.test(line) || separators.test(line) || characterCount(line) < 2)
        return LineVerdict::Skip;
    if (characterCount(line) < 140 && email.test(line) && !hasSentenceMarkOutsideAddresses(line))
        return LineVerdict::Skip;
    return LineVerdict::Keep;
}

// Each line is trimmed and kept with its own break. A run of empty lines gives a single "\n", and
// none before the first kept line.
std::string readableLines(std::string_view text) {
    static const core::Regex startsWithTime = core::textPattern(R"(^\d{1,2}[:.]\d{2})");
    std::string out;
    bool inHeader = false;
    bool lastWasEmpty = true; // no empty line at the start
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line(core::trimmedText(text.substr(at, end - at)));
        at = end + 1;
        if (line.empty()) {
            if (!lastWasEmpty)
                out += "\n";
            lastWasEmpty = true;
            continue;
        }
        // Inside a header block, a line starting with a time such as "10:30" ends the block and is
        // dropped with it, as is a short line holding an "@". Any other line is judged as usual,
        // and the first kept one ends the block.
        if (inHeader) {
            if (startsWithTime.test(line)) {
                inHeader = false;
                continue;
            }
            if (characterCount(line) < 120 && line.find('@') != std::string::npos)
                continue;
        }
        const LineVerdict verdict = judgeLine(line);
        if (verdict == LineVerdict::StartsHeaderBlock) {
            inHeader = true;
            continue;
        }
        if (verdict == LineVerdict::Skip)
            continue;
        inHeader = false;
        out += line;
        out += "\n";
        lastWasEmpty = false;
    }
    return out;
}

// Cuts at a code point offset, so no multi-byte letter is split, and trims before the ellipsis:
// "Hallo wereld" with maximum 6 is cut to "Hallo " and returned as "Hallo…".
std::string cutToMaximum(std::string text, std::size_t maximum) {
    if (characterCount(text) <= maximum)
        return text;
    const char* cut = g_utf8_offset_to_pointer(text.data(), static_cast<glong>(maximum));
    text.resize(static_cast<std::size_t>(cut - text.data()));
    return std::string(core::trimmedText(text)) + "\u2026";
}

} // namespace

std::string htmlBodyText(std::string_view html) {
    const core::HtmlDocument document = core::parseHtmlDocument(html);
    std::string text;
    text.reserve(html.size() / 2);
    appendText(*document.root, text);
    // A no-break space is a space in the text.
    for (std::size_t at = text.find("\u00A0"); at != std::string::npos;
         at = text.find("\u00A0", at))
        text.replace(at, 2, " ");
    return collapseWhiteSpace(text);
}

std::string readableText(const mail::Mail& mail, std::size_t maximum) {
    std::string text(core::trimmedText(mail.bodyText));
    // The HTML is tried only when the plain body is under 48 code points or equals the HTML body.
    // Even then the plain text stays unless the flattened HTML is longer.
    if (!mail.bodyHtml.empty() && (characterCount(text) < 48 || text == mail.bodyHtml)) {
        std::string fromHtml = htmlBodyText(mail.bodyHtml);
        if (characterCount(fromHtml) > characterCount(text))
            text = std::move(fromHtml);
    }
    static const core::Regex manyBreaks = core::textPattern(R"(\n{3,})");
    std::string joined = manyBreaks.replace(readableLines(withoutReferences(text)), "\n\n");
    return cutToMaximum(std::string(core::trimmedText(joined)), maximum);
}

} // namespace parvel::assistant
