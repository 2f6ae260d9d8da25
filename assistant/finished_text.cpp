/*
 * Cleans a finished mail in stages: the text is cut at the earliest quote marker, and the part
 * above it is cut again at the first line that is only a closing phrase. The body goes through
 * cleanText, then removeBoldLines, then breakAfterQuestions, while the closing block only has its
 * spaces and breaks tidied. The parts are then joined, with the quote after one blank line.
 * Greeting capitals, spacing around the greeting and closing, and trailing blanks are handled last
 * on the joined text.
 */
#include "assistant/finished_text.hpp"

#include "assistant/writing_rules.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"

#include <array>
#include <optional>
#include <vector>

namespace parvel::assistant {
namespace {

using core::RegexFlag;
constexpr auto kCi = RegexFlag::CaseInsensitive;

// The markers above a forwarded mail and the history the composer adds.
constexpr std::array<std::string_view, 3> kQuoteMarkers = {
    "---------- Doorgestuurd bericht ----------", "---------- Forwarded message ----------",
    "---------- Eerdere berichten ----------"};

// Matched only as a whole line, with an optional comma and trailing blanks before the line end, by
// both closing patterns below.
constexpr std::string_view kClosingPhrases =
    "met vriendelijke groet|hartelijke groet|vriendelijke groet|groetjes|groet|cheers|kind "
    "regards|best regards|warm regards|best";

std::string trimmed(std::string_view text) {
    return std::string(core::trimmedText(text));
}

// Absent markers give npos, the largest size_t, so min keeps the earliest marker found, or npos
// when there is none.
std::size_t quoteStart(std::string_view text) {
    std::size_t first = std::string_view::npos;
    for (const auto marker : kQuoteMarkers)
        first = std::min(first, text.find(marker));
    return first;
}

// Always returns at least one line: empty text gives one empty line, and a trailing newline gives
// a trailing empty line, so joinLines rebuilds the text exactly.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find('\n', at);
        lines.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            return lines;
        at = end + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out.push_back('\n');
        out += lines[i];
    }
    return out;
}

// Only runs of bare newlines shrink to one blank line: "a\n\n\n\nb" becomes "a\n\nb", but a line
// holding spaces breaks the run.
std::string collapseBreaks(std::string_view text) {
    static const core::Regex breaks = core::textPattern(R"(\n{3,})");
    return breaks.replace(text, "\n\n");
}

// Splits on spaces and tabs only, so a newline stays inside a word; the views point into text,
// which must outlive them.
std::vector<std::string_view> firstWords(std::string_view text, std::size_t count) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (words.size() < count) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A bold line that only repeats what the next line says (or any bold line in a short mail)
// is a heading the assistant added, not part of the mail.
std::string removeBoldLines(std::string_view text) {
    static const core::Regex bold = core::textPattern(R"(^\*\*([^*]+)\*\*\.?$)");
    std::string withoutStars(text);
    for (std::size_t at = withoutStars.find("**"); at != std::string::npos;
         at = withoutStars.find("**", at))
        withoutStars.erase(at, 2);
    // A text with fewer than 150 such words counts as short, and then every bold-only line is
    // dropped, repeated or not.
    const bool shortText = firstWords(withoutStars, 150).size() < 150;
    auto lines = splitLines(text);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]); // the match points into it
        const auto m = bold.search(line);
        if (!m) {
            kept.push_back(lines[i]);
            continue;
        }
        // A dot inside the stars ("**Planning.**") is dropped so the phrase can still match the
        // next line.
        std::string phrase = core::lowerCasedText(trimmed(m->str(1)));
        if (!phrase.empty() && phrase.back() == '.')
            phrase.pop_back();
        std::string next;
        // Compares against the next non-blank line, lower-cased like the phrase.
        for (std::size_t j = i + 1; j < lines.size() && next.empty(); ++j)
            next = core::lowerCasedText(trimmed(lines[j]));
        const auto phraseWords = firstWords(phrase, 3);
        const auto nextWords = firstWords(next, 3);
        // "**planning**" before "Planning voor volgende week" is repeated by the prefix test;
        // longer phrases may appear anywhere in the next line; three-word phrases of four or more
        // characters match on the same first three words.
        const bool repeated =
            !next.empty() &&
            (next.starts_with(phrase) ||
             (phrase.size() >= 8 && next.find(phrase) != std::string::npos) ||
             (phrase.size() >= 4 && phraseWords.size() == 3 && phraseWords == nextWords));
        if (!repeated && !shortText)
            kept.push_back(lines[i]);
    }
    // Dropped lines can leave runs of blank lines, so the breaks are collapsed again.
    return collapseBreaks(joinLines(kept));
}

bool isGreetingLine(std::string_view paragraph) {
    static const core::Regex greeting = core::textPattern(
        R"(^(?:hoi|hé|hey|hi|beste|geachte|dag|hallo)\b[^.?!]{0,120},?\s*$)", kCi);
    return greeting.test(paragraph);
}

// An empty line after a question or exclamation that a new sentence follows.
std::string breakAfterQuestions(std::string_view text) {
    // The mark is kept as $1 and the look-ahead leaves the next word in place: "Kun je dat sturen?
    // Dan kijk ik" becomes "Kun je dat sturen?\n\nDan kijk ik".
    static const core::Regex afterMark = core::textPattern(
        R"(([?!])\s+(?=(?:Het|De|Dit|Dat|Die|Los|Maar|Want|Ook|Als|We|Wij|Ik|Jij|Je|U|Zo|Dan|Daarna|Daarmee|Specifiek|Inclusief|Exclusief|Verder|Bijvoorbeeld|Een|Op|In|Voor|Met|Zonder|The|This|That|Also|If|Please|Note)\b))",
        kCi);
    if (text.find_first_of("?!") == std::string_view::npos)
        return std::string(text);
    std::string out;
    std::size_t at = 0;
    // Using <= lets a text that ends in "\n\n" keep that separator, followed by an empty last
    // paragraph.
    while (at <= text.size()) {
        std::size_t end = text.find("\n\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view paragraph = text.substr(at, end - at);
        out += isGreetingLine(paragraph) ? std::string(paragraph)
                                         : afterMark.replace(paragraph, "$1\n\n");
        if (end == text.size())
            break;
        out += "\n\n";
        at = end + 2;
    }
    return out;
}

std::string tidyClosing(std::string_view closing) {
    static const core::Regex spacesBeforeBreak = core::textPattern(R"([ \t]+\n)");
    static const core::Regex spaceRuns = core::textPattern(R"([ \t]{2,})");
    // Blanks before breaks go first, so "groet  \n\n\n" becomes "groet\n\n\n" before the breaks
    // collapse.
    return spaceRuns.replace(collapseBreaks(spacesBeforeBreak.replace(closing, "\n")), " ");
}

void capitaliseGreeting(std::string& text) {
    static const core::Regex greeting =
        core::textPattern(R"(^(?:hoi|hé|hey|beste|geachte|dag|hallo)[ \t]+([a-z]))", kCi);
    // "Hoi team," and "Hallo allemaal," greet a group, not a person.
    static const core::Regex group = core::textPattern(
        R"(^(?:team|allemaal|allen|iedereen|collega|jullie|daar|all|everyone|there)\b)", kCi);
    // The group test starts at the name's first letter, so "hoi team," stays lower-case and "hoi
    // jan," becomes "hoi Jan,". Only ASCII a to z is changed.
    if (const auto m = greeting.search(text);
        m && !group.test(std::string_view(text).substr(m->position(1))))
        text[m->position(1)] = static_cast<char>(text[m->position(1)] - 'a' + 'A');
    // The text's first ASCII letter is always raised, which turns "hoi Jan," into "Hoi Jan,".
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

std::string spaceGreetingAndClosing(std::string_view text) {
    static const core::Regex greetingLine = core::textPattern(
        R"(^((?:hoi|hé|hey|hi|beste|geachte|dag|hallo)\b[^\n]{0,120},)\n(?!\n))", kCi);
    static const core::Regex closingLine = core::textPattern(
        std::string(R"(([^\n])\n((?:)") + std::string(kClosingPhrases) + R"(),?[ \t]*(?:\n|$)))",
        kCi);
    const std::string spaced = greetingLine.replace(text, "$1\n\n", false);
    // Group 1 is the character before the break, and m.str(1).size() skips it in bytes even when
    // it is multi-byte. A closing already after a blank line does not match, because the character
    // before its break is itself a newline.
    return closingLine.replace(spaced, [](const core::RegexMatch& m) {
        return std::string(m.str(1)) + "\n\n" + std::string(m.str(0).substr(m.str(1).size() + 1));
    });
}

std::string withoutTrailingBlanks(std::string_view text) {
    // Spaces and tabs before each line end are removed, and then the whole text is trimmed.
    static const core::Regex trailing = core::textPattern(R"([ \t]+(?=\n|$))");
    return trimmed(trailing.replace(text, ""));
}

} // namespace

std::string cleanFinishedText(std::string_view text) {
    if (core::trimmedText(text).empty())
        return std::string(text);
    const std::size_t quoteAt = quoteStart(text);
    const std::string_view above = text.substr(0, quoteAt);
    const std::string_view quote =
        quoteAt == std::string_view::npos ? std::string_view() : text.substr(quoteAt);
    // With only whitespace above the quote, nothing is cleaned.
    if (!quote.empty() && core::trimmedText(above).empty())
        return std::string(text);

    static const core::Regex closing = core::textPattern(
        std::string(R"((?m)^(?:)") + std::string(kClosingPhrases) + R"(),?[ \t]*\n)", kCi);
    const auto closingMatch = closing.search(above);
    // Without a closing line, the whole part above the quote is body and the closing block is
    // empty.
    const std::size_t closingAt = closingMatch ? closingMatch->position() : above.size();
    std::string body = cleanText(above.substr(0, closingAt)).text;
    body = breakAfterQuestions(removeBoldLines(body));
    const std::string closingBlock = tidyClosing(above.substr(closingAt));

    std::string result = body;
    // Keeps the closing block on its own line when the body does not end in a break.
    if (!result.empty() && !closingBlock.empty() && result.back() != '\n')
        result.push_back('\n');
    result += closingBlock;
    if (!quote.empty()) {
        const std::size_t end = result.find_last_not_of(" \t\n");
        // Trailing spaces and breaks are cut first, so exactly one blank line separates the mail
        // from the quote.
        result = (end == std::string::npos ? std::string() : result.substr(0, end + 1)) + "\n\n" +
                 std::string(quote);
    }
    capitaliseGreeting(result);
    return withoutTrailingBlanks(spaceGreetingAndClosing(result));
}

} // namespace parvel::assistant
