#pragma once
// The Dutch writing rules every generated or dictated text passes through. They run without a
// network, only on the Dutch parts of a text (English sentences and lines are left exactly as
// written), and never inside addresses, file names, numbers, abbreviations, quotes or code.

#include <string>
#include <string_view>

namespace parvel::assistant {

struct CleanedText {
    std::string text;
    // Words changed: the difference in word count plus the positions where the words differ.
    int changedWords = 0;
};

// The general clean-up: fillers, corrections, punctuation, end marks, capitals, quotes. An
// empty or blank text comes back unchanged.
CleanedText cleanText(std::string_view text);

// A dictated fragment: as cleanText without end marks; one trailing space is kept so the next
// fragment can follow.
std::string cleanDictation(std::string_view fragment);

// Words changed between two texts, counted as CleanedText::changedWords is.
int changedWordCount(std::string_view before, std::string_view after);

// The steps cleanText and cleanDictation share, exposed for cleanFinishedText and the tests.
std::string spacePunctuation(std::string_view text);
std::string curlQuotes(std::string_view text);

} // namespace parvel::assistant
