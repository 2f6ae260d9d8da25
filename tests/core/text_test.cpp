/*
 * Checks the ASCII-only text helpers, the exception describer, the strong id types and the
 * three-way FieldEdit, each against cases worked out by hand.
 */
#include "core/field_edit.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <unordered_set>

using namespace parvel::core;

TEST(Text, LowersOnlyAsciiLettersAtAnyAlignment) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Each rotation moves every byte value to another position modulo eight, so the result is
    // checked at all eight alignments.
    for (std::size_t offset = 0; offset < 8; ++offset) {
        const std::string text = all.substr(offset) + all.substr(0, offset);
        std::string expected = text;
        for (char& c : expected)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        EXPECT_EQ(lowerAscii(text), expected) << offset;
    }
    EXPECT_EQ(lowerAscii("ÉCOLE Straße"), "École straße"); // UTF-8 bytes are left alone
    EXPECT_TRUE(equalsIgnoringAsciiCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("Content-Type", "content-typ"));
    EXPECT_TRUE(startsWithIgnoringAsciiCase("CID:abc", "cid:"));
    EXPECT_FALSE(startsWithIgnoringAsciiCase("ci", "cid:"));
}

TEST(Text, TrimsAsciiBlanksOnly) {
    struct Case {
        std::string_view input, trimmed, trimmedEnd;
    };
    // Embedded NUL bytes are not ASCII blanks, and the explicit length of three keeps them in the
    // views, so nothing is trimmed.
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n\f\v", "", ""},
        {"  a b  ", "a b", "  a b"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // no-break space stays
        {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.input), c.trimmed);
        EXPECT_EQ(trimmedEnd(c.input), c.trimmedEnd);
    }
    EXPECT_TRUE(isBlank(" \n"));
    EXPECT_FALSE(isBlank(" x"));
}

TEST(Text, DescribesAnyFailure) {
    EXPECT_EQ(describeException(std::make_exception_ptr(std::runtime_error("HTTP 500"))),
              "HTTP 500");
    // A thrown value that is not a standard exception and a null pointer both give the same fixed
    // fallback text.
    EXPECT_EQ(describeException(std::make_exception_ptr(42)), "onbekende fout");
    EXPECT_EQ(describeException(nullptr), "onbekende fout");
}

TEST(StrongIds, CompareHashAndMapToJsonAsTheirText) {
    const ThreadId a("t-1");
    const ThreadId b("t-2");
    EXPECT_LT(a, b);
    EXPECT_EQ(a, ThreadId(std::string("t-1")));
    std::unordered_set<ThreadId> set{a, b, ThreadId("t-1")};
    EXPECT_EQ(set.size(), 2u);
    // Neither another id type nor a plain string converts implicitly, so a thread id cannot be
    // passed where a mail id is expected.
    static_assert(!std::is_convertible_v<ThreadId, MailId>);
    static_assert(!std::is_convertible_v<std::string, ThreadId>);

    nlohmann::json j = {{"thread", a}, {"mails", std::vector<MailId>{MailId("m1"), MailId("m2")}}};
    // Each id is written as its bare string. The keys come out sorted because the library's
    // default object type orders them.
    EXPECT_EQ(j.dump(), R"({"mails":["m1","m2"],"thread":"t-1"})");
    EXPECT_EQ(j.at("thread").get<ThreadId>(), a);
    EXPECT_EQ(j.at("mails").get<std::vector<MailId>>().at(1).value(), "m2");
    EXPECT_THROW(nlohmann::json(5).get<ConnectionId>(), nlohmann::json::type_error);
}

TEST(FieldEdit, LeavesSetsOrClears) {
    std::optional<std::string> field = "oud";
    FieldEdit<std::string>{}.applyTo(field);
    EXPECT_EQ(field, "oud");
    FieldEdit<std::string>(std::string("nieuw")).applyTo(field);
    EXPECT_EQ(field, "nieuw");
    FieldEdit<std::string>::clear().applyTo(field);
    EXPECT_FALSE(field);
    // The assignment runs first, so the field holds "x" when the edit empties it. Setting to an
    // empty optional clears the field just as clear() does.
    FieldEdit<std::string>::setTo(std::nullopt).applyTo(field = "x");
    EXPECT_FALSE(field);
    EXPECT_TRUE(FieldEdit<int>::setTo(3).sets());
    // Reading the value of a clearing edit throws. Leaving and clearing compare unequal even
    // though neither carries a value.
    EXPECT_THROW(FieldEdit<int>::clear().value(), std::logic_error);
    EXPECT_NE(FieldEdit<int>::leave(), FieldEdit<int>::clear());
}
