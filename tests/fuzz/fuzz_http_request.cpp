// The request reader and the checks that run on the header before any body is taken: any bytes
// in, split anywhere, must give the same verdict as the whole, within the limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "web/http_server.h"
#include "web/request_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks where the bytes are cut in two, as two receive pieces would be.
    const size_t cut = size > 1 ? data[0] % size : 0;
    const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);

    http_request whole_request;
    http_head whole_head;
    const http_head_verdict whole = http_read_head(raw, whole_request, whole_head);

    http_request request;
    http_head head;
    http_head_verdict verdict = http_read_head(raw.substr(0, cut < raw.size() ? cut : raw.size()), request, head);
    if (verdict == http_head_verdict::incomplete) verdict = http_read_head(raw, request, head);
    FUZZ_CHECK(verdict == whole);

    if (whole == http_head_verdict::complete) {
        FUZZ_CHECK(whole_head.header_end <= raw.size());
        FUZZ_CHECK(whole_head.header_end <= http_max_header_bytes);
        FUZZ_CHECK(whole_head.content_length >= 0 && whole_head.content_length <= http_max_body_bytes);
        FUZZ_CHECK(!whole_request.method.empty() && whole_request.method.size() <= http_max_method_bytes);
        for (char c : whole_request.method) FUZZ_CHECK(c >= 'A' && c <= 'Z');
        FUZZ_CHECK(request.method == whole_request.method && request.path == whole_request.path);
        FUZZ_CHECK(request.query == whole_request.query && request.headers == whole_request.headers);
        FUZZ_CHECK(head.header_end == whole_head.header_end && head.content_length == whole_head.content_length);
        (void)request_guard_allows(whole_request, 8777);
        (void)http_header_values(whole_request, "Origin");
        // The body is exactly the stated length: bytes after it are dropped, fewer are refused.
        http_request parsed;
        const size_t after_head = raw.size() - whole_head.header_end;
        const size_t stated = static_cast<size_t>(whole_head.content_length);
        FUZZ_CHECK(http_parse_request(raw, parsed) == (after_head >= stated));
        if (after_head >= stated) FUZZ_CHECK(parsed.body == raw.substr(whole_head.header_end, stated));
    }
    if (whole == http_head_verdict::incomplete) FUZZ_CHECK(raw.size() <= http_max_header_bytes);
    return 0;
}
