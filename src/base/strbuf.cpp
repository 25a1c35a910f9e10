// Growth, appends and hand-over of strbuf.
// Capacity starts at 256 and doubles, so a long response costs only a few reallocations.
#include "base/strbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Worked growth from empty: a first append of 300 bytes needs 301, so capacity goes 256, then 512.
constexpr uint64_t strbuf_first_capacity = 256;

// _exit ends the process at once, without destructors or atexit handlers.
[[noreturn]] void strbuf_out_of_memory() {
    std::fputs("Kein Speicher\n", stderr);
    _exit(1);
}

// Leaves the buffer owning nothing, so a later free or destructor on it does nothing.
void strbuf_zero(strbuf& sb) {
    sb.data = nullptr;
    sb.length = 0;
    sb.capacity = 0;
}

// Callers have reserved n bytes beforehand.
void strbuf_put(strbuf& sb, const void* bytes, size_t n) {
    // Writing the terminator at data[length] relies on the extra byte that strbuf_reserve always
    // adds.
    std::memcpy(sb.data + sb.length, bytes, n);
    sb.length += n;
    sb.data[sb.length] = '\0';
}

}  // namespace

strbuf::~strbuf() { strbuf_free(*this); }

strbuf::strbuf(strbuf&& o) noexcept : data(o.data), length(o.length), capacity(o.capacity) {
    strbuf_zero(o);
}

strbuf& strbuf::operator=(strbuf&& o) noexcept {
    // Without this check a self-move would free the data and then keep the freed pointer.
    if (this != &o) {
        strbuf_free(*this);
        data = o.data;
        length = o.length;
        capacity = o.capacity;
        strbuf_zero(o);
    }
    return *this;
}

std::string_view strbuf::view() const {
    if (data == nullptr) return {};
    return {data, static_cast<size_t>(length)};
}

void strbuf_reserve(strbuf& sb, uint64_t extra) {
    // A request this large could never be allocated; without the check the sum would wrap
    // around and look like it already fits.
    if (extra > UINT64_MAX - sb.length - 1) strbuf_out_of_memory();
    // The +1 is the room for the terminator that strbuf_put writes.
    const uint64_t need = sb.length + extra + 1;
    if (sb.capacity >= need) return;

    uint64_t capacity = sb.capacity == 0 ? strbuf_first_capacity : sb.capacity;
    while (capacity < need) {
        // Doubling past this would wrap, so the exact need is taken instead.
        if (capacity > UINT64_MAX / 2) {
            capacity = need;
            break;
        }
        capacity *= 2;
    }
    // Only a 32-bit size_t can fall short of a 64-bit capacity here.
    if (capacity > SIZE_MAX) strbuf_out_of_memory();
    auto* grown = static_cast<char*>(std::realloc(sb.data, static_cast<size_t>(capacity)));
    if (grown == nullptr) strbuf_out_of_memory();
    sb.data = grown;
    sb.capacity = capacity;
}

void strbuf_append(strbuf& sb, const char* text) {
    if (text == nullptr) return;
    strbuf_append_bytes(sb, text, std::strlen(text));
}

void strbuf_append(strbuf& sb, std::string_view text) {
    strbuf_append_bytes(sb, text.data(), text.size());
}

void strbuf_append_bytes(strbuf& sb, const void* bytes, size_t n) {
    if (bytes == nullptr || n == 0) return;
    strbuf_reserve(sb, n);
    strbuf_put(sb, bytes, n);
}

void strbuf_append_char(strbuf& sb, char c) {
    strbuf_reserve(sb, 1);
    strbuf_put(sb, &c, 1);
}

int strbuf_appendf(strbuf& sb, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    // The first vsnprintf consumes its va_list, so measuring needs a copy and the writing pass
    // uses the original.
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n > 0) {
        strbuf_reserve(sb, static_cast<uint64_t>(n));
        // n + 1 lets vsnprintf write its own terminator into the byte that reserve added.
        std::vsnprintf(sb.data + sb.length, static_cast<size_t>(n) + 1, format, args);
        sb.length += static_cast<uint64_t>(n);
    }
    va_end(args);
    return n;
}

void strbuf_free(strbuf& sb) {
    std::free(sb.data);
    strbuf_zero(sb);
}

std::string strbuf_detach(strbuf& sb) {
    // The bytes are copied before strbuf_free releases them.
    std::string text(sb.view());
    strbuf_free(sb);
    return text;
}
