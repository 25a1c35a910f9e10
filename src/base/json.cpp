// JSON string literals written into a strbuf.
// Runs of plain bytes are copied in one go; control bytes, quote, backslash and bytes that are
// not UTF-8 are rewritten.
#include "base/json.h"

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

bool json_needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// One UTF-16 unit as \uXXXX, in lower-case hex.
void json_append_hex_escape(strbuf& sb, unsigned unit) {
    static constexpr char digits[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', digits[(unit >> 12) & 0xF], digits[(unit >> 8) & 0xF], digits[(unit >> 4) & 0xF],
                            digits[unit & 0xF]};
    strbuf_append(sb, std::string_view(escape, sizeof escape));
}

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
    json_append_hex_escape(sb, byte);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of a well-formed sequence of the given length.
unsigned utf8_code_point(std::string_view text, size_t length) {
    const auto at = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
    if (length == 2) return ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
    if (length == 3) return ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    return ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
}

void json_append_code_point(strbuf& sb, unsigned code_point) {
    if (code_point < 0x10000) {
        json_append_hex_escape(sb, code_point);
        return;
    }
    const unsigned offset = code_point - 0x10000;
    json_append_hex_escape(sb, 0xD800 + (offset >> 10));
    json_append_hex_escape(sb, 0xDC00 + (offset & 0x3FF));
}

}  // namespace

size_t utf8_sequence_length(std::string_view text, size_t* bad_length) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    // The allowed range of the second byte narrows for the leads that could otherwise spell
    // overlong forms (E0, F0), surrogates (ED) or values above U+10FFFF (F4).
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    size_t good = length == 0 ? 0 : 1;
    if (good == 1 && good < text.size() && at(1) >= low && at(1) <= high) {
        good = 2;
        while (good < length && good < text.size() && is_continuation(at(good))) good++;
    }
    if (length != 0 && good == length) return length;
    if (bad_length) *bad_length = good == 0 ? 1 : good;
    return 0;
}

void json_append_string(strbuf& sb, const char* text) {
    json_append_string(sb, text == nullptr ? std::string_view() : std::string_view(text));
}

namespace {

// Both literals share the loop; ascii decides whether well-formed characters above U+007F pass
// through or become escapes.
void json_append_literal(strbuf& sb, std::string_view text, bool ascii) {
    strbuf_append_char(sb, '"');
    size_t plain_start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            size_t bad = 0;
            const size_t length = utf8_sequence_length(text.substr(i), &bad);
            if (length != 0 && !ascii) {
                i += length;
                continue;
            }
            strbuf_append(sb, text.substr(plain_start, i - plain_start));
            if (length != 0) {
                json_append_code_point(sb, utf8_code_point(text.substr(i), length));
                i += length;
                plain_start = i;
                continue;
            }
            if (ascii) {
                json_append_hex_escape(sb, 0xFFFD);
            } else {
                strbuf_append(sb, replacement_character);
            }
            i += bad;
            plain_start = i;
            continue;
        }
        if (json_needs_escape(byte)) {
            strbuf_append(sb, text.substr(plain_start, i - plain_start));
            json_append_escape(sb, byte);
            plain_start = i + 1;
        }
        i++;
    }
    strbuf_append(sb, text.substr(plain_start));
    strbuf_append_char(sb, '"');
}

}  // namespace

void json_append_string(strbuf& sb, std::string_view text) { json_append_literal(sb, text, false); }

void json_append_string_ascii(strbuf& sb, std::string_view text) { json_append_literal(sb, text, true); }
