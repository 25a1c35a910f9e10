// JSON string literals written into a strbuf.
// Runs of plain bytes are copied in one go; only control bytes, quote and backslash are rewritten.
#include "base/json.h"

#include <cstdio>

namespace {

bool json_needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

void json_append_escape(strbuf& sb, unsigned char byte) {
    switch (byte) {
        case '"': strbuf_append(sb, "\\\""); return;
        case '\\': strbuf_append(sb, "\\\\"); return;
        case '\n': strbuf_append(sb, "\\n"); return;
        case '\r': strbuf_append(sb, "\\r"); return;
        case '\t': strbuf_append(sb, "\\t"); return;
    }
    // Backspace and form feed take the long form too: JSON readers accept it for every
    // control byte, and one rule is easier to check than a list of short forms.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
    strbuf_append(sb, escape);
}

}  // namespace

void json_append_string(strbuf& sb, const char* text) {
    json_append_string(sb, text == nullptr ? std::string_view() : std::string_view(text));
}

void json_append_string(strbuf& sb, std::string_view text) {
    strbuf_append_char(sb, '"');
    size_t plain_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!json_needs_escape(byte)) continue;
        strbuf_append(sb, text.substr(plain_start, i - plain_start));
        json_append_escape(sb, byte);
        plain_start = i + 1;
    }
    strbuf_append(sb, text.substr(plain_start));
    strbuf_append_char(sb, '"');
}
