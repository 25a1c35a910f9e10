// Unit tests for form decoding and parameter lookup.
// They decide what the server reads from every request, so malformed input is covered as well.
#include "base/form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

std::string decode(std::string_view text) { return form_decode(text.data(), text.size()); }

TEST(FormDecode, PlusPercentAndMalformedEscapes) {
    struct Case {
        std::string_view encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"a+b%2Bc%zz%4", "a b+c%zz%4"},
        {"%41%62", "Ab"},
        {"%4a%4A%4f", "JJO"},  // either case of hex digit
        {"%C3%A4", "\xc3\xa4"},
        {"%", "%"},
        {"%%41", "%A"},     // the first % is kept, the second starts a valid escape
        {"%4%41", "%4A"},
        {"%g1", "%g1"},
        {"%1g", "%1g"},
        {"100%", "100%"},
        {"%2B+", "+ "},
        {"++", "  "},
        {"%20%2b", " +"},
        {"a%00b", "a"},    // a decoded 0 ends the value
        {"%FF", "\xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.encoded), c.decoded) << c.encoded;
    }
}

TEST(FormDecode, OnlyTheFirstNBytesCount) {
    // An escape cut by n is not completed from the bytes after it.
    const char text[] = "x%41yz";
    EXPECT_EQ(form_decode(text, 3), "x%4");
    EXPECT_EQ(form_decode(text, 4), "xA");
    EXPECT_EQ(form_decode(text, 0), "");
    EXPECT_EQ(form_decode(nullptr, 4), "");
}

TEST(FormDecode, RawZeroByteEndsTheValueToo) {
    const char text[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(form_decode(text, sizeof text), "ab");
}

TEST(FormParam, LookupRules) {
    struct Case {
        std::string_view params;
        std::string_view name;
        std::string value;
    };
    const Case cases[] = {
        {"x=1&name=&name=2", "name", ""},  // first match wins, even when empty
        {"name=2&name=3", "name", "2"},
        {"xname=1", "name", ""},
        {"namex=1", "name", ""},
        {"Name=1", "name", ""},  // case-sensitive
        {"a=b=c", "a", "b=c"},
        {"a=b=c", "a=b", ""},  // the name ends at the first "="
        {"name&name=5", "name", "5"},  // a segment without "=" never matches
        {"a=1&&b=2", "b", "2"},
        {"titel=Dark+Side%20of%26the", "titel", "Dark Side of&the"},
        {"q=%41&q2=B", "q2", "B"},
        {"", "name", ""},
        {"x=1&", "x", "1"},
        {"=5", "", "5"},
        {"k=v", "", ""},
        {"suche=a%00b&x=1", "suche", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_param(c.params, c.name), c.value) << c.params << " / " << c.name;
    }
}

TEST(FormHasParam, PresenceAlsoWithEmptyValue) {
    struct Case {
        std::string_view params;
        std::string_view name;
        bool present;
    };
    const Case cases[] = {
        {"x=1&name=", "name", true},
        {"x=1", "name", false},
        {"name=", "name", true},
        {"name", "name", false},  // no "=" after it
        {"x=1&name", "name", false},
        {"xname=1", "name", false},
        {"x=name=1", "name", false},
        {"a&name=2", "name", true},
        {"", "name", false},
        {"&name=", "name", true},
        {"Name=1", "name", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_has_param(c.params, c.name), c.present) << c.params << " / " << c.name;
    }
}

TEST(FormFieldWithZeroByte, FindsTheFirstValueThatDecodingWouldCut) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view params;
        std::optional<std::string_view> field;
    };
    const Case cases[] = {
        {"a=1&b=x%00y&c=%00", "b"},
        {"a=%00", "a"},
        {"a=1&b=x\0y"sv, "b"},         // a raw 0 byte as well
        {"a=%2500&b=%%00", "b"},        // %25 is a percent sign; in %%00 the second % starts the escape
        {"a=%0&b=%0g&c=1%", std::nullopt},
        {"x%00=1&%00", std::nullopt},   // only values count: a name or a segment without "=" is never read
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_field_with_zero_byte(c.params), c.field) << c.params;
    }
}

}  // namespace
