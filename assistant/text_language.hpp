#pragma once
// Is a text Dutch? The Dutch writing rules run only where it is. Decided by the common words of
// Dutch and English that the other language does not share ("het", "niet" against "the", "not");
// words both share ("in", "is", "we", "me", "hi") count for neither. Short and mixed texts are
// the rule in mail, so a caller decides per sentence and falls back to the larger unit when a
// sentence holds no evidence.

#include <string_view>

namespace parvel::assistant {

enum class TextLanguage { Dutch, English, Undecided };

struct LanguageEvidence {
    int dutchWords = 0;
    int englishWords = 0;

    TextLanguage verdict() const;
    LanguageEvidence& operator+=(const LanguageEvidence& other);
};

// Counts the telling words of `text` (ASCII letters and accented letters; other characters
// separate words).
LanguageEvidence languageEvidence(std::string_view text);

// Dutch, English, or Undecided when the text holds no evidence either way or as much of both.
TextLanguage detectLanguage(std::string_view text);

} // namespace parvel::assistant
