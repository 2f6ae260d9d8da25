/*
 * Adds missing punctuation and capitals to mail text masked by ProtectedText, whose four-byte
 * placeholders it recognises but never edits inside. linesOf splits the text into classified
 * lines; only sentence lines are punctuated, and hard-wrapped lines that continue a sentence are
 * grouped with it. punctuateSentences cuts each group into sentences and collects comma and
 * end-mark insertions as Edit records. These hold byte positions in the unchanged input and are
 * applied in one pass at the end. capitaliseSentences separately raises the first letter of each
 * line that starts a sentence and of each word after a sentence mark.
 */
#include "assistant/sentences.hpp"

#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"

#include <glib.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace parvel::assistant {
namespace {

using core::RegexFlag;

// -- lines ----------------------------------------------------------------------------------------

enum class LineKind { Blank, Protected, Greeting, Closing, ListItem, Name, Sentence };

// Offsets index the whole text, so edits made at a Line's positions apply directly to the full
// text.
struct Line {
    std::size_t begin = 0; // of the text without leading and trailing blanks
    std::size_t end = 0;
    LineKind kind = LineKind::Blank;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool isSpace(char c) {
    return isBlank(c) || c == '\n';
}
bool isAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isAsciiLetterOrDigit(char c) {
    return isAsciiLower(c) || isAsciiUpper(c) || (c >= '0' && c <= '9');
}

// à-ÿ as UTF-8: C3 A0 … C3 BF, without ÷ (C3 B7).
bool isLatinLowerAt(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return false;
    if (isAsciiLower(text[at]))
        return true;
    // Any other lead byte, or a C3 as the last byte, is not taken as a Latin lower-case letter; ß
    // (C3 9F) falls outside the range too.
    if (static_cast<unsigned char>(text[at]) != 0xC3 || at + 1 >= text.size())
        return false;
    const auto next = static_cast<unsigned char>(text[at + 1]);
    return next >= 0xA0 && next <= 0xBF && next != 0xB7;
}

// Splits on spaces, tabs, carriage returns and line breaks and keeps punctuation inside words, so
// "bellen?" stays one word; the views point into text.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The letters of a word, lower-cased ASCII ("Kun," → "kun").
std::string lettersOf(std::string_view word) {
    // Digits and ASCII punctuation are dropped while bytes above 0x7F are kept unchanged, so
    // "dus." gives "dus" and "É" is not lower-cased.
    std::string out;
    for (const char c : word)
        if (isAsciiLower(c) || isAsciiUpper(c) || static_cast<unsigned char>(c) >= 0x80)
            out.push_back(isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// One to four words, the first starting with an ASCII capital and each later one capitalised or a
// listed particle: "Afdeling Zuid" qualifies, "Afdeling belt" and any five-word line do not.
bool isNameLine(std::string_view line) {
    // Most lines are sentences: settled by their first letter or their fifth word, without
    // collecting the words of the line.
    std::size_t words = 0;
    for (std::size_t at = 0; at < line.size();) {
        while (at < line.size() && isSpace(line[at]))
            ++at;
        std::size_t end = at;
        while (end < line.size() && !isSpace(line[end]))
            ++end;
        if (end == at)
            break;
        const std::string_view w = line.substr(at, end - at);
        // The count is raised before the word is looked at, so a fifth word ends the scan; a line
        // with no word returns false.
        if (++words > 4 || (words == 1 && !isAsciiUpper(w.front())))
            return false;
        if (!isAsciiUpper(w.front()) &&
            !isOneOf(w, {"van", "de", "der", "den", "het", "ter", "ten", "te", "in", "op", "von",
                         "da", "le", "la", "du", "'t"}))
            return false;
        at = end;
    }
    return words > 0;
}

// Whether a line's first byte lets one of the line patterns below match at all: each begins
// with a fixed set of ASCII letters or marks (caseless, but no character outside ASCII folds to
// those letters), so most sentences are settled without running the patterns.
bool mayStartWith(std::string_view line, std::string_view asciiStarts) {
    // A first byte above 0x7F is let through unchecked, so the pattern itself decides those lines.
    const auto c = static_cast<unsigned char>(line.front());
    if (c >= 0x80)
        return true;
    const char lower =
        c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    return asciiStarts.find(lower) != std::string_view::npos;
}

// Lets through every first byte a marker can have: a sign above 0x7F such as "•", one of "-*+>", a
// digit for "1." or a lower-case letter for "a)"; the pattern is case-sensitive, so upper case
// never matches.
bool mayBeListItem(std::string_view line) {
    const char c = line.front();
    return static_cast<unsigned char>(c) >= 0x80 ||
           std::string_view("-*+>").find(c) != std::string_view::npos || (c >= '0' && c <= '9') ||
           isAsciiLower(c);
}

// Kinds are tried in order and the first match wins, so the one-word line "Groeten" is a closing
// rather than a name; each cheap first-byte test runs before its pattern.
LineKind kindOf(std::string_view line) {
    static const core::Regex greeting = core::textPattern(
        R"(^(?:hoi|hé|hey|hi|hallo|beste|geachte|dag|lieve|goedemorgen|goedemiddag|goedenavond|hee|dear|hello)\b[^.?!,]{0,60},?$)",
        RegexFlag::CaseInsensitive);
    static const core::Regex closing = core::textPattern(
        R"(^(?:met (?:een )?(?:vriendelijke|hartelijke) groet(?:en)?|(?:vriendelijke|hartelijke) groet(?:en)?|groet(?:en|jes)?|gr|grtjs|mvg|liefs|doei|cheers|kind regards|best regards|warm regards|regards|best|tot (?:snel|later|morgen|dan|ziens|straks)|fijne (?:dag|avond|week|weekend|middag)(?: nog)?|alvast bedankt|bedankt|dank je wel|dankjewel|dank u wel|thanks)[ \t]*[,!.]?(?:[ \t]+\p{Lu}[\p{L}-]*)?$)",
        RegexFlag::CaseInsensitive);
    static const core::Regex listItem =
        core::textPattern(R"(^(?:[-*•–+>]|\d{1,2}[.)]|[a-z][.)])\s)");
    if (line.empty())
        return LineKind::Blank;
    // A quoted reply line or a line in another language, masked whole.
    std::size_t at = 0;
    // Steps over whole placeholders, four bytes at a time, and single blanks; reaching the end
    // means the line holds nothing but masked spans.
    while (at < line.size() && (placeholderLength(line, at) == 4 || isBlank(line[at])))
        at += placeholderLength(line, at) == 4 ? 4 : 1;
    if (at == line.size())
        return LineKind::Protected;
    if (mayBeListItem(line) && listItem.test(line))
        return LineKind::ListItem;
    // "Hoi ik heb het bestand nog niet gekregen" fits the greeting pattern but, with eight words,
    // stays a sentence.
    if (mayStartWith(line, "hbgdl") && greeting.test(line) && wordsOf(line).size() <= 5)
        return LineKind::Greeting;
    if (mayStartWith(line, "mvhgldckbwrtfa") && closing.test(line))
        return LineKind::Closing;
    if (isNameLine(line))
        return LineKind::Name;
    return LineKind::Sentence;
}

// One Line per piece between breaks, so empty text gives one Blank line and a final break adds a
// trailing Blank line.
std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        Line line{at, end, LineKind::Blank};
        while (line.begin < line.end && isBlank(text[line.begin]))
            ++line.begin;
        while (line.end > line.begin && isBlank(text[line.end - 1]))
            --line.end;
        line.kind = kindOf(text.substr(line.begin, line.end - line.begin));
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

bool endsWithMark(std::string_view line) {
    return !line.empty() &&
           (std::string_view(".!?:;,").find(line.back()) != std::string_view::npos ||
            line.ends_with("\u2026"));
}

// A hard-wrapped line that carries on the sentence of the line before it.
bool continuesPrevious(std::string_view text, const Line& previous, const Line& line) {
    // Both lines must be sentences, the first ending without a mark or with a comma and the next
    // starting lower-case: "Ik kom morgen" then "langs om tien" join, "Ik kom morgen." then
    // "langs" do not.
    if (previous.kind != LineKind::Sentence || line.kind != LineKind::Sentence)
        return false;
    const std::string_view before = text.substr(previous.begin, previous.end - previous.begin);
    return !endsWithMark(before) || before.back() == ',' ? isLatinLowerAt(text, line.begin) : false;
}

// -- edits ----------------------------------------------------------------------------------------

struct Edit {
    // Replaces erase bytes at position in the original text by insert; an erase of 0 is a plain
    // insertion.
    std::size_t position;
    std::size_t erase;
    std::string insert;
};

// Sorts by position and copies the untouched input between edits, so no insertion shifts a later
// position: for "ziek  maar" the edit {4, 2, ", "} gives "ziek, maar". An edit starting inside the
// range erased before it is dropped.
std::string applyEdits(std::string_view text, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.position < b.position; });
    std::string out;
    out.reserve(text.size() + edits.size() * 2);
    std::size_t copied = 0;
    for (const auto& e : edits) {
        if (e.position < copied)
            continue;
        out.append(text.substr(copied, e.position - copied));
        out += e.insert;
        copied = e.position + e.erase;
    }
    out.append(text.substr(copied));
    return out;
}

// -- commas ---------------------------------------------------------------------------------------

struct Word {
    std::size_t begin;
    std::size_t end;
};

std::vector<Word> wordPositions(std::string_view text, std::size_t begin, std::size_t end) {
    std::vector<Word> words;
    std::size_t at = begin;
    while (at < end) {
        while (at < end && isSpace(text[at]))
            ++at;
        std::size_t stop = at;
        while (stop < end && !isSpace(text[stop]))
            ++stop;
        if (stop > at)
            words.push_back({at, stop});
        at = stop;
    }
    return words;
}

const std::initializer_list<std::string_view> kSubjects = {
    "ik",  "je",  "jij", "u",   "we", "wij", "ze",     "zij",
    "hij", "het", "dat", "dit", "er", "men", "jullie", "die"};

// Only "maar", "want" and "dus" joining two clauses take a comma as a rule; before "omdat",
// "zodat", "terwijl" and the other subordinating words a comma is optional, so none is added.
bool takesComma(std::string_view conjunction, const std::string& before, const std::string& after) {
    // No comma right after another conjunction, as in "en maar".
    if (isOneOf(before, {"en", "of", "maar", "want", "dus"}))
        return false;
    if (conjunction == "maar") {
        // "laat maar", "het is maar een idee", "kom maar langs": the adverb, not the conjunction.
        return !isOneOf(before,
                        {"laat",  "kom",     "doe",    "zeg",  "ga",  "geef", "stuur",  "kijk",
                         "wacht", "probeer", "zie",    "neem", "bel", "mail", "vraag",  "lees",
                         "pak",   "zet",     "hou",    "houd", "is",  "was",  "zijn",   "waren",
                         "ben",   "bent",    "het",    "dat",  "dit", "er",   "je",     "jij",
                         "u",     "we",      "ze",     "hij",  "zij", "ik",   "me",     "mij",
                         "eens",  "even",    "gewoon", "wel",  "als", "had",  "hadden", "zou",
                         "kan",   "kun",     "moet",   "mag",  "wil", "nou",  "dan",    "heb",
                         "hebt",  "heeft",   "weet",   "zo",   "goed"}) &&
               !isOneOf(after,
                        {"een",    "even", "eens", "af",   "raak",  "weer",  "zo",   "wat",
                         "twee",   "drie", "vier", "vijf", "half",  "net",   "kort", "weinig",
                         "enkele", "mee",  "door", "toe",  "langs", "liefst"});
    }
    if (conjunction == "dus") {
        // "het is dus goed" uses the adverb; "ik ben ziek dus ik kom niet" the conjunction.
        return isOneOf(after, kSubjects) &&
               !isOneOf(before, {"is",     "was",   "ben",    "bent",   "zijn", "waren",  "heb",
                                 "hebt",   "heeft", "hebben", "had",    "kan",  "kun",    "kunt",
                                 "kunnen", "wil",   "wilt",   "willen", "moet", "moeten", "mag",
                                 "zal",    "zou",   "gaat",   "ga",     "kom",  "komt",   "wordt",
                                 "word",   "doe",   "doet",   "weet",   "denk", "vind"});
    }
    return conjunction == "want";
}

// The last byte must be an ASCII letter or digit or any byte above 0x7F, which covers accented
// letters and the end of a placeholder. A word ending in ",", "." or ")" gets no comma, so "ziek,
// maar" gets no second one.
bool endsLikeAWord(std::string_view word) {
    const char last = word.back();
    return isAsciiLetterOrDigit(last) || static_cast<unsigned char>(last) >= 0x80;
}

// Starts at the second word, so no comma goes before a sentence's first word; a conjunction that
// is the last word sees an empty next word.
void addCommas(std::string_view text, const std::vector<Word>& words, std::vector<Edit>& edits) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = text.substr(words[i].begin, words[i].end - words[i].begin);
        const std::string conjunction = lettersOf(word);
        // The letters must make up the whole word: "maar" and "Maar" qualify, "maar," and "dus:"
        // do not.
        if (word.size() != conjunction.size() || !isOneOf(conjunction, {"maar", "want", "dus"}))
            continue;
        const std::string_view previous =
            text.substr(words[i - 1].begin, words[i - 1].end - words[i - 1].begin);
        if (!endsLikeAWord(previous))
            continue;
        const std::string after =
            i + 1 < words.size()
                ? lettersOf(text.substr(words[i + 1].begin, words[i + 1].end - words[i + 1].begin))
                : std::string();
        if (!takesComma(conjunction, lettersOf(previous), after))
            continue;
        const std::size_t gap = words[i - 1].end;
        const std::string_view between = text.substr(gap, words[i].begin - gap);
        // Across a hard wrap the comma goes right after the earlier word and the break stays; on
        // one line the gap is replaced, so "ziek dus ik" becomes "ziek, dus ik".
        if (between.find('\n') != std::string_view::npos)
            edits.push_back({gap, 0, ","});
        else
            edits.push_back({gap, between.size(), ", "});
    }
}

// -- end marks ------------------------------------------------------------------------------------

enum class EndMark { None, Period, Question, Exclamation };

// Verb-first questions need a subject after the verb: "Heb je het gestuurd" asks, "Heb het
// gestuurd" tells (the "ik" left out, as mail often does).
bool verbFirstQuestion(const std::string& verb, const std::string& next, bool nextIsCapital) {
    static const std::initializer_list<std::string_view> persons = {
        "ik", "je", "jij", "u", "jullie", "we", "wij", "ze", "zij", "hij", "men"};
    if (isOneOf(next, persons))
        return true;
    // Without a person next, only these verbs ask, and only before a capital or a listed
    // determiner: "Is het klaar" asks, "Heb het gestuurd" does not, as "heb" is not listed.
    const bool asksAboutAThing =
        isOneOf(verb, {"is",     "zijn",   "was",    "waren",  "kan",    "kun",    "kunt",
                       "kunnen", "mag",    "mogen",  "moet",   "moeten", "zou",    "zouden",
                       "zal",    "zullen", "heeft",  "hebben", "klopt",  "klopte", "past",
                       "paste",  "lukt",   "lukte",  "werkt",  "werkte", "valt",   "gaat",
                       "doet",   "wilt",   "willen", "hebt",   "bent"});
    return asksAboutAThing &&
           (nextIsCapital ||
            isOneOf(next, {"het", "dat", "dit", "er", "die", "de", "een", "iemand", "iedereen",
                           "alles", "deze", "jouw", "uw", "mijn", "zijn", "haar", "onze", "hun"}));
}

// Decides from the first two words only, as lettersOf gives them: a question word asks unless a
// subject or determiner follows, and a listed verb asks when verbFirstQuestion accepts the next
// word.
bool startsQuestion(const std::vector<std::string_view>& words) {
    static const std::initializer_list<std::string_view> questionWords = {
        "wat", "wie", "waar", "wanneer", "waarom", "hoe", "welke", "welk"};
    static const std::initializer_list<std::string_view> verbs = {
        "kun",    "kan",  "kunt",  "kunnen", "wil",    "wilt",  "willen", "ben",   "bent",   "is",
        "zijn",   "was",  "waren", "heb",    "hebt",   "heeft", "hebben", "mag",   "mogen",  "moet",
        "moeten", "doe",  "doet",  "doen",   "weet",   "zou",   "zouden", "klopt", "klopte", "past",
        "paste",  "lukt", "lukte", "werkt",  "werkte", "valt",  "gaat",   "denk",  "denkt",  "vind",
        "vindt",  "zeg",  "zegt",  "snap",   "zal",    "zullen"};
    const std::string first = lettersOf(words[0]);
    const std::string second = words.size() > 1 ? lettersOf(words[1]) : std::string();
    if (isOneOf(first, questionWords))
        // "Wat ik bedoel is …" and "Wanneer je klaar bent, …" state something.
        return !isOneOf(second,
                        {"ik", "je",  "jij",    "u",  "we",  "wij", "ze",  "zij", "hij",  "het",
                         "er", "men", "jullie", "de", "een", "dat", "dit", "die", "deze", "dan"});
    // The capital test reads the original second word, because its letters are already
    // lower-cased.
    return isOneOf(first, verbs) &&
           verbFirstQuestion(first, second, words.size() > 1 && isAsciiUpper(words[1].front()));
}

// The question patterns hold only at the start of a sentence: "ik kan je om 10 uur bellen"
// states, "kan je om 10 uur bellen" asks.
bool matchesQuestionPattern(std::string_view sentence) {
    // "Maar kun je morgen bellen" and "Klopt dat" match; the anchor and the single optional lead
    // word keep "ik kan je bellen" out.
    static const core::Regex pattern = core::textPattern(
        R"(^(?:(?:en|maar|dus|oh|hé|trouwens|verder|ook|nog)[, ]+)?(?:(zou|kun|kan|wil|mag|moet)\s+(je|jij|u|jullie|we|wij)\s+(?:misschien\s+)?[a-zà-ÿ]+|(klopt|past|werkt|lukt)\s+(dat|het|dit)\b|of\s+(je|jij|u|jullie|we|wij)\s+))",
        RegexFlag::CaseInsensitive);
    return pattern.test(sentence);
}

// Matches whole leading words: the phrase must end the text or be followed by a byte that is no
// ASCII letter or digit, so "Top, dank" matches "top" and "Topper" does not.
bool startsWithPhrase(std::string_view sentence, std::initializer_list<std::string_view> phrases) {
    const std::string lowered = core::lowerCasedText(sentence);
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) {
        return lowered.starts_with(p) &&
               (lowered.size() == p.size() || !isAsciiLetterOrDigit(lowered[p.size()]));
    });
}

// The tests run in order and the first hit decides; with none the sentence gets a period, so "Ik
// kom morgen langs" ends in ".".
EndMark endMarkFor(std::string_view sentence) {
    const auto words = wordsOf(sentence);
    // A one-word sentence such as "Oké", one ending in a mark and one holding any "?" are left as
    // they are.
    if (words.size() < 2 || endsWithMark(sentence) || sentence.find('?') != std::string_view::npos)
        return EndMark::None;
    // "Wat een dag" exclaims even though "wat" opens questions.
    if (startsWithPhrase(sentence, {"wat een", "goed gedaan", "gelukkig nieuwjaar"}))
        return EndMark::Exclamation;
    if (startsQuestion(words) || matchesQuestionPattern(sentence))
        return EndMark::Question;
    if (startsWithPhrase(sentence, {"top", "super", "gefeliciteerd", "gefeli", "wauw",
                                    "fantastisch", "geweldig", "mooi", "prachtig", "heerlijk"}))
        return EndMark::Exclamation;
    return EndMark::Period;
}

// A mark goes after a letter, a digit or a masked number; never after an address, a code
// span, an emoticon or a closing bracket or quote, where it would read as part of them.
bool acceptsEndMark(std::string_view text, std::size_t end, const ProtectedText& spans) {
    if (end == 0)
        return false;
    // A placeholder ending exactly here takes a mark only when it masks a number; a sentence
    // ending in a masked address or code span gets none.
    if (end >= 4 && placeholderLength(text, end - 4) == 4) {
        ProtectedKind kind{};
        return spans.placeholderAt(text, end - 4, &kind) && kind == ProtectedKind::Number;
    }
    const char last = text[end - 1];
    if (isAsciiLetterOrDigit(last))
        return true;
    // The last byte of a multi-byte letter (é, ü); emoji and symbols are three or four bytes.
    const std::size_t lead = text.substr(0, end).find_last_not_of(
        std::string_view("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                         "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"
                         "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"
                         "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF",
                         64));
    // Steps back over continuation bytes to the lead byte of the last character; an ASCII byte
    // there, such as ")" or a quote, is not a letter and refuses the mark.
    if (lead == std::string_view::npos || static_cast<unsigned char>(text[lead]) < 0xC0)
        return false;
    const gunichar c =
        g_utf8_get_char_validated(text.data() + lead, static_cast<gssize>(end - lead));
    // glib returns (gunichar)-1 for an invalid and -2 for an incomplete sequence; otherwise only a
    // letter or digit accepts, as the "é" ending "café" does.
    return c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && g_unichar_isalnum(c);
}

std::string_view markText(EndMark mark) {
    switch (mark) {
    case EndMark::Period:
        return ".";
    case EndMark::Question:
        return "?";
    case EndMark::Exclamation:
        return "!";
    case EndMark::None:
        break;
    }
    return {};
}

// Sentences end at ".", "!", "?" or "…" before white space or the end of the line group.
void punctuateGroup(std::string_view text, std::size_t begin, std::size_t end,
                    const ProtectedText& spans, SentenceSteps steps, bool endMarks,
                    std::vector<Edit>& edits) {
    // start is shared with finish, which trims it forward; the loop calls finish at each sentence
    // end and once more for the rest of the group.
    std::size_t start = begin;
    const auto finish = [&](std::size_t stop) {
        while (start < stop && isSpace(text[start]))
            ++start;
        std::size_t last = stop;
        while (last > start && isSpace(text[last - 1]))
            --last;
        if (last <= start)
            return;
        addCommas(text, wordPositions(text, start, last), edits);
        // Commas go into every sentence. An end mark goes in only for CommasAndEndMarks outside a
        // list heading, placed at the trimmed end.
        if (steps == SentenceSteps::CommasAndEndMarks && endMarks) {
            const EndMark mark = endMarkFor(text.substr(start, last - start));
            if (mark != EndMark::None && acceptsEndMark(text, last, spans))
                edits.push_back({last, 0, std::string(markText(mark))});
        }
    };
    // A mark splits only before white space or the group's end, so "3.5" does not; "Ik kom. kan je
    // bellen" keeps its "." and the rest gets "?".
    for (std::size_t at = begin; at < end; ++at) {
        const bool ellipsis = text.substr(at, 3) == "\u2026";
        if (text[at] != '.' && text[at] != '!' && text[at] != '?' && !ellipsis)
            continue;
        const std::size_t after = at + (ellipsis ? 3 : 1);
        if (after < end && !isSpace(text[after]))
            continue;
        finish(after);
        start = after;
    }
    finish(end);
}

} // namespace

// Only sentence lines start a group, which runs on while the next line continues it, so a wrapped
// sentence is cut and marked as one; i then jumps past the group.
std::string punctuateSentences(std::string_view text, const ProtectedText& spans,
                               SentenceSteps steps) {
    const auto lines = linesOf(text);
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Sentence)
            continue;
        std::size_t last = i;
        while (last + 1 < lines.size() && continuesPrevious(text, lines[last], lines[last + 1]))
            ++last;
        // A single line right above a list is its heading.
        const bool heading =
            last == i && i + 1 < lines.size() && lines[i + 1].kind == LineKind::ListItem;
        punctuateGroup(text, lines[i].begin, lines[last].end, spans, steps, !heading, edits);
        i = last;
    }
    return applyEdits(text, std::move(edits));
}

// Changes bytes in place on a copy, so every offset from linesOf stays valid while letters are
// raised at line starts and after ".", "!", "?" or "…" followed by blanks.
std::string capitaliseSentences(std::string_view text) {
    const auto lines = linesOf(text);
    std::string out(text);
    const auto capitalise = [&](std::size_t at) {
        if (at >= out.size())
            return;
        if (isAsciiLower(out[at])) {
            out[at] = static_cast<char>(out[at] - 'a' + 'A');
        } else if (isLatinLowerAt(out, at) && out[at + 1] != '\xBF') {
            out[at + 1] = static_cast<char>(out[at + 1] - 0x20); // é → É within C3 xx
        }
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Blank)
            continue;
        // Only a wrapped sentence line keeps its lower-case start; other kinds are raised when
        // their first byte is a letter, so "- item" stays as it is.
        const bool runsOn = i > 0 && continuesPrevious(text, lines[i - 1], line);
        if (!runsOn)
            capitalise(line.begin);
        for (std::size_t at = line.begin; at < line.end; ++at) {
            const bool ellipsis = text.substr(at, 3) == "\u2026";
            if (text[at] != '.' && text[at] != '!' && text[at] != '?' && !ellipsis)
                continue;
            std::size_t next = at + (ellipsis ? 3 : 1);
            if (next >= line.end || !isBlank(text[next]))
                continue;
            while (next < line.end && isBlank(text[next]))
                ++next;
            capitalise(next);
        }
    }
    return out;
}

} // namespace parvel::assistant
