// Form decoding and parameter lookup for requests from the page.
// Lookups are byte-wise and case-sensitive: the page always sends the names exactly as expected.
#include "base/form.h"

namespace {

int form_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of the two hex digits at bytes[i+1], bytes[i+2], or -1 when they are not both there.
int form_escape_value(const char* bytes, size_t n, size_t i) {
    if (n - i < 3) return -1;
    const int high = form_hex_value(bytes[i + 1]);
    const int low = form_hex_value(bytes[i + 2]);
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

// Whether decoding the value would meet a 0 byte, written raw or as an escape.
bool form_value_holds_zero(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') return true;
        if (raw[i] != '%') continue;
        const int escaped = form_escape_value(raw.data(), raw.size(), i);
        if (escaped == 0) return true;
        if (escaped > 0) i += 2;
    }
    return false;
}

}  // namespace

std::string form_decode(const char* bytes, size_t n) {
    std::string value;
    if (bytes == nullptr) return value;
    value.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            const int escaped = form_escape_value(bytes, n, i);
            if (escaped >= 0) {
                c = static_cast<char>(escaped);
                i += 2;
            }
        }
        // Values are used as C texts further on, so nothing after a 0 byte could survive anyway.
        if (c == '\0') break;
        value.push_back(c);
    }
    return value;
}

std::string form_param(std::string_view params, std::string_view name) {
    size_t start = 0;
    while (start <= params.size()) {
        size_t end = params.find('&', start);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view segment = params.substr(start, end - start);
        const size_t equals = segment.find('=');
        if (equals != std::string_view::npos && segment.substr(0, equals) == name) {
            const std::string_view raw = segment.substr(equals + 1);
            return form_decode(raw.data(), raw.size());
        }
        start = end + 1;
    }
    return {};
}

bool form_has_param(std::string_view params, std::string_view name) {
    const auto named_at = [&](size_t pos) {
        return params.substr(pos, name.size()) == name && params.size() > pos + name.size() &&
               params[pos + name.size()] == '=';
    };
    if (named_at(0)) return true;
    for (size_t amp = params.find('&'); amp != std::string_view::npos; amp = params.find('&', amp + 1)) {
        if (named_at(amp + 1)) return true;
    }
    return false;
}

std::optional<std::string_view> form_field_with_zero_byte(std::string_view params) {
    size_t start = 0;
    while (start < params.size()) {
        size_t end = params.find('&', start);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view segment = params.substr(start, end - start);
        const size_t equals = segment.find('=');
        if (equals != std::string_view::npos && form_value_holds_zero(segment.substr(equals + 1))) {
            return segment.substr(0, equals);
        }
        start = end + 1;
    }
    return std::nullopt;
}
