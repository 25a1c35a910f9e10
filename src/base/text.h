// White-space tests and trimming for values typed into the record form and settings.
// White space is the six ASCII controls and space; bytes from 128 up never count, whatever the locale.
#pragma once
#include <string>
#include <string_view>

[[nodiscard]] bool text_is_blank(std::string_view text);
void text_trim(std::string& text);
// Byte-wise comparison that folds only the ASCII letters A to Z, as HTTP names and file
// extensions need; every other byte must match exactly.
[[nodiscard]] bool text_equals_ignoring_case(std::string_view a, std::string_view b);
