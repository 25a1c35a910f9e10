// Growable byte buffer that every response, JSON text and report is built in.
// Always terminated after an append, so it doubles as a C text; may also carry binary bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct strbuf {
    char* data = nullptr;  // malloc/realloc owned; null until the first byte is appended
    uint64_t length = 0;   // bytes in use, terminator not counted
    uint64_t capacity = 0; // bytes allocated

    strbuf() = default;
    ~strbuf();
    strbuf(const strbuf&) = delete;
    strbuf& operator=(const strbuf&) = delete;
    strbuf(strbuf&& o) noexcept;
    strbuf& operator=(strbuf&& o) noexcept;

    std::string_view view() const;
};

// Room for extra more bytes plus the terminator. Running out of memory ends the
// program with exit code 1: no caller could do anything sensible with the failure.
void strbuf_reserve(strbuf& sb, uint64_t extra);

// Null or empty text appends nothing and allocates nothing.
void strbuf_append(strbuf& sb, const char* text);
void strbuf_append(strbuf& sb, std::string_view text);
void strbuf_append_bytes(strbuf& sb, const void* bytes, size_t n);
void strbuf_append_char(strbuf& sb, char c);

// Bytes appended, or the formatter's zero or negative result, in which case nothing is appended.
#ifdef __MINGW32__
// The Windows build formats with MinGW's C99 printf (%zu, %lld), not the system's older one.
int strbuf_appendf(strbuf& sb, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#else
int strbuf_appendf(strbuf& sb, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif

void strbuf_free(strbuf& sb);

// The contents as a string; the buffer is left empty and owns nothing.
std::string strbuf_detach(strbuf& sb);
