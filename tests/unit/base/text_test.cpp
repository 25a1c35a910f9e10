// Unit tests for the blank test and trimming.
// The white-space set is fixed: UTF-8 bytes and no-break spaces must never be taken for blanks.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextBlank, OnlyTheSixAsciiWhiteSpacesCount) {
    struct Case {
        std::string_view text;
        bool blank;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", true},
        {" ", true},
        {" \t\n\v\f\r", true},
        {"  x  ", false},
        {"\xc2\xa0", false},  // UTF-8 no-break space
        {"\x85", false},      // NEL in Latin-1, a UTF-8 continuation byte here
        {"\xa0", false},
        {"\0"sv, false},
        {"\x1c", false},  // ASCII separators are not white space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_is_blank(c.text), c.blank) << testing::PrintToString(std::string(c.text));
    }
}

TEST(TextTrim, RemovesWhiteSpaceOnBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\r\n", ""},
        {"abc", "abc"},
        {"  abc", "abc"},
        {"abc \n", "abc"},
        {"\v\f Pink Floyd \r\n", "Pink Floyd"},
        {" a  b ", "a  b"},
        {"x", "x"},
        {" x ", "x"},
        {"\xc2\xa0Titel\xc2\xa0", "\xc2\xa0Titel\xc2\xa0"},
        {" Ärzte ", "Ärzte"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        text_trim(text);
        EXPECT_EQ(text, c.trimmed) << testing::PrintToString(c.text);
    }
}

}  // namespace

TEST(TextEqualsIgnoringCase, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length:", "content-length:", true},
        {".PNG", ".png", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä differ: only A to Z fold
        {"[", "{", false},                // 0x5B and 0x7B are 32 apart but no letters
    };
    for (const Case& c : cases) EXPECT_EQ(text_equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
