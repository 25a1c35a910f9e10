// Unit tests for JSON string literals: every row of the escaping rule and the pass-through bytes.
// The page parses this output with JSON.parse, so a single wrong escape breaks a whole response.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string json_literal(std::string_view text) {
    strbuf sb;
    json_append_string(sb, text);
    return strbuf_detach(sb);
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string_view text;
        std::string_view literal;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\x01", R"("\u0001")"},
        {"\b\f", R"("\u0008\u000c")"},
        {"\x1f", R"("\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"\0"sv, R"("\u0000")"},
        {"a\0b"sv, R"("a\u0000b")"},
        {" ", R"(" ")"},
        {"/", R"("/")"},
        {"</script>", R"("</script>")"},
        {"\x7f", "\"\x7f\""},
        {"Die Ärzte – Planet Punk", "\"Die Ärzte – Planet Punk\""},
        // The combined case: tab, 0x01, quote, é, slash.
        {"\t\x01\"\xc3\xa9/", "\"\\t\\u0001\\\"\xc3\xa9/\""},
        {"C:\\Platten\\\"Best of\"\n", R"("C:\\Platten\\\"Best of\"\n")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_literal(c.text), c.literal) << "input: " << testing::PrintToString(std::string(c.text));
    }
}

TEST(JsonString, NullTextIsAnEmptyLiteral) {
    strbuf sb;
    json_append_string(sb, static_cast<const char*>(nullptr));
    EXPECT_EQ(sb.view(), R"("")");
}

TEST(JsonString, AppendsAfterExistingContent) {
    strbuf sb;
    strbuf_append(sb, "{\"titel\":");
    json_append_string(sb, "A \"B\"");
    strbuf_append(sb, ",\"leer\":");
    json_append_string(sb, "");
    strbuf_append_char(sb, '}');
    EXPECT_EQ(sb.view(), R"({"titel":"A \"B\"","leer":""})");
}

TEST(JsonString, CTextStopsAtItsTerminator) {
    const char text[] = {'a', '\t', '\0', 'b', '\0'};
    strbuf sb;
    json_append_string(sb, text);
    EXPECT_EQ(sb.view(), R"("a\t")");
}

// Bytes that are not UTF-8 become U+FFFD, one for each maximal ill-formed subsequence (the
// practice browsers follow), so a stored value from an old file never breaks a reply.
TEST(JsonString, IllFormedUtf8BecomesReplacementCharacters) {
    const std::string_view r = "\xEF\xBF\xBD";
    const auto with = [&](std::initializer_list<std::string_view> parts) {
        std::string out = "\"";
        for (std::string_view part : parts) out += part == "R" ? std::string(r) : std::string(part);
        return out + "\"";
    };
    const struct {
        std::string_view text;
        std::string expected;
        const char* why;
    } cases[] = {
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", with({"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"}), "2, 3 and 4 bytes pass"},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", with({"\xef\xbf\xbf\xf4\x8f\xbf\xbf"}), "U+FFFF and U+10FFFF pass"},
        {"\xff\x80", with({"R", "R"}), "two stray bytes"},
        {"a\x80z", with({"a", "R", "z"}), "lone continuation byte"},
        {"\xc3", with({"R"}), "lead cut at the end"},
        {"\xc3z", with({"R", "z"}), "lead without continuation"},
        {"\xe2\x82", with({"R"}), "three-byte form cut after two"},
        {"\xe2\x82\"", with({"R", "\\\""}), "cut form before a quote that is still escaped"},
        {"\xf0\x9f\x8e", with({"R"}), "four-byte form cut after three"},
        {"\xc0\xaf", with({"R", "R"}), "overlong slash"},
        {"\xe0\x80\xaf", with({"R", "R", "R"}), "overlong three-byte form"},
        {"\xf0\x80\x80\xaf", with({"R", "R", "R", "R"}), "overlong four-byte form"},
        {"\xed\xa0\x80", with({"R", "R", "R"}), "surrogate half"},
        {"\xf4\x90\x80\x80", with({"R", "R", "R", "R"}), "above U+10FFFF"},
        {"\xf5\x80", with({"R", "R"}), "lead that never starts a character"},
        {"x\xe4y\xf6\x01", with({"x", "R", "y", "R", "\\u0001"}), "Latin-1 text with a control byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_literal(c.text), c.expected) << c.why;
    }
}

// The record list goes out in ASCII: characters above U+007F as \u escapes, pairs above U+FFFF,
// ill-formed bytes as the escape of U+FFFD; everything else as in the plain form.
TEST(JsonString, AsciiFormEscapesEveryCharacterAboveAscii) {
    const struct {
        std::string_view text;
        std::string_view literal;
    } cases[] = {
        {"plain \"text\"\t", R"("plain \"text\"\t")"},
        {"Die \xc3\x84rzte \xe2\x80\x93 12,50 \xe2\x82\xac", R"("Die \u00c4rzte \u2013 12,50 \u20ac")"},
        {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", R"("\u0080\u07ff\u0800\uffff")"},
        {"\xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf", R"("\ud83c\udfb5 \udbff\udfff")"},
        {"\xff\x80" "a\xe2\x82", R"("\ufffd\ufffda\ufffd")"},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        strbuf sb;
        json_append_string_ascii(sb, c.text);
        EXPECT_EQ(sb.view(), c.literal) << testing::PrintToString(std::string(c.text));
    }
}

}  // namespace
