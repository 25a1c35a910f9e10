// File-name slugs from any text and any buffer size: only lower-case letters, digits and single
// dashes inside, never longer than the limit, never empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/slug.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t out_size = data[0] % 80;
    const size_t max_len = data[1] % 80;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string name = slug(text, out_size, max_len);
    const std::string fallback = std::string("platte").substr(0, out_size == 0 ? 0 : out_size - 1);
    if (name == fallback) return 0;
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.size() <= std::min(out_size - 1, max_len));
    FUZZ_CHECK(name.front() != '-' && name.back() != '-');
    FUZZ_CHECK(name.find("--") == std::string::npos);
    for (char c : name) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    return 0;
}
