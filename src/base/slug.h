// File-name-safe forms of titles and names, for cover images and backups.
// The result is lower-case ASCII letters, digits and single dashes, with a fixed fallback name.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// At most min(out_size - 1, max_len) bytes; "platte" (cut to out_size - 1) when nothing
// usable is left. out_size is the size of the buffer the name is meant for, terminator included.
[[nodiscard]] std::string slug(std::string_view text, size_t out_size, size_t max_len);
