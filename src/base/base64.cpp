// Standard-alphabet Base64: a strict encoder, and a decoder that tolerates line breaks, padding
// and stray characters. Leftover bits that do not fill a byte are dropped rather than reported.
#include "base/base64.h"

#include <cstdint>

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The last group of an input may be short; its missing bytes count as zero bits.
uint32_t base64_byte_or_zero(std::string_view bytes, size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
}

}  // namespace

std::string base64_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 4);
    uint32_t bits = 0;
    int bit_count = 0;
    for (char c : text) {
        const int value = base64_value(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    return bytes;
}

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t present = bytes.size() - i;
        const uint32_t group = base64_byte_or_zero(bytes, i) << 16 | base64_byte_or_zero(bytes, i + 1) << 8 |
                               base64_byte_or_zero(bytes, i + 2);
        text.push_back(base64_alphabet[(group >> 18) & 0x3F]);
        text.push_back(base64_alphabet[(group >> 12) & 0x3F]);
        text.push_back(present > 1 ? base64_alphabet[(group >> 6) & 0x3F] : '=');
        text.push_back(present > 2 ? base64_alphabet[group & 0x3F] : '=');
    }
    return text;
}
