/*
 * Applies the Dutch writing rules to a text, changing only the parts judged Dutch. prepare removes
 * carriage returns, protects spans through ProtectedText and masks every sentence or line that is
 * not Dutch; the language is decided per sentence, falling back to its line, paragraph and whole
 * text. When nothing Dutch is left, the input comes back unchanged. Otherwise the masked text goes
 * through filler removal, Dutch corrections, punctuation spacing, sentence punctuation, capitals
 * and quote curling, and restore puts the protected spans back. cleanText handles a whole text and
 * counts changed words; cleanDictation handles a dictated fragment with commas only and keeps one
 * trailing space.
 */
#include "assistant/writing_rules.hpp"

#include "assistant/dutch_corrections.hpp"
#include "assistant/protected_spans.hpp"
#include "assistant/sentences.hpp"
#include "assistant/text_language.hpp"
#include "core/text_pattern.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace parvel::assistant {
namespace {

// The six ASCII white-space bytes; no byte of a multi-byte character counts as white space.
bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// True for an empty text too, since all_of holds on an empty range.
bool isBlankText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isWhiteSpace);
}

// Removed before protection, so every later step sees lines that end in "\n" only.
std::string withoutCarriageReturns(std::string_view text) {
    std::string out(text);
    std::erase(out, '\r');
    return out;
}

// -- the language of every sentence ---------------------------------------------------------------

struct Span {
    // Byte offsets into the masked text, with an exclusive end.
    std::size_t begin;
    std::size_t end;
    LanguageEvidence evidence;
};

struct LineSentences {
    Span line;
    std::vector<Span> sentences;
};

// Splits each line into sentences at ".", "!" or "?" followed by a space or the line end; the mark
// stays with its sentence and the space opens the next. The loop runs while `at <= size`, so a
// text ending in "\n" gets a last empty line and an empty text gets one empty line. Every line
// gets at least one span: "Ja. Nee." gives "Ja.", " Nee." and an empty span at the end.
std::vector<LineSentences> sentencesByLine(std::string_view text) {
    std::vector<LineSentences> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        LineSentences line{{at, end, {}}, {}};
        std::size_t start = at;
        for (std::size_t i = at; i <= end; ++i) {
            const bool stop = i == end || ((text[i] == '.' || text[i] == '!' || text[i] == '?') &&
                                           (i + 1 == end || text[i + 1] == ' '));
            if (!stop)
                continue;
            const std::size_t stopAt = i == end ? end : i + 1;
            Span sentence{start, stopAt, languageEvidence(text.substr(start, stopAt - start))};
            // A line's evidence is the sum of its sentences' evidence.
            line.line.evidence += sentence.evidence;
            line.sentences.push_back(sentence);
            start = stopAt;
        }
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// A sentence without telling words takes the verdict of its line, then its paragraph, then the
// whole text; a text with none at all is Dutch, the language the rules are written for.
TextLanguage decide(std::initializer_list<TextLanguage> verdicts) {
    for (const auto v : verdicts)
        if (v != TextLanguage::Undecided)
            return v;
    return TextLanguage::Dutch;
}

struct Masking {
    std::size_t begin;
    std::size_t end;
};

// Masks every sentence (or whole line) that is not Dutch. False when nothing Dutch is left.
bool maskForeignText(ProtectedText& spans) {
    const std::string& text = spans.masked();
    const auto lines = sentencesByLine(text);
    LanguageEvidence whole;
    for (const auto& l : lines)
        whole += l.line.evidence;
    std::vector<Masking> masks;
    bool anyDutch = false;
    std::size_t paragraphStart = 0;
    while (paragraphStart < lines.size()) {
        std::size_t paragraphEnd = paragraphStart;
        LanguageEvidence paragraph;
        // A paragraph is a run of lines that hold something other than spaces and tabs; in a blank
        // line the first such byte is its "\n" or there is none, never one before its end.
        while (paragraphEnd < lines.size() &&
               text.find_first_not_of(" \t", lines[paragraphEnd].line.begin) <
                   lines[paragraphEnd].line.end) {
            paragraph += lines[paragraphEnd].line.evidence;
            ++paragraphEnd;
        }
        for (std::size_t i = paragraphStart; i < paragraphEnd; ++i) {
            const auto& line = lines[i];
            std::vector<Masking> foreign;
            for (const auto& s : line.sentences) {
                const TextLanguage language =
                    decide({s.evidence.verdict(), line.line.evidence.verdict(), paragraph.verdict(),
                            whole.verdict()});
                if (language == TextLanguage::Dutch)
                    anyDutch = true;
                else
                    foreign.push_back({s.begin, s.end});
            }
            // When every sentence of a line is foreign, the whole line is masked, spaces between
            // sentences included; otherwise only the foreign sentences are.
            if (!foreign.empty() && foreign.size() == line.sentences.size())
                masks.push_back({line.line.begin, line.line.end});
            else
                masks.insert(masks.end(), foreign.begin(), foreign.end());
        }
        // Moves on by at least one line, so a blank line, which forms no paragraph, is stepped
        // over.
        paragraphStart = std::max(paragraphEnd, paragraphStart + 1);
    }
    std::vector<ProtectedText::Range> ranges;
    for (const auto& mask : masks) {
        std::size_t begin = mask.begin;
        std::size_t end = mask.end;
        // Blanks at both ends of a mask stay unmasked, and a mask of nothing but blanks is
        // dropped.
        while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
            ++begin;
        while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
            --end;
        if (end > begin)
            ranges.push_back({begin, end});
    }
    // Nothing is protected when no sentence is Dutch; the caller then returns the original text.
    if (anyDutch)
        spans.protectRanges(ranges, ProtectedKind::ForeignText);
    return anyDutch;
}

// -- the shared steps -----------------------------------------------------------------------------

// Leading and trailing white space goes, or becomes one line break when it held one.
std::string trimEnds(std::string_view text) {
    // Carriage returns are not in the set because prepare has already removed them. For example,
    // "\n  Hoi  \n\n" gives "\nHoi\n", and an all-white text gives an empty string.
    const std::size_t first = text.find_first_not_of(" \t\n\f\v");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\n\f\v");
    const std::string_view lead = text.substr(0, first);
    const std::string_view trail = text.substr(last + 1);
    std::string out;
    if (lead.find('\n') != std::string_view::npos)
        out.push_back('\n');
    out.append(text.substr(first, last + 1 - first));
    if (trail.find('\n') != std::string_view::npos)
        out.push_back('\n');
    return out;
}

struct Prepared {
    ProtectedText spans;
    bool dutch = false;
};

Prepared prepare(std::string_view text) {
    // Masking runs on the protected text, so its offsets are offsets into masked().
    Prepared p{ProtectedText::protect(withoutCarriageReturns(text)), false};
    p.dutch = maskForeignText(p.spans);
    return p;
}

// Filler removal comes first, then the Dutch corrections, then spacing, so the spacing pass sees
// the text as the first two steps leave it.
std::string correctedAndSpaced(const std::string& masked) {
    return spacePunctuation(applyDutchCorrections(removeFillers(masked)));
}

} // namespace

namespace {

bool isMark(char c) {
    return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Which spacing steps can change the text at all: most texts need none of them, and a step
// that cannot match is not worth a pass of its pattern.
struct SpacingNeeds {
    bool blankBeforeMark = false, markBeforeLetter = false, blankRun = false,
         blankBeforeBreak = false, breakRun = false;
};

// Scans each pair of adjacent bytes once; each flag is true whenever its pattern could match, so a
// false flag skips a step that could not change the text.
SpacingNeeds spacingNeeds(std::string_view text) {
    SpacingNeeds needs;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        const char next = text[i + 1];
        needs.blankBeforeMark |= isBlank(c) && isMark(next);
        // The pattern decides on letters beyond ASCII; any byte of one is enough here.
        needs.markBeforeLetter |= isMark(c) && (std::isalpha(static_cast<unsigned char>(next)) ||
                                                static_cast<unsigned char>(next) >= 0xC3);
        needs.blankRun |= isBlank(c) && isBlank(next);
        needs.blankBeforeBreak |= isBlank(c) && next == '\n';
        needs.breakRun |= c == '\n' && next == '\n';
    }
    return needs;
}

} // namespace

// The steps run in this order. Blanks before a mark go, and a mark directly followed by a letter
// gets a space, so "ja ,dat" becomes "ja,dat" and then "ja, dat". Runs of blanks after text shrink
// to one, blanks before a line break go, and three or more breaks become one blank line. Digits
// after a mark are untouched, so "3.5" stays.
std::string spacePunctuation(std::string_view text) {
    static const std::array<std::pair<core::Regex, std::string_view>, 5> steps = {{
        // Line breaks before a mark stay: they are layout, not a stray space.
        {core::textPattern(R"([ \t]+(?=[.,!?;:]))"), ""},
        {core::textPattern(R"(([.,!?;:])(?=[A-Za-zÀ-ÿ]))"), "$1 "},
        // Indentation at the start of a line is layout and stays.
        {core::textPattern(R"((?<=[^\s])[ \t]{2,})"), " "},
        {core::textPattern(R"([ \t]+(?=\n))"), ""},
        {core::textPattern(R"(\n{3,})"), "\n\n"},
    }};
    const SpacingNeeds needs = spacingNeeds(text);
    // The flags come from the input before any step runs, and each step runs only when its flag is
    // set.
    const std::array<bool, 5> run = {needs.blankBeforeMark, needs.markBeforeLetter,
                                     needs.blankRun || needs.blankBeforeMark,
                                     needs.blankBeforeBreak, needs.breakRun};
    std::string out(text);
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (run[i])
            out = steps[i].first.replace(out, steps[i].second);
    return out;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Double quotes are curled as quotation marks. A single quote is curled only as one too: an
// apostrophe ("foto's", "zo'n", "'s avonds") is part of how the word is spelt and stays as typed.
std::string curlQuotes(std::string_view text) {
    // Reserves a little extra room because each curled quote takes three bytes in UTF-8 instead of
    // one.
    std::string out;
    out.reserve(text.size() + 16);
    bool singleOpen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An open single quote does not carry over to the next line.
        if (c == '\n')
            singleOpen = false;
        if (c != '"' && c != '\'') {
            out.push_back(c);
            continue;
        }
        // A quote at the start of the text, or after a space, tab, line break or "(", opens; a
        // double quote anywhere else closes.
        const bool opening = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' ||
                             text[i - 1] == '\t' || text[i - 1] == '(';
        if (c == '"') {
            out += opening ? "\u201C" : "\u201D";
            continue;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : ' ';
        const char after = i + 2 < text.size() ? text[i + 2] : ' ';
        // Marks an elision such as "'s avonds", "'t" or "'24": a quote followed by one of s, t, n,
        // k, m or r and then no letter, or a quote followed by a digit. An elision is never curled
        // as an opening mark.
        const bool elision = (std::string_view("stnkmr").find(next) != std::string_view::npos &&
                              !isAsciiLetter(after)) ||
                             (next >= '0' && next <= '9');
        // A single quote curls to ‘ only where it opens and is no elision, and to ’ only while one
        // is open and no ASCII letter follows, so "zo'n" and "foto's" keep their straight
        // apostrophe; "'hoi' zei ze" gives ‘hoi’ zei ze.
        if (opening && !elision && next != ' ') {
            out += "\u2018";
            singleOpen = true;
        } else if (singleOpen && !isAsciiLetter(next)) {
            out += "\u2019";
            singleOpen = false;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// The words of a text one by one, without collecting them.
class WordCursor {
public:
    explicit WordCursor(std::string_view text) : text_(text) {}
    // Skips white space, then returns the next run of non-white bytes, or false once only white
    // space is left; the view points into the text given to the constructor.
    bool next(std::string_view& word) {
        while (at_ < text_.size() && isWhiteSpace(text_[at_]))
            ++at_;
        if (at_ == text_.size())
            return false;
        std::size_t end = at_;
        while (end < text_.size() && !isWhiteSpace(text_[end]))
            ++end;
        word = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

// For example, "ik ga nu" against "Ik ga nu." gives 2, and "ja" against "ja hoor" gives 1.
int changedWordCount(std::string_view before, std::string_view after) {
    // Words compared place by place; the longer text's extra words count as changed.
    WordCursor a(before);
    WordCursor b(after);
    std::string_view wa;
    std::string_view wb;
    int changed = 0;
    while (true) {
        const bool hasA = a.next(wa);
        const bool hasB = b.next(wb);
        if (!hasA && !hasB)
            return changed;
        if (!hasA || !hasB || wa != wb)
            ++changed;
    }
}

CleanedText cleanText(std::string_view text) {
    // Blank input, empty input included, comes back as is with no changes counted.
    if (isBlankText(text))
        return {std::string(text), 0};
    Prepared p = prepare(text);
    // When nothing is Dutch, the original text comes back untouched with 0 changes.
    if (!p.dutch)
        return {std::string(text), 0};
    std::string masked = correctedAndSpaced(p.spans.masked());
    // Commas and end marks go onto the whole text, followed by capitals, curled quotes and trimmed
    // ends.
    masked = punctuateSentences(masked, p.spans, SentenceSteps::CommasAndEndMarks);
    // Capitals also turn an opening "ik" into "Ik".
    masked = capitaliseSentences(masked);
    masked = trimEnds(curlQuotes(masked));
    // Protected spans, foreign sentences included, are put back before counting, so the count
    // compares the input with the final text.
    std::string result = p.spans.restore(masked);
    // Compares against the original input, whose carriage returns are white space to WordCursor
    // and so change no count.
    const int changed = changedWordCount(text, result);
    return {std::move(result), changed};
}

std::string cleanDictation(std::string_view fragment) {
    // There is no blank check here, so blank input goes through the same steps as any other.
    Prepared p = prepare(fragment);
    if (!p.dutch)
        return std::string(fragment);
    std::string masked = correctedAndSpaced(p.spans.masked());
    // CommasOnly: a fragment gets no end marks.
    masked = punctuateSentences(masked, p.spans, SentenceSteps::CommasOnly);
    masked = curlQuotes(capitaliseSentences(masked));
    // One trailing space of the fragment is remembered before trimming and added back after
    // restore; leading spaces and line breaks are not kept.
    const bool trailingSpace = !masked.empty() && masked.back() == ' ';
    const std::size_t first = masked.find_first_not_of(" \t\n");
    // When nothing but blanks and line breaks is left, the result is one space if the text ended
    // in one, else empty.
    if (first == std::string::npos)
        return trailingSpace ? " " : "";
    const std::size_t last = masked.find_last_not_of(" \t\n");
    std::string result = p.spans.restore(masked.substr(first, last + 1 - first));
    if (trailingSpace)
        result.push_back(' ');
    return result;
}

} // namespace parvel::assistant
