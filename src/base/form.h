// Reading parameters out of query strings and form-encoded request bodies.
// An absent parameter and an empty one read alike; form_has_param tells them apart.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Plus becomes space, %XX becomes its byte; a malformed escape is kept as written.
// The value ends at the first 0 byte, so a decoded %00 cuts it short.
[[nodiscard]] std::string form_decode(const char* bytes, size_t n);

// The name of the first field whose value holds a 0 byte, raw or as %00, once decoded; such a
// value would be read cut short, so a request that stores it is refused instead.
[[nodiscard]] std::optional<std::string_view> form_field_with_zero_byte(std::string_view params);

// Decoded value of the first segment whose name equals name exactly; empty when none does.
[[nodiscard]] std::string form_param(std::string_view params, std::string_view name);

// Whether name= appears as a segment start, also with an empty value.
[[nodiscard]] bool form_has_param(std::string_view params, std::string_view name);
