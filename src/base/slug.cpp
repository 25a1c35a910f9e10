// Turns a title into a name that is safe on every file system the catalogue may live on.
// German umlauts and sharp s fold to their base letter; every other non-ASCII run becomes a dash.
#include "base/slug.h"

#include <algorithm>

namespace {

constexpr std::string_view slug_fallback = "platte";

bool slug_is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char slug_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

// The base letter of the second byte of a two-byte character starting with 0xC3, or 0
// when that character is not one of the German umlauts or sharp s.
char slug_german_fold(unsigned char second) {
    switch (second) {
        case 0x84: case 0xA4: return 'a';  // Ä ä
        case 0x96: case 0xB6: return 'o';  // Ö ö
        case 0x9C: case 0xBC: return 'u';  // Ü ü
        case 0x9F: return 's';             // ß
        default: return 0;
    }
}

bool slug_is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string slug_fallback_for(size_t out_size) {
    if (out_size == 0) return {};
    return std::string(slug_fallback.substr(0, out_size - 1));
}

}  // namespace

std::string slug(std::string_view text, size_t out_size, size_t max_len) {
    if (out_size == 0) return {};
    const size_t limit = std::min(out_size - 1, max_len);
    if (text.empty() || limit == 0) return slug_fallback_for(out_size);

    std::string out;
    // Starts set so that leading separators leave no dash.
    bool last_was_dash = true;
    for (size_t i = 0; i < text.size() && out.size() < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char letter = 0;
        if (slug_is_ascii_alnum(c)) {
            letter = slug_lower(c);
        } else if (c == 0xC3 && i + 1 < text.size() &&
                   slug_is_continuation(static_cast<unsigned char>(text[i + 1]))) {
            letter = slug_german_fold(static_cast<unsigned char>(text[i + 1]));
            ++i;
        }
        if (letter != 0) {
            out.push_back(letter);
            last_was_dash = false;
        } else if (!last_was_dash) {
            out.push_back('-');
            last_was_dash = true;
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) return slug_fallback_for(out_size);
    return out;
}
