// Base64 decoding for images the page uploads as data URLs.
// Lenient on purpose: anything outside the standard alphabet is skipped, padding included.
#pragma once
#include <string>
#include <string_view>

// The decoded bytes; an input without any alphabet character gives none.
[[nodiscard]] std::string base64_decode(std::string_view text);
