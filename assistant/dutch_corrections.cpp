#include "assistant/dutch_corrections.hpp"

#include "core/text.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace parvel::assistant {
namespace {

using core::RegexFlag;
using core::RegexMatch;

constexpr auto kCi = RegexFlag::CaseInsensitive;
constexpr auto kCs = RegexFlag::None;

// -- the text around a match ---------------------------------------------------------------------

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

// The word (ASCII letters) that ends just before `pos`, across spaces and tabs only.
std::string previousWord(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    std::size_t begin = end;
    while (begin > 0 && isAsciiLetter(text[begin - 1]))
        --begin;
    return core::lowerAscii(text.substr(begin, end - begin));
}

// The word that starts after `pos`, across spaces and tabs only.
std::string_view nextWordAsWritten(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    std::size_t end = pos;
    while (end < text.size() && isAsciiLetter(text[end]))
        ++end;
    return text.substr(pos, end - pos);
}

// Nothing but white space since the start of the text, a line or a sentence.
bool atSentenceStart(std::string_view text, std::size_t pos) {
    while (pos > 0 && (text[pos - 1] == ' ' || text[pos - 1] == '\t'))
        --pos;
    if (pos == 0)
        return true;
    const char c = text[pos - 1];
    return c == '\n' || c == '.' || c == '!' || c == '?' || c == ':' || c == '"' ||
           text.substr(0, pos).ends_with("\u2026");
}

// The lower-cased clause that ends at `pos`: back to the last punctuation mark or line break.
std::string clauseBefore(std::string_view text, std::size_t pos) {
    const std::size_t stop = text.substr(0, pos).find_last_of(".,;:!?\n");
    const std::size_t begin = stop == std::string_view::npos ? 0 : stop + 1;
    return " " + core::lowerAscii(text.substr(begin, pos - begin)) + " ";
}

bool clauseHasWord(const std::string& clause, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
        for (std::size_t at = clause.find(w); at != std::string::npos; at = clause.find(w, at + 1))
            if (!isAsciiLetter(clause[at - 1]) && !isAsciiLetter(clause[at + w.size()]))
                return true;
        return false;
    });
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The replacement starts with a capital when the written word did ("Ff" → "Even").
std::string withCaseOf(std::string_view written, std::string replacement) {
    if (!written.empty() && isUpper(written.front()) && !replacement.empty() &&
        replacement.front() >= 'a' && replacement.front() <= 'z')
        replacement.front() = static_cast<char>(replacement.front() - 'a' + 'A');
    return replacement;
}

// An acronym ("WK", "BTW", "CVS") or a capitalised word inside a sentence ("Jr", "Dr") is a
// name or a term, not a chat abbreviation.
bool isNameOrAcronym(std::string_view text, const RegexMatch& m) {
    const std::string_view word = m.str(0);
    const auto capitals = std::count_if(word.begin(), word.end(), isUpper);
    if (capitals >= 2)
        return true;
    return capitals == 1 && isUpper(word.front()) && !atSentenceStart(text, m.position());
}

// -- rules ----------------------------------------------------------------------------------------

using Replacer = std::function<std::string(const RegexMatch&, std::string_view text)>;

struct CorrectionRule {
    core::Regex pattern;
    Replacer replace;
    // Entries of lower-case words ("we zal"): the rule can only change a text in which all
    // words of some entry occur, a cheap test that spares most rules their pass over a text.
    std::vector<std::string_view> triggers;
};

std::string expandGroups(const RegexMatch& m, std::string_view replacement) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        if (replacement[i] == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
            replacement[i + 1] <= '9') {
            out.append(m.str(static_cast<std::size_t>(replacement[++i] - '0')));
            continue;
        }
        out.push_back(replacement[i]);
    }
    return out;
}

using Guard = std::function<bool(const RegexMatch&, std::string_view text)>;

// pattern → replacement ("$1" for a group), when `guard` allows; the first letter keeps its case.
CorrectionRule rule(std::string_view pattern, RegexFlag flags, std::string replacement,
                    std::vector<std::string_view> triggers, Guard guard = {}) {
    return {core::textPattern(pattern, flags),
            [replacement = std::move(replacement),
             guard = std::move(guard)](const RegexMatch& m, std::string_view text) {
                if (guard && !guard(m, text))
                    return std::string(m.str(0));
                return withCaseOf(m.str(0), expandGroups(m, replacement));
            },
            std::move(triggers)};
}

// A chat abbreviation or misspelt word: never an acronym or a name.
CorrectionRule word(std::string_view pattern, std::string replacement,
                    std::vector<std::string_view> triggers, Guard guard = {}) {
    return rule(pattern, kCi, std::move(replacement), std::move(triggers),
                [guard = std::move(guard)](const RegexMatch& m, std::string_view text) {
                    return !isNameOrAcronym(text, m) && (!guard || guard(m, text));
                });
}

// The verb forms after each pronoun for the shorthand verbs ("we kn" → "we kunnen"). "ze" and
// "zij" are singular or plural, so their shorthand is left as written.
struct VerbForms {
    std::string_view first, second, polite, third, plural;
};

std::string_view formFor(const VerbForms& forms, std::string_view pronoun) {
    const std::string lowered = core::lowerAscii(pronoun);
    if (lowered == "ik")
        return forms.first;
    if (lowered == "je" || lowered == "jij")
        return forms.second;
    if (lowered == "u")
        return forms.polite;
    if (lowered == "hij")
        return forms.third;
    if (lowered == "we" || lowered == "wij")
        return forms.plural;
    return {};
}

// "<pronoun> <shorthand><white space>" before a word; the white space is kept as written.
CorrectionRule shorthandVerb(std::string_view shorthand, VerbForms forms,
                             std::vector<std::string_view> triggers,
                             std::function<bool(std::string_view written)> expands = {}) {
    const std::string pattern =
        R"(\b(ik|je|jij|u|we|wij|hij|zij|ze) ()" + std::string(shorthand) + R"()(\s+)(?=[a-zà-ÿ]))";
    return {core::textPattern(pattern, kCi),
            [forms, expands = std::move(expands)](const RegexMatch& m, std::string_view) {
                const std::string_view form = formFor(forms, m.str(1));
                if (form.empty() || (expands && !expands(m.str(2))))
                    return std::string(m.str(0));
                return std::string(m.str(1)) + " " + std::string(form) + std::string(m.str(3));
            },
            std::move(triggers)};
}

// After "ik" the pronoun is an object and the verb belongs to "ik": "nadat ik je heb gebeld".
bool notAfterIk(const RegexMatch& m, std::string_view text) {
    return previousWord(text, m.position()) != "ik";
}

// Pronouns that are only ever the subject: "dat dat ik" doubles "dat", "dat dat je" need not.
constexpr std::string_view kSubjectOnly = R"((?=\s+(?:ik|jij|wij|we|hij|men)\b))";

bool meIsPossessive(const RegexMatch& m, std::string_view text) {
    const std::string before = previousWord(text, m.position());
    const bool possessivePlace =
        atSentenceStart(text, m.position()) ||
        isOneOf(before, {"in", "op", "met", "van", "aan", "naar", "voor", "over", "bij", "uit",
                         "door", "om", "zonder", "tegen", "onder", "achter", "naast", "tijdens"});
    const std::string after = core::lowerAscii(m.str(1));
    const bool notANoun = isOneOf(
        after, {"weten",  "laten", "helpen", "bellen", "mailen", "sturen", "zeggen",   "vertellen",
                "geven",  "even",  "ook",    "niet",   "nog",    "wel",    "al",       "toch",
                "maar",   "dan",   "nu",     "dus",    "echt",   "graag",  "terug",    "mee",
                "aan",    "op",    "uit",    "in",     "na",     "voor",   "over",     "door",
                "af",     "toe",   "langs",  "daar",   "hier",   "er",     "gisteren", "vandaag",
                "morgen", "zien",  "horen"});
    return possessivePlace && !notANoun;
}

// "btw" is the tax far more often than "by the way": only a sentence opener or a word set off
// by a comma is the chat word.
bool btwMeansByTheWay(const RegexMatch& m, std::string_view text) {
    const std::string before = previousWord(text, m.position());
    if (isOneOf(before, {"excl", "incl", "exclusief", "inclusief", "plus", "zonder", "met", "de",
                         "en", "van", "over", "aan"}))
        return false;
    const std::string_view after = text.substr(m.end());
    if (after.starts_with("-"))
        return false;
    return atSentenceStart(text, m.position()) || after.starts_with(",");
}

const std::vector<CorrectionRule>& correctionRules() {
    static const std::vector<CorrectionRule> rules = [] {
        std::vector<CorrectionRule> r;
        r.push_back(word(R"(\boke[ij]?\b)", "oké", {"oke", "okei", "okej"}));
        r.push_back(rule(R"(\bok\b(?![éeè]))", kCs, "oké", {"ok"}));
        r.push_back(word(R"(\bovermorgen\b)", "overmorgen", {"overmorgen"}));
        r.push_back(rule(std::string(R"(\bzodat dat\b)") + std::string(kSubjectOnly), kCi, "zodat",
                         {"zodat dat"}));
        r.push_back(rule(std::string(R"(\bdat dat\b)") + std::string(kSubjectOnly), kCi, "dat",
                         {"dat dat"}));
        // "draai het om om te kijken" is right; "om om 10 uur" is a slip.
        r.push_back(rule(R"(\bom om\b(?=\s+(?:\d|half\b|kwart\b)))", kCi, "om", {"om om"}));
        // "het werk van Van Gogh" is right.
        r.push_back(rule(R"(\bvan van\b(?!\s+(?:(?:de|der|den|het|ter|ten)\s+)?(?-i:[A-Z])))", kCi,
                         "van", {"van van"}));
        // "ik wou dat het zomer was" is the idiom for a wish.
        r.push_back(rule(R"(\b(ik) wou\b(?!\s+dat\b))", kCi, "$1 wilde", {"wou"}));
        // "stuur me bericht" is sent to me.
        const Guard notSent = [](const RegexMatch& m, std::string_view text) {
            return !isOneOf(previousWord(text, m.position()),
                            {"stuur", "stuurt", "sturen", "geef", "geeft"});
        };
        r.push_back(rule(R"(\b(me) mail\b)", kCi, "mijn mail", {"me mail"}, notSent));
        r.push_back(rule(R"(\b(me) bericht\b)", kCi, "mijn bericht", {"me bericht"}, notSent));
        r.push_back(rule(R"(\bme vraag\b)", kCi, "mijn vraag", {"me vraag"}));
        // "laat het me weten." and "hij belde me gisteren." keep their "me".
        r.push_back(rule(R"(\bme ([a-z]+)\b(?=,|\.|\s+(is|was|wordt|werd|komt|kwam|moet|moest)))",
                         kCi, "mijn $1", {"me"}, meIsPossessive));
        // Only at the end of a clause, where the pronoun carries stress: "met me mee" and
        // "op me wachten" are right, and "met me auto" must not become "met mij auto".
        r.push_back(rule(R"(\b(naar|voor|bij|met|aan|op) me\b(?=[ \t]*(?:[.,!?;:)]|\n|$)))", kCi,
                         "$1 mij", {"me"}));
        // "ik word" is right (the next rule mends "ik wordt"); after "ik" the pronoun is an
        // object ("dat ik je word…"); "je Word-bestand" is a program.
        r.push_back(
            rule(R"(\b((?i:je|jij|u)) word\b(?!-))", kCs, "$1 wordt", {"word"}, notAfterIk));
        r.push_back(rule(R"(\b(ik) wordt\b)", kCi, "$1 word", {"wordt"}));
        r.push_back(
            rule(R"(\b((?i:je|jij|u)) vind dat\b)", kCs, "$1 vindt dat", {"vind dat"}, notAfterIk));
        r.push_back(rule(R"(\b(ik) vindt het\b)", kCi, "$1 vind het", {"vindt het"}));
        r.push_back(rule(R"(\b(ik) hebt\b)", kCi, "$1 heb", {"hebt"}));
        // "nadat ik je heb gebeld": "heb" belongs to "ik".
        r.push_back(rule(R"(\b((?i:je|jij|u)) heb\b)", kCs, "$1 hebt", {"heb"}, notAfterIk));
        r.push_back(rule(R"(\b(genoemd) word\b)", kCi, "$1 wordt", {"genoemd word"},
                         [](const RegexMatch& m, std::string_view text) {
                             return !clauseHasWord(clauseBefore(text, m.position()), {"ik"});
                         }));
        r.push_back(rule(R"(\b(beantwoord)\b[ \t]+door)", kCi, "$1 door", {"beantwoord"}));
        // "wat is er gebeurd vandaag" is right: with a helping verb it is the participle.
        r.push_back(rule(R"(\b(gebeur)d\b(?=\s+(?:vandaag|gisteren|net|zojuist|al|nu|er|dit|dat)))",
                         kCi, "$1t", {"gebeurd"}, [](const RegexMatch& m, std::string_view text) {
                             return !clauseHasWord(clauseBefore(text, m.position()),
                                                   {"is", "was", "zijn", "waren", "ben", "bent",
                                                    "heeft", "had", "hebben", "hadden", "wordt",
                                                    "werd", "worden"});
                         }));
        // "wat er gebeurt is dat …" is right: after "wat" only a clause that ends at "is"
        // ("ik weet niet wat er gebeurt is.") has the slip.
        r.push_back(rule(R"(\b(gebeur)t is\b)", kCi, "$1d is", {"gebeurt is"},
                         [](const RegexMatch& m, std::string_view text) {
                             static const core::Regex clauseEnds = core::textPattern(
                                 R"(^[ \t]*(?:[.,!?;:\n]|$|(?:en|maar|want|dus|of|omdat)\b))");
                             return !clauseHasWord(clauseBefore(text, m.position()), {"wat"}) ||
                                    clauseEnds.test(text.substr(m.end()));
                         }));
        r.push_back(word(R"(\bautos\b)", "auto's", {"autos"}));
        r.push_back(word(R"(\bfotos\b)", "foto's", {"fotos"}));
        r.push_back(word(R"(\bmemos\b)", "memo's", {"memos"}));
        r.push_back(word(R"(\bcafes\b)", "cafés", {"cafes"}));
        r.push_back(word(R"(\bcvs\b)", "cv's", {"cvs"}));
        r.push_back(word(R"(\bgrootendeels\b)", "grotendeels", {"grootendeels"}));
        r.push_back(word(R"(\bsowiezo\b)", "sowieso", {"sowiezo"}));
        r.push_back(word(R"(\bhetzelfden\b)", "hetzelfde", {"hetzelfden"}));
        r.push_back(word(R"(\bberzoek(en|t)?\b)", "bezoek$1", {"berzoek"}));
        r.push_back(word(R"(\bgezelig\b)", "gezellig", {"gezelig"}));
        r.push_back(word(R"(\bperse\b)", "per se", {"perse"}));
        r.push_back(word(R"(\b(in) t\b)", "$1 het", {"in t"}));
        r.push_back(word(R"(\b(naar) t\b)", "$1 het", {"naar t"}));
        r.push_back(rule(R"(\bemail\b)", kCs, "e-mail", {"email"}));
        r.push_back(word(R"(\bemailtje\b)", "mailtje", {"emailtje"}));
        r.push_back(rule(R"(\b(onderwerp);\s*)", kCi, "$1: ", {"onderwerp"}));
        r.push_back(word(R"(\bff\b)", "even", {"ff"}));
        r.push_back(word(R"(\bidd\b)", "inderdaad", {"idd"}));
        r.push_back(word(R"(\biig\b)", "in ieder geval", {"iig"}));
        r.push_back(word(R"(\bnvm\b)", "laat maar", {"nvm"}));
        r.push_back(word(R"(\btnx\b)", "thanks", {"tnx"}));
        r.push_back(word(R"(\bthx\b)", "thanks", {"thx"}));
        r.push_back(word(R"(\bplz\b)", "graag", {"plz"}));
        r.push_back(word(R"(\bpls\b)", "graag", {"pls"}));
        r.push_back(word(R"(\bgrx\b)", "groet", {"grx"}));
        r.push_back(word(R"(\bgrtjs?\b)", "groetjes", {"grtj", "grtjs"}));
        r.push_back(word(R"(\bzl\b)", "zal", {"zl"}));
        r.push_back(word(R"(\bkmt\b)", "komt", {"kmt"}));
        r.push_back(word(R"(\bgst\b)", "gast", {"gst"}));
        r.push_back(word(R"(\bgrg\b)", "graag", {"grg"}));
        r.push_back(word(R"(\bidnt\b)", "eigenlijk niet", {"idnt"}));
        r.push_back(word(R"(\binclu(s)?\b)", "inclusief", {"inclu", "inclus"}));
        r.push_back(word(R"(\bexcl\b)", "exclusief", {"excl"}));
        r.push_back(word(R"(\bmng\b)", "manager", {"mng"}));
        r.push_back(word(R"(\bmsdn\b)", "misschien", {"msdn"}));
        r.push_back(word(R"(\bmschien\b)", "misschien", {"mschien"}));
        r.push_back(word(R"(\bmischien\b)", "misschien", {"mischien"}));
        r.push_back(word(R"(\bmisshien\b)", "misschien", {"misshien"}));
        r.push_back(word(R"(\bsws\b)", "sowieso", {"sws"}));
        r.push_back(word(R"(\boop\b)", "oké", {"oop"}));
        r.push_back(word(R"(\boke\b)", "oké", {"oke"}));
        r.push_back(word(R"(\bbtw\b)", "overigens", {"btw"}, btwMeansByTheWay));
        r.push_back(word(R"(\bhst\b)", "hoogst", {"hst"}));
        // "Jan Smit jr" is junior.
        r.push_back(word(R"(\bjr\b)", "jaar", {"jr"}, [](const RegexMatch& m, std::string_view t) {
            const std::string_view before = t.substr(0, m.position());
            const std::size_t end = before.find_last_not_of(" \t");
            if (end == std::string_view::npos)
                return true;
            std::size_t begin = end;
            while (begin > 0 && isAsciiLetter(before[begin - 1]))
                --begin;
            return !isUpper(before[begin]);
        }));
        r.push_back(word(R"(\bmnd\b)", "maand", {"mnd"}));
        r.push_back(word(R"(\bwk\b)", "week", {"wk"}));
        // "dr Jansen" is a title.
        r.push_back(word(R"(\bdr\b)", "er", {"dr"}, [](const RegexMatch& m, std::string_view t) {
            const std::string_view next = nextWordAsWritten(t, m.end());
            return next.empty() || !isUpper(next.front());
        }));
        // The shorthand verbs agree with their pronoun: "we kn" is "we kunnen", never "we kan".
        r.push_back(shorthandVerb("z(?:l|al)?", {"zal", "zal", "zal", "zal", "zullen"},
                                  {"z", "zl", "we zal", "wij zal"}));
        r.push_back(shorthandVerb(
            "k(?:n|an)?", {"kan", "kan", "kan", "kan", "kunnen"}, {"kn"},
            [](std::string_view written) { return core::lowerAscii(written) == "kn"; }));
        r.push_back(shorthandVerb(R"(md\b)", {"moet", "moet", "moet", "moet", "moeten"}, {"md"}));
        r.push_back(shorthandVerb(R"(hb\b)", {"heb", "hebt", "hebt", "heeft", "hebben"}, {"hb"}));
        r.push_back(
            shorthandVerb(R"(wrk\b)", {"werk", "werkt", "werkt", "werkt", "werken"}, {"wrk"}));
        // "tot ' s avonds" is "tot 's avonds", not "tot's avonds". The patterns look for the
        // quote and check the word before it, rather than trying every word of the text.
        const std::string_view timeOfDay =
            R"(\s*(?:morgens|ochtends|middags|avonds|nachts|zomers|winters)\b)";
        r.push_back(rule(std::string(R"((?<=\w) ?' s\b(?=)") + std::string(timeOfDay) + ")", kCs,
                         " 's", {"s"}));
        r.push_back(rule(std::string(R"((?<=\w) ' s\b(?!)") + std::string(timeOfDay) + ")", kCs,
                         "'s", {"s"}));
        r.push_back(rule(std::string(R"((?<=\w)' s\b(?!)") + std::string(timeOfDay) + ")", kCs,
                         "'s", {"s"}));
        return r;
    }();
    return rules;
}

// Which of the words the rules wait for occur in a text. Words a replacement brings in are
// added as rules run, so a later rule still sees them.
class WordPresence {
public:
    // Keys point into the rule tables' trigger literals, which live as long as the program.
    using Index = std::unordered_map<std::string_view, std::size_t>;

    // Built once per rule table: every word its triggers name.
    static Index indexOf(const std::vector<const std::vector<std::string_view>*>& triggerLists) {
        Index index;
        for (const auto* list : triggerLists)
            for (const auto entry : *list)
                for (const auto word : wordsIn(entry))
                    index.emplace(word, index.size());
        return index;
    }

    explicit WordPresence(const Index& index) : index_(index), present_(index.size(), false) {}

    // One pass without allocating: this runs over every text the rules see.
    void scan(std::string_view text) {
        constexpr std::size_t kLongestTrigger = 16;
        char lowered[kLongestTrigger];
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && !isAsciiLetter(text[at]))
                ++at;
            std::size_t end = at;
            while (end < text.size() && isAsciiLetter(text[end]))
                ++end;
            const std::size_t length = end - at;
            if (length > 0 && length <= kLongestTrigger) {
                for (std::size_t i = 0; i < length; ++i)
                    lowered[i] = static_cast<char>(text[at + i] | 0x20);
                if (const auto found = index_.find(std::string_view(lowered, length));
                    found != index_.end())
                    present_[found->second] = true;
            }
            at = end;
        }
    }

    // A rule's trigger entries as word numbers of the index, worked out once per rule table.
    using Entries = std::vector<std::vector<std::size_t>>;
    static Entries entriesOf(const Index& index, const std::vector<std::string_view>& triggers) {
        Entries entries;
        for (const auto entry : triggers) {
            entries.emplace_back();
            for (const auto word : wordsIn(entry))
                entries.back().push_back(index.at(word));
        }
        return entries;
    }

    // Any entry ("we zal") whose words all occur; no entries means always.
    bool satisfies(const Entries& entries) const {
        return entries.empty() ||
               std::any_of(entries.begin(), entries.end(), [&](const auto& words) {
                   return std::all_of(words.begin(), words.end(),
                                      [&](std::size_t w) { return present_[w]; });
               });
    }

private:
    static std::vector<std::string_view> wordsIn(std::string_view text) {
        std::vector<std::string_view> words;
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && !isAsciiLetter(text[at]))
                ++at;
            std::size_t end = at;
            while (end < text.size() && isAsciiLetter(text[end]))
                ++end;
            if (end > at)
                words.push_back(text.substr(at, end - at));
            at = end;
        }
        return words;
    }

    const Index& index_;
    std::vector<bool> present_;
};

} // namespace

std::string removeFillers(std::string_view text) {
    struct Filler {
        core::Regex pattern;
        std::vector<std::string_view> triggers;
    };
    static const std::vector<Filler> fillers = [] {
        std::vector<Filler> f;
        // Spaces and commas after a filler go with it; a line break stays.
        f.push_back({core::textPattern(R"(\b(?:uh|uhm|eh|ehm|hmm|euh)\b[ \t,]*)", kCi),
                     {"uh", "uhm", "eh", "ehm", "hmm", "euh"}});
        // "Zeg maar wanneer het past" is a request, not a filler: only mid-sentence.
        f.push_back({core::textPattern(R"((?<=[\p{L}\d] )zeg maar\b[ \t,]*)", kCi), {"zeg maar"}});
        f.push_back({core::textPattern(R"(\bnou ja\b[ \t,]*)", kCi), {"nou ja"}});
        // "Weet je wel wat je doet?" is a question: only before a comma, a mark or the end.
        f.push_back({core::textPattern(R"(\bweet je wel\b(?=[ \t]*(?:[,.!?]|\n|$))[ \t,]*)", kCi),
                     {"weet je wel"}});
        f.push_back({core::textPattern(R"(\bofzo\b[ \t,]*)", kCi), {"ofzo"}});
        return f;
    }();
    static const auto index = [] {
        std::vector<const std::vector<std::string_view>*> lists;
        for (const auto& f : fillers)
            lists.push_back(&f.triggers);
        return WordPresence::indexOf(lists);
    }();
    static const auto entries = [] {
        std::vector<WordPresence::Entries> all;
        for (const auto& f : fillers)
            all.push_back(WordPresence::entriesOf(index, f.triggers));
        return all;
    }();
    WordPresence presence(index);
    presence.scan(text);
    std::string out(text);
    for (std::size_t i = 0; i < fillers.size(); ++i)
        if (presence.satisfies(entries[i]))
            out = fillers[i].pattern.replace(out, "");
    return out;
}

std::string applyDutchCorrections(std::string_view text) {
    static const auto index = [] {
        std::vector<const std::vector<std::string_view>*> lists;
        for (const auto& r : correctionRules())
            lists.push_back(&r.triggers);
        return WordPresence::indexOf(lists);
    }();
    static const auto entries = [] {
        std::vector<WordPresence::Entries> all;
        for (const auto& r : correctionRules())
            all.push_back(WordPresence::entriesOf(index, r.triggers));
        return all;
    }();
    WordPresence presence(index);
    presence.scan(text);
    std::string out(text);
    for (std::size_t i = 0; i < correctionRules().size(); ++i) {
        const CorrectionRule& r = correctionRules()[i];
        if (!presence.satisfies(entries[i]))
            continue;
        out = r.pattern.replace(out, [&](const RegexMatch& m) {
            std::string replacement = r.replace(m, out);
            if (replacement != m.str(0))
                presence.scan(replacement);
            return replacement;
        });
    }
    return out;
}

} // namespace parvel::assistant
