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
        {"\xff\x80", "\"\xff\x80\""},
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

}  // namespace
