// Base64 for images the page uploads as data URLs and for the protected token in the settings file.
// Decoding is lenient on purpose: anything outside the standard alphabet is skipped, padding included.
#pragma once
#include <string>
#include <string_view>

// The decoded bytes; an input without any alphabet character gives none.
[[nodiscard]] std::string base64_decode(std::string_view text);

// Standard alphabet with "=" padding and no line breaks.
[[nodiscard]] std::string base64_encode(std::string_view bytes);
