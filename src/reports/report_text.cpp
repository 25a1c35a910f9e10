// Money, number text, whole-number reading and UTF-8 byte caps for the reports.
// Numbers go through std::to_chars, so a German locale never turns a point into a comma.
#include "reports/report_text.h"

#include <charconv>
#include <climits>
#include <cmath>

int64_t money_add(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? money_limit_cents : -money_limit_cents;
    if (sum < -money_limit_cents) return -money_limit_cents;
    return sum;
}

void number_append(strbuf& out, int64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    strbuf_append_bytes(out, text, static_cast<size_t>(result.ptr - text));
}

void money_append_decimal(strbuf& out, int64_t cents) {
    // The magnitude as unsigned, so even the most negative value has one.
    const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    if (cents < 0) strbuf_append_char(out, '-');
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, magnitude / 100);
    strbuf_append_bytes(out, text, static_cast<size_t>(result.ptr - text));
    const char decimals[3] = {'.', static_cast<char>('0' + magnitude % 100 / 10), static_cast<char>('0' + magnitude % 10)};
    strbuf_append_bytes(out, decimals, 3);
}

void number_append_fixed(strbuf& out, double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        // Beyond any page; a plain 0 keeps the content stream readable.
        strbuf_append_char(out, '0');
        return;
    }
    std::string_view written(text, static_cast<size_t>(result.ptr - text));
    // "-0.00" reads as 0 everywhere, but a bare sign before zeros looks like a fault in the file.
    if (written.front() == '-' && written.find_first_not_of("-0.") == std::string_view::npos) written.remove_prefix(1);
    strbuf_append(out, written);
}

int whole_number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = max_bytes;
    // Step back over continuation bytes to the start of the character the cut would split.
    size_t back = end;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) back--;
    const unsigned char lead = static_cast<unsigned char>(text[back]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (back + length > end) end = back;
    return text.substr(0, end);
}
