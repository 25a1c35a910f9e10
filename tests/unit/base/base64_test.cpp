// Unit tests for Base64: the lenient decoder used for uploaded cover images, and the encoder
// for the protected token. Decoding skips padding, line breaks and stray characters.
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

TEST(Base64Encode, PadsTheLastGroup) {
    struct Case {
        std::string bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},  // the two symbols of the alphabet
        {std::string(3, '\0'), "AAAA"},
        {std::string(1, '\0'), "AA=="},
        {"\xff", "/w=="},
        {"\xff\xff", "//8="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    }
}

TEST(Base64Encode, DecodeGivesEveryByteBackAtEveryLength) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 97 + 13) & 0xFF));
    for (size_t length = 0; length <= bytes.size(); ++length) {
        const std::string part = bytes.substr(0, length);
        const std::string text = base64_encode(part);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4) << length;
        EXPECT_EQ(base64_decode(text), part) << length;
    }
}

}  // namespace
