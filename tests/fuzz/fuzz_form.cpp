// Form decoding and parameter lookup on any bytes: decoding never grows a text, ends a value at
// a decoded 0 byte, a parameter that is found is also reported present, and a value that a 0
// byte would cut is found only where one was sent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/form.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string decoded = form_decode(all.data(), all.size());
    FUZZ_CHECK(decoded.size() <= all.size());
    FUZZ_CHECK(decoded.find('\0') == std::string::npos);

    // Up to the first tab is the name looked for, the rest the parameter text.
    const size_t tab = all.find('\t');
    const std::string_view name = tab == std::string_view::npos ? std::string_view("a") : all.substr(0, tab);
    const std::string_view params = tab == std::string_view::npos ? all : all.substr(tab + 1);
    const std::string value = form_param(params, name);
    const bool present = form_has_param(params, name);
    if (!value.empty()) FUZZ_CHECK(present);
    FUZZ_CHECK(value.find('\0') == std::string::npos);

    // A field reported as holding a 0 byte is one the lookup sees.
    const std::optional<std::string_view> cut = form_field_with_zero_byte(params);
    if (cut) FUZZ_CHECK(form_has_param(params, *cut));
    // Decoding meets a 0 byte only where one was sent raw or as %00.
    if (params.find('\0') == std::string_view::npos && params.find("%00") == std::string_view::npos) FUZZ_CHECK(!cut);
    return 0;
}
