/*
 * Counts, in a text, the words that appear on only one of two fixed lists, one of common Dutch
 * words and one of common English words, and decides by whichever count is larger. The lists are
 * merged once into a table of flags. languageEvidence scans the text byte by byte, builds
 * lower-case words from letter bytes and looks each word up as it ends. LanguageEvidence values
 * add up with +=, so sentence counts can be summed into lines and paragraphs before verdict is
 * asked.
 */
#include "assistant/text_language.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace parvel::assistant {
namespace {

using WordSet = std::unordered_set<std::string_view>;

// A function-local static set built on first call; its views point at string literals, so they
// stay valid for the whole run.
const WordSet& dutchWords() {
    static const WordSet words = {
        "de",           "het",        "een",      "en",        "van",      "ik",         "je",
        "jij",          "jou",        "jouw",     "u",         "uw",       "wij",        "zij",
        "hij",          "ze",         "jullie",   "mijn",      "ons",      "onze",       "dat",
        "dit",          "deze",       "niet",     "geen",      "op",       "te",         "met",
        "voor",         "zijn",       "er",       "maar",      "om",       "aan",        "ook",
        "als",          "bij",        "nog",      "wel",       "naar",     "kan",        "kun",
        "kunt",         "kunnen",     "heb",      "hebt",      "heeft",    "hebben",     "zou",
        "zouden",       "wil",        "wilt",     "willen",    "moet",     "moeten",     "mag",
        "graag",        "even",       "morgen",   "vandaag",   "gisteren", "overmorgen", "bedankt",
        "dank",         "groet",      "groeten",  "groetjes",  "hoi",      "hallo",      "beste",
        "ja",           "nee",        "dus",      "wat",       "hoe",      "waar",       "wanneer",
        "waarom",       "welke",      "meer",     "alleen",    "worden",   "wordt",      "werd",
        "nu",           "al",         "toch",     "hier",      "daar",     "komt",       "kom",
        "komen",        "ga",         "gaat",     "gaan",      "doen",     "doe",        "doet",
        "ben",          "bent",       "zal",      "zullen",    "weet",     "denk",       "vind",
        "vindt",        "oké",        "sowieso",  "misschien", "ff",       "idd",        "iig",
        "wou",          "zodat",      "omdat",    "hoewel",    "terwijl",  "tenzij",     "mits",
        "doordat",      "aangezien",  "voordat",  "nadat",     "ofzo",     "mee",        "uit",
        "tot",          "dan",        "heel",     "erg",       "leuk",     "goed",       "prima",
        "fijn",         "zeker",      "volgende", "vorige",    "jaar",     "maand",      "mailtje",
        "bericht",      "vraag",      "afspraak", "offerte",   "bijlage",  "hierbij",    "alvast",
        "vriendelijke", "hartelijke", "mvg",      "fotos",     "gestuurd", "sturen",     "stuur",
        "laat",         "laten",      "weten",    "echt",      "geen",     "wie",        "welk",
        "zo",           "nou",        "zeg",      "vanavond",  "uur",      "dag",        "dagen",
        "veel",         "iets",       "niets",    "andere",    "elkaar",   "mij"};
    return words;
}

const WordSet& englishWords() {
    static const WordSet words = {
        "the",       "a",      "an",     "and",      "to",      "it",      "its",      "that",
        "this",      "these",  "those",  "for",      "you",     "your",    "yours",    "i",
        "im",        "they",   "them",   "their",    "with",    "on",      "are",      "be",
        "been",      "being",  "have",   "has",      "will",    "would",   "could",    "should",
        "can",       "please", "thanks", "thank",    "not",     "but",     "my",       "our",
        "at",        "from",   "by",     "as",       "if",      "so",      "do",       "does",
        "did",       "dont",   "just",   "what",     "when",    "where",   "why",      "how",
        "which",     "who",    "let",    "know",     "regards", "meeting", "tomorrow", "today",
        "yesterday", "need",   "get",    "got",      "about",   "there",   "here",     "hello",
        "sounds",    "good",   "great",  "sure",     "yes",     "also",    "all",      "any",
        "some",      "more",   "now",    "then",     "than",    "only",    "very",     "well",
        "see",       "send",   "sent",   "attached", "find",    "looking", "forward",  "hope",
        "hear",      "call",   "next",   "again",    "into",    "out",     "up",       "us",
        "he",        "she",    "his",    "her",      "were",    "am",      "no",       "may",
        "might",     "must",   "shall",  "because",  "while",   "unless",  "before",   "after",
        "until",     "since",  "though", "although", "really",  "think",   "like",     "going",
        "make",      "take",   "cheers", "dear"};
    return words;
}

// Which list a word is on, looked up once: 1 Dutch, 2 English, 3 both. Words longer than the
// longest listed one need no look-up at all.
struct WordLanguages {
    // One flag byte per word: bit 1 marks the Dutch list, bit 2 the English one.
    std::unordered_map<std::string_view, unsigned char> lists;
    // Length in bytes of the longest key, so in "oké" the é counts as two.
    std::size_t longest = 0;
};

const WordLanguages& wordLanguages() {
    // Built once by an immediately invoked lambda. A word on both lists ends with value 3 and
    // counts for neither language; a word listed twice on one list just sets the same bit again.
    static const WordLanguages table = [] {
        WordLanguages out;
        for (std::string_view w : dutchWords())
            out.lists[w] |= 1;
        for (std::string_view w : englishWords())
            out.lists[w] |= 2;
        for (const auto& [w, lists] : out.lists)
            out.longest = std::max(out.longest, w.size());
        return out;
    }();
    return table;
}

// The apostrophe is a letter byte, so "foto's" and "don't" stay one word until count removes it.
bool isLetterByte(unsigned char c) {
    // Bytes of multi-byte characters count as letters ("oké"), except the lead bytes of the
    // private-use placeholders, which separate words.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' ||
           (c >= 0x80 && c != 0xF3 && c != 0xF4);
}

} // namespace

// A strict majority decides; a tie, including no evidence at all, is Undecided.
TextLanguage LanguageEvidence::verdict() const {
    if (dutchWords > englishWords)
        return TextLanguage::Dutch;
    if (englishWords > dutchWords)
        return TextLanguage::English;
    return TextLanguage::Undecided;
}

// Adds both counts, so sentence evidence can be summed into a line, paragraph or whole text.
LanguageEvidence& LanguageEvidence::operator+=(const LanguageEvidence& other) {
    dutchWords += other.dutchWords;
    englishWords += other.englishWords;
    return *this;
}

LanguageEvidence languageEvidence(std::string_view text) {
    LanguageEvidence evidence;
    std::string word;
    // Ends the current word: it strips apostrophes, looks the word up and clears it. It runs on
    // every non-letter byte and once after the loop, for a word that runs to the end of the text.
    const auto count = [&] {
        if (word.empty())
            return;
        // "don't" and "I'm" are looked up without their apostrophe.
        std::erase(word, '\'');
        const auto& table = wordLanguages();
        // Words longer than any key cannot be found, so they are not hashed at all.
        if (const auto found =
                word.size() <= table.longest ? table.lists.find(word) : table.lists.end();
            found != table.lists.end()) {
            // Only a word on exactly one list counts; value 3 and unlisted words add nothing.
            // "Don't" becomes "dont" and counts for English, and "foto's" becomes "fotos" and
            // counts for Dutch.
            if (found->second == 1)
                ++evidence.dutchWords;
            else if (found->second == 2)
                ++evidence.englishWords;
        }
        word.clear();
    };
    // Digits, spaces and punctuation end a word, so "mailtje2" is looked up as "mailtje".
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isLetterByte(c)) {
            count();
            continue;
        }
        // Only ASCII capitals are lowered and bytes of accented letters are kept, so "OKÉ" becomes
        // "okÉ" and is not found.
        word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : ch);
    }
    count();
    return evidence;
}

// Gives the verdict for the whole text at once, with no per-sentence fallback.
TextLanguage detectLanguage(std::string_view text) {
    return languageEvidence(text).verdict();
}

} // namespace parvel::assistant
