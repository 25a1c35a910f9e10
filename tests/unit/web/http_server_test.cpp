// Unit tests for reading a request header: the strict rules that decide between serving,
// answering 400 and closing unanswered, and that reading in pieces judges like reading at once.
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using verdict = http_head_verdict;

// Turns a verdict into its name so that a failed check below prints both names instead of bare
// enum numbers; any value outside the four gives "?".
const char* verdict_name(verdict v) {
    switch (v) {
        case verdict::incomplete: return "incomplete";
        case verdict::complete: return "complete";
        case verdict::malformed: return "malformed";
        case verdict::too_large: return "too_large";
    }
    return "?";
}

// Hands the whole of the raw bytes to http_read_head in one call, the counterpart to the
// byte-by-byte feeding in the last test.
verdict read_at_once(std::string_view raw, http_request& request, http_head& head) {
    return http_read_head(raw, request, head);
}

TEST(HttpReadHead, JudgesEachKindOfHeader) {
    // One row per header: the raw bytes, the verdict they must get, and the Content-Length
    // expected only if the verdict is complete (0 when the head has none).
    struct Case {
        std::string raw;
        verdict expected;
        long long length;
    };
    const std::string host = "Host: 127.0.0.1:8777\r\n";
    // The rows around 50331648 pin the body limit: that length is complete, and 50331649 or any
    // longer number is too_large rather than malformed.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n" + host + "\r\n", verdict::complete, 0},
        {"POST /api/lebt HTTP/1.0\r\n" + host + "Content-Length: 3\r\n\r\nx=1", verdict::complete, 3},
        {"POST / HTTP/1.1\r\ncontent-length:\t 12 \r\n\r\n", verdict::complete, 12},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", verdict::complete, 0},
        {"POST / HTTP/1.1\r\nX-Content-Length: 99\r\n\r\n", verdict::complete, 0},
        {"GET / HTTP/1.1\r\nX-Empty:\r\n\r\n", verdict::complete, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 50331648\r\n\r\n", verdict::complete, 50331648},
        // not yet whole
        {"GET / HTTP/1.1\r\nHost: x\r\n", verdict::incomplete, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", verdict::incomplete, 0},
        {"GE", verdict::incomplete, 0},
        {"", verdict::incomplete, 0},
        // lengths: twice, signed, not a number, empty, and past the limit
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 3 3\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 50331649\r\n\r\n", verdict::too_large, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", verdict::too_large, 0},
        // any transfer coding
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", verdict::malformed, 0},
        {"POST / HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n", verdict::malformed, 0},
        // the method is capital letters, at most 15 of them
        {"get / HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        {"G3T / HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        {"M-SEARCH / HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        {"ABCDEFGHIJKLMNOP / HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        {" GET / HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        {"\r\n\r\n", verdict::malformed, 0},
        // the rest of the request line
        {"GET  / HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        {"GET /\r\n\r\n", verdict::malformed, 0},
        {"GET / HTTP/1.1 \r\n\r\n", verdict::malformed, 0},
        {"GET / FTP/1.1\r\n\r\n", verdict::malformed, 0},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", verdict::malformed, 0},
        // line endings: a bare LF or CR is refused as soon as it arrives
        {"GET / HTTP/1.1\nHost: x\n\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\r\nHost: x\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\rHost: x\r\n\r\n", verdict::malformed, 0},
        // field lines
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", verdict::malformed, 0},
        {"GET / HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n", verdict::malformed, 0},
        {std::string("GET / HTTP/1.1\r\nX-A: a") + '\0' + "b\r\n\r\n", verdict::malformed, 0},
    };
    // Each row gets a fresh request and head, so nothing one row fills can change the next row's
    // verdict.
    for (const Case& c : cases) {
        http_request request;
        http_head head;
        const verdict got = read_at_once(c.raw, request, head);
        // PrintToString escapes the raw bytes, so a failing row shows its CR, LF and NUL
        // characters instead of breaking the message.
        EXPECT_STREQ(verdict_name(got), verdict_name(c.expected)) << testing::PrintToString(c.raw);
        // The length is only checked on complete, since a refused head makes no promise about what
        // content_length holds.
        if (got == verdict::complete) {
            EXPECT_EQ(head.content_length, c.length) << testing::PrintToString(c.raw);
        }
    }
}

// The limit covers the whole head, including the CRLF CRLF that ends it.
TEST(HttpReadHead, HeaderLimitCountsTheEmptyLine) {
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    // start is 23 bytes, so the padding is http_max_header_bytes - 27, and with the closing 4
    // bytes the head is exactly http_max_header_bytes; the over head pads one byte more.
    const std::string fits = start + std::string(http_max_header_bytes - start.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), http_max_header_bytes);
    http_request request;
    http_head head;
    EXPECT_EQ(http_read_head(fits, request, head), verdict::complete);
    const std::string over = start + std::string(http_max_header_bytes - start.size() - 3, 'p') + "\r\n\r\n";
    http_head again;
    EXPECT_EQ(http_read_head(over, request, again), verdict::too_large);
    http_head unfinished;
    // A head with no end yet that is already past the limit must be too_large, not incomplete, so
    // a head that never ends is not waited on forever.
    EXPECT_EQ(http_read_head(start + std::string(70000, 'p'), request, unfinished), verdict::too_large);
}

// The target splits at '?': the path is percent-decoded with '+' as a space, so %2F becomes '/',
// while the query is kept exactly as sent.
TEST(HttpReadHead, SplitsTheTargetAndKeepsTheFieldLines) {
    http_request request;
    ASSERT_TRUE(http_parse_request(
        "POST /api%2Fplatten+x?id=3&a=%2F HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nid=3", request));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/platten x");
    EXPECT_EQ(request.query, "id=3&a=%2F");
    // headers holds the field lines after the request line, up to and including the empty line,
    // but not the body.
    EXPECT_EQ(request.headers, "Host: h\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(request.body, "id=3");
    // The lookup name is lower case while the field is "Host", so matching names ignores case.
    EXPECT_EQ(http_header_values(request, "host"), std::vector<std::string>{"h"});
}

// The body is exactly Content-Length bytes: any more belong to whatever follows, and any fewer
// make the parse fail.
TEST(HttpTakeBody, ExactlyTheStatedLength) {
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n";
    struct Case {
        std::string after_head;
        bool taken;
        std::string body;
    };
    const Case cases[] = {
        {"x=1", true, "x=1"},
        {"x=1GET / HTTP/1.1\r\n\r\n", true, "x=1"},  // a pipelined request is no part of it
        {"x=", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        http_request request;
        EXPECT_EQ(http_parse_request(head + c.after_head, request), c.taken) << c.after_head;
        if (c.taken) {
            EXPECT_EQ(request.body, c.body);
            // body_length must agree with the bytes actually taken.
            EXPECT_EQ(request.body_length, c.body.size());
        }
    }
    // With no Content-Length the body is empty, even when bytes follow the head.
    http_request without_length;
    ASSERT_TRUE(http_parse_request("GET / HTTP/1.1\r\nHost: h\r\n\r\nx=1", without_length));
    EXPECT_EQ(without_length.body, "");
}

// Feeding a head in growing prefixes must reach the same verdict and fill the same fields as
// reading it at once, for a good head, a duplicate length and a bare LF.
TEST(HttpReadHead, PiecesGiveTheSameVerdictAsTheWhole) {
    const std::string samples[] = {
        "POST /api/lebt?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 4\r\n\r\nx=12",
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\n\n",
    };
    for (const std::string& raw : samples) {
        http_request whole_request;
        http_head whole_head;
        const verdict whole = http_read_head(raw, whole_request, whole_head);
        // one byte at a time, as a slow peer would send it
        http_request request;
        http_head head;
        verdict got = verdict::incomplete;
        // Stops at the first prefix that settles the verdict; if none does, got stays incomplete
        // and must still match the whole read.
        for (size_t n = 1; n <= raw.size() && got == verdict::incomplete; n++) {
            // Each call sees the prefix from the first byte, reusing the same request and head, so
            // anything left from an earlier incomplete call is checked not to change the result.
            got = http_read_head(std::string_view(raw).substr(0, n), request, head);
        }
        EXPECT_EQ(got, whole) << raw;
        EXPECT_EQ(request.path, whole_request.path);
        EXPECT_EQ(request.headers, whole_request.headers);
        // header_end must match too, so the end of the head is found at the same offset whichever
        // way the bytes arrived.
        EXPECT_EQ(head.header_end, whole_head.header_end);
    }
}

}  // namespace
