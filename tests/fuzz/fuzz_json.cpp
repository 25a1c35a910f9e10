// JSON string literals from any bytes: always one valid JSON string of well-formed UTF-8, which
// reads back as the input itself whenever the input was UTF-8. The ASCII form holds no byte above
// 0x7F and reads back as the plain form does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    strbuf literal;
    json_append_string(literal, text);
    std::string read_back;
    FUZZ_CHECK(fuzz::json_valid(literal.view(), &read_back));
    FUZZ_CHECK(fuzz::utf8_valid(read_back));
    if (fuzz::utf8_valid(text)) FUZZ_CHECK(read_back == text);
    strbuf ascii;
    json_append_string_ascii(ascii, text);
    for (const char c : ascii.view()) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    std::string ascii_read_back;
    FUZZ_CHECK(fuzz::json_valid(ascii.view(), &ascii_read_back));
    FUZZ_CHECK(ascii_read_back == read_back);
    strbuf_free(ascii);
    strbuf_free(literal);
    return 0;
}
