// The UTF-8 and UTF-16 conversions of the Windows half; a text with a zero byte in it converts
// with that zero, and the callers that hand names to the system refuse such names first.
#include "platform/wide.h"

#include <windows.h>

#include <climits>

std::optional<std::wstring> utf8_to_wide(std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units) != units) {
        return std::nullopt;
    }
    return wide;
}

std::string wide_to_utf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) return std::string();
    const int size = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string text(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr) != bytes) {
        return std::string();
    }
    return text;
}
