// Unit tests for strbuf: growth steps, the terminator, binary content and hand-over.
// Capacities are checked exactly because other code relies on the 256-then-double rule.
#include "base/strbuf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace {

// The expected capacities follow 256 doubled until the text plus one terminator byte fits: 255
// bytes need 256, 256 bytes need 257 and so get 512, and 5000 bytes need 5001 and so get 8192.
TEST(StrbufGrowth, FirstAppendPicksSmallestDoublingOf256) {
    struct Case {
        size_t append;
        uint64_t capacity;
    };
    const Case cases[] = {
        {1, 256}, {10, 256}, {255, 256},  // 255 bytes plus terminator fill 256 exactly
        {256, 512}, {300, 512}, {511, 512}, {512, 1024}, {5000, 8192},
    };
    // Each case starts from a fresh buffer, so the capacity shows only the first growth step.
    for (const Case& c : cases) {
        strbuf sb;
        const std::string text(c.append, 'x');
        strbuf_append(sb, text.c_str());
        EXPECT_EQ(sb.capacity, c.capacity) << "append of " << c.append;
        EXPECT_EQ(sb.length, c.append);
        // The terminator sits at data[length], inside the capacity, so the bytes can also be read
        // as a C string.
        EXPECT_EQ(sb.data[sb.length], '\0');
    }
}

TEST(StrbufGrowth, LaterAppendsDoubleTheExistingCapacity) {
    strbuf sb;
    strbuf_append(sb, std::string(200, 'a'));
    EXPECT_EQ(sb.capacity, 256u);
    // 200 + 100 + 1 = 301 bytes no longer fit 256, so the capacity doubles once to 512.
    strbuf_append(sb, std::string(100, 'b'));
    EXPECT_EQ(sb.capacity, 512u);
    strbuf_append(sb, std::string(800, 'c'));  // 1101 bytes needed: 512 doubles twice
    EXPECT_EQ(sb.capacity, 2048u);
    EXPECT_EQ(sb.view(), std::string(200, 'a') + std::string(100, 'b') + std::string(800, 'c'));
}

TEST(StrbufGrowth, ReserveThatAlreadyFitsKeepsTheArray) {
    strbuf sb;
    strbuf_append(sb, "abc");
    const char* before = sb.data;
    strbuf_reserve(sb, 252);  // 3 + 252 + 1 = 256
    EXPECT_EQ(sb.data, before);
    EXPECT_EQ(sb.capacity, 256u);
    // One byte more than fits: 3 + 253 + 1 = 257 forces a doubling from 256 to 512.
    strbuf_reserve(sb, 253);
    EXPECT_EQ(sb.capacity, 512u);
    EXPECT_EQ(sb.view(), "abc");
}

// EXPECT_EXIT runs each block in a child process and matches exit code 1 together with the message
// on standard error, so the test process itself keeps running.
TEST(StrbufGrowthDeathTest, ImpossibleSizeEndsTheProgramWithMessage) {
    EXPECT_EXIT(
        {
            strbuf sb;
            strbuf_append(sb, "x");
            strbuf_reserve(sb, UINT64_MAX / 2);
        },
        testing::ExitedWithCode(1), "Kein Speicher");
    // The sum length + extra + 1 would wrap around to a size that seems to fit.
    EXPECT_EXIT(
        {
            strbuf sb;
            strbuf_append(sb, "x");
            strbuf_reserve(sb, UINT64_MAX);
        },
        testing::ExitedWithCode(1), "Kein Speicher");
}

// A null pointer and a zero count are both treated as nothing to append, so the buffer keeps its
// unallocated state of null data, zero length and zero capacity.
TEST(StrbufAppend, EmptyOrNullInputAllocatesNothing) {
    strbuf sb;
    strbuf_append(sb, "");
    strbuf_append(sb, static_cast<const char*>(nullptr));
    strbuf_append(sb, std::string_view());
    strbuf_append_bytes(sb, nullptr, 5);
    strbuf_append_bytes(sb, "abc", 0);
    EXPECT_EQ(sb.data, nullptr);
    EXPECT_EQ(sb.length, 0u);
    EXPECT_EQ(sb.capacity, 0u);
    EXPECT_EQ(sb.view(), "");
    EXPECT_EQ(strbuf_detach(sb), "");
}

TEST(StrbufAppend, BinaryBytesKeepTheirZerosAndLengthCountsThem) {
    strbuf sb;
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', 0x00, 0xFF, 0x00};
    strbuf_append_bytes(sb, bytes, sizeof bytes);
    strbuf_append_char(sb, '\0');
    strbuf_append(sb, std::string_view("a\0b", 3));
    // 7 bytes from the array, one appended zero and the 3 bytes of "a\0b" give 11, with every
    // embedded zero counted in the length.
    ASSERT_EQ(sb.length, sizeof bytes + 1 + 3);
    EXPECT_EQ(std::memcmp(sb.data, bytes, sizeof bytes), 0);
    EXPECT_EQ(sb.view().substr(sizeof bytes), std::string_view("\0a\0b", 4));
    EXPECT_EQ(sb.data[sb.length], '\0');
}

// strlen equals the length after every single append, which proves the terminator is rewritten
// each time, also when the 256th byte needs 257 bytes and forces a regrowth; 301 bytes end in a
// capacity of 512.
TEST(StrbufAppend, MixedAppendsStayTerminatedAcrossRegrowth) {
    strbuf sb;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        strbuf_append_char(sb, static_cast<char>('a' + i % 26));
        expected.push_back(static_cast<char>('a' + i % 26));
        ASSERT_EQ(std::strlen(sb.data), sb.length);
    }
    EXPECT_EQ(sb.view(), expected);
    EXPECT_EQ(sb.capacity, 512u);
}

TEST(StrbufAppendf, AppendsExpansionAndReturnsItsLength) {
    strbuf sb;
    strbuf_append(sb, "n=");
    // "42|-7|123456789|ä|003.1" is 24 bytes: 3 + 3 + 10, then 3 for "ä|" because ä is two UTF-8
    // bytes, then 5 because %05.1f pads 3.1 to five characters.
    EXPECT_EQ(strbuf_appendf(sb, "%zu|%lld|%ld|%s|%05.1f", size_t{42}, -7LL, 123456789L, "ä", 3.14159), 24);
    EXPECT_EQ(sb.view(), "n=42|-7|123456789|ä|003.1");

    // An expansion longer than the first capacity must be reserved in one step, not cut.
    const std::string long_text(1000, 'z');
    EXPECT_EQ(strbuf_appendf(sb, "[%s]", long_text.c_str()), 1002);
    // 26 is the 2 bytes of "n=" plus the 24 bytes of the first expansion.
    EXPECT_EQ(sb.length, 26u + 1002u);
    EXPECT_EQ(sb.view().substr(26), "[" + long_text + "]");
    EXPECT_EQ(sb.data[sb.length], '\0');
}

// An empty expansion leaves the buffer unallocated, and a negative return leaves both the content
// and the terminator as they were.
TEST(StrbufAppendf, ZeroOrFailedExpansionAppendsNothing) {
    strbuf sb;
    EXPECT_EQ(strbuf_appendf(sb, "%s", ""), 0);
    EXPECT_EQ(sb.data, nullptr);

    strbuf_append(sb, "keep");
    // The C locale cannot convert the euro sign, so the formatter reports failure.
    EXPECT_LT(strbuf_appendf(sb, "%ls", L"\u20AC"), 0);
    EXPECT_EQ(sb.view(), "keep");
    EXPECT_EQ(sb.data[sb.length], '\0');
}

// Detach hands over all bytes, the embedded zero included, and zeroes the fields; after free the
// buffer grows again from the first step of 256.
TEST(StrbufOwnership, DetachAndFreeLeaveTheBufferZeroedAndReusable) {
    strbuf sb;
    strbuf_append(sb, std::string_view("x\0y", 3));
    EXPECT_EQ(strbuf_detach(sb), std::string("x\0y", 3));
    EXPECT_EQ(sb.data, nullptr);
    EXPECT_EQ(sb.length, 0u);
    EXPECT_EQ(sb.capacity, 0u);

    strbuf_append(sb, "again");
    strbuf_free(sb);
    EXPECT_EQ(sb.data, nullptr);
    EXPECT_EQ(sb.length, 0u);
    EXPECT_EQ(sb.capacity, 0u);
    strbuf_free(sb);  // a second free must be harmless
    strbuf_append(sb, "fresh");
    EXPECT_EQ(sb.view(), "fresh");
    EXPECT_EQ(sb.capacity, 256u);
}

TEST(StrbufOwnership, MoveStealsAndLeavesSourceEmpty) {
    strbuf a;
    strbuf_append(a, "record");
    const char* array = a.data;

    // The move constructor takes over the same array rather than a copy, which is why the pointer
    // is compared.
    strbuf b(std::move(a));
    EXPECT_EQ(b.data, array);
    EXPECT_EQ(b.view(), "record");
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.length, 0u);
    EXPECT_EQ(a.capacity, 0u);

    strbuf c;
    strbuf_append(c, "replaced");
    // Move assignment replaces the existing content of c with the array of b.
    c = std::move(b);
    EXPECT_EQ(c.view(), "record");
    EXPECT_EQ(b.data, nullptr);

    // The moved-from buffer is an ordinary empty one.
    strbuf_append(a, "new");
    EXPECT_EQ(a.view(), "new");
}

}  // namespace
