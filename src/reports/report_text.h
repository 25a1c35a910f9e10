// Small text and number helpers shared by the statistics and the inventory list: money in whole
// cents, locale-free number text, whole-number reading and byte caps that respect UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strbuf.h"

// The largest amount of money any figure can hold, in cents; sums stop here instead of wrapping.
constexpr int64_t money_limit_cents = INT64_MAX;

// a + b, held within -money_limit_cents .. money_limit_cents.
[[nodiscard]] int64_t money_add(int64_t a, int64_t b);

// Cents as a decimal number with a point and two decimals ("1234.50", "-0.07", never "-0.00").
void money_append_decimal(strbuf& out, int64_t cents);

// Appends a whole number in decimal, whatever the process locale.
void number_append(strbuf& out, int64_t value);
// A number with a fixed count of decimals and a decimal point, whatever the process locale.
void number_append_fixed(strbuf& out, double value, int decimals);

// Leading white space and a sign allowed, digits up to the first other byte; no digits give 0.
// Values beyond the 32-bit range are held at its ends.
[[nodiscard]] int whole_number(std::string_view text);

// The longest start of text that has at most max_bytes bytes and does not end inside a UTF-8
// character (a sequence of continuation bytes after a lead byte).
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, size_t max_bytes);
