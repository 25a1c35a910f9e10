// Form decoding and parameter lookup on any bytes: decoding never grows a text, ends a value at
// a decoded 0 byte, and a parameter that is found is also reported present.
#include <cstddef>
#include <cstdint>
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
    return 0;
}
