// What the writing rules may never touch, word by word.

#include "assistant/protected_spans.hpp"

#include <gtest/gtest.h>

namespace {

using parvel::assistant::ProtectedText;

// Words whose dots only close them are masked only when they are an abbreviation with its own
// dot; a dot followed by more of the word leaves it to the address, file and number patterns.
TEST(ProtectedSpans, WordsEndingInDots) {
    struct Case {
        const char* word;
        bool masked;
    };
    const Case cases[] = {
        {"bijv.", true},    {"Bijv.)", true},  {"EXCL.", true},    {"etc...", true},
        {"(ca.", true},     {"zo-nr.", true},  {"a.b.", true},     {"bol.com.", true},
        {"2.5.", true},     {"iPhone.", true}, {"morgen.", false}, {"zo...", false},
        {"klaar.)", false}, {"toch.!", false}, {"Dat.", false},    {"max.-", true},
        {"tel.\"", true},   {"nee.'", false},  {"wwww.", false},   {"www.-x", true},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("zie ") + c.word + " hier";
        const ProtectedText spans = ProtectedText::protect(text);
        EXPECT_EQ(spans.masked() != text, c.masked) << c.word;
        EXPECT_EQ(spans.restore(spans.masked()), text) << c.word;
    }
}

} // namespace
