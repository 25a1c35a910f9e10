// Base64 on any bytes: decoding never overruns its size rule, and encoding then decoding gives
// back the bytes themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = base64_decode(bytes);
    FUZZ_CHECK(decoded.size() <= size / 4 * 3 + 4);
    const std::string encoded = base64_encode(bytes);
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    FUZZ_CHECK(base64_decode(encoded) == bytes);
    return 0;
}
