// Unit tests for the lenient Base64 decoder used for uploaded cover images.
// Padding, line breaks and stray characters are skipped rather than rejected.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Decode, SkipsEverythingOutsideTheAlphabet) {
    struct Case {
        std::string_view text;
        std::string bytes;
    };
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YW Jj\n==", "abc"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YQ", "a"},           // unpadded
        {"YWI", "ab"},
        {"Y", ""},             // 6 bits make no byte
        {"YQ==YQ==", "a\x06\x10"},  // "=" does not end decoding; the bits go on accumulating
        {"", ""},
        {"====\r\n", ""},
        {"-_", ""},            // URL-safe letters are not in the alphabet
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string(3, '\0')},
        {"////", "\xff\xff\xff"},
        {"S29y\r\ndmFu\r\ndGE=", "Korvanta"},
        {"ä Y W J j", "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Decode, DataUrlPayloadOfBinaryImageHeader) {
    // The first bytes of a PNG file, as a browser would send them.
    const std::string png = base64_decode("iVBORw0KGgoAAAANSUhEUg==");
    const std::string expected("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    EXPECT_EQ(png, expected);
}

}  // namespace
