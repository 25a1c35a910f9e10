// Standard-alphabet Base64 decoder that tolerates line breaks, padding and stray characters.
// Leftover bits that do not fill a byte are dropped rather than reported.
#include "base/base64.h"

#include <cstdint>

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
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
