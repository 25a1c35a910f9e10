// The one escaping rule for string values in the JSON the server writes by hand.
// Only what JSON requires is escaped; UTF-8 and the slash pass through unchanged.
#pragma once
#include <string_view>

#include "base/strbuf.h"

// Appends text as one JSON string literal, quotes included; null gives "".
void json_append_string(strbuf& sb, const char* text);
// Embedded 0 bytes come out as \u0000.
void json_append_string(strbuf& sb, std::string_view text);
