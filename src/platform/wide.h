// UTF-8 inside the program, UTF-16 at the Windows calls: the two conversions between them.
// Only the Windows half of the platform seam uses them.
#pragma once
#ifdef _WIN32
#include <optional>
#include <string>
#include <string_view>

// UTF-8 to UTF-16 (MultiByteToWideChar, CP_UTF8); none when the text is not valid UTF-8, so a
// broken name never reaches a file call as some other name.
[[nodiscard]] std::optional<std::wstring> utf8_to_wide(std::string_view text);
// UTF-16 to UTF-8 (WideCharToMultiByte, CP_UTF8); the empty text when the conversion fails.
[[nodiscard]] std::string wide_to_utf8(std::wstring_view wide);
#endif
