// Blank test and trimming with a fixed white-space set.
// isspace() is avoided: its answer for bytes of UTF-8 letters depends on the locale.
#include "base/text.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool text_is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool text_is_blank(std::string_view text) {
    for (char c : text) {
        if (!text_is_white(c)) return false;
    }
    return true;
}

void text_trim(std::string& text) {
    size_t end = text.size();
    while (end > 0 && text_is_white(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && text_is_white(text[start])) ++start;
    text.erase(end);
    text.erase(0, start);
}

bool text_equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}
