#pragma once
// Sentences of a (masked) text: commas before the conjunctions that take one, end marks,
// capitals. A mail is not all sentences: greeting and closing lines, list items, signature
// names and hard-wrapped lines that run on are recognised and left without an end mark or a
// capital of their own.

#include "assistant/protected_spans.hpp"

#include <string>
#include <string_view>

namespace parvel::assistant {

enum class SentenceSteps { CommasOnly, CommasAndEndMarks };

// Commas before "maar", "want" and "dus" where they join two clauses; with CommasAndEndMarks
// also ".", "?" or "!" after every sentence that has none.
std::string punctuateSentences(std::string_view text, const ProtectedText& spans,
                               SentenceSteps steps);

// A lower-case letter that starts the text, a sentence or a line of its own becomes upper case.
std::string capitaliseSentences(std::string_view text);

} // namespace parvel::assistant
