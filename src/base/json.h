// The one escaping rule for string values in the JSON the server writes by hand.
// Only what JSON requires is escaped; UTF-8 and the slash pass through unchanged, unless the
// ASCII form is asked for.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/strbuf.h"

// Appends text as one JSON string literal, quotes included; null gives "".
// Bytes that are not well-formed UTF-8 come out as U+FFFD, one per maximal ill-formed
// subsequence, so every reply parses; the text itself is left as it is.
void json_append_string(strbuf& sb, const char* text);
// Embedded 0 bytes come out as \u0000.
void json_append_string(strbuf& sb, std::string_view text);
// The same literal in plain ASCII: every character above U+007F is written as a \u escape (a
// surrogate pair above U+FFFF). Browsers turn a reply that is all ASCII into text several times
// faster, which counts for the record list of tens of megabytes.
void json_append_string_ascii(strbuf& sb, std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when it is ill-formed;
// then *bad_length receives how many bytes form the maximal ill-formed subsequence (at least 1).
[[nodiscard]] size_t utf8_sequence_length(std::string_view text, size_t* bad_length);
