// Checks the fuzz targets share: an independent reader of UTF-8 and of JSON text, so a target can
// insist that whatever the program writes is well formed, and a way to stop on a broken promise.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Stops the run so libFuzzer keeps the input that broke the promise.
#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

namespace fuzz {

// Well-formed UTF-8 as the Unicode standard defines it (table 3-7), written out by ranges.
inline bool utf8_valid(std::string_view text) {
    // Any lead byte or follow byte outside the ranges below returns false. in() checks the bound
    // first, so a sequence cut off at the end of the text fails without reading past it.
    size_t i = 0;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto in = [&](size_t at, unsigned lo, unsigned hi) { return at < text.size() && byte(at) >= lo && byte(at) <= hi; };
    while (i < text.size()) {
        const unsigned c = byte(i);
        if (c < 0x80) { i += 1; continue; }
        // C0 and C1 are left out, as they could only start overlong two-byte forms.
        if (c >= 0xC2 && c <= 0xDF && in(i + 1, 0x80, 0xBF)) { i += 2; continue; }
        // After E0 the second byte must be A0 or above, refusing overlong three-byte forms.
        if (c == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF)) { i += 3; continue; }
        if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF)) { i += 3; continue; }
        // After ED the second byte stops at 9F, which keeps out the surrogates D800 to DFFF.
        if (c == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF)) { i += 3; continue; }
        // F0 needs a second byte of 90 or above (no overlong four-byte form), and F4 is capped at
        // 8F so nothing passes U+10FFFF.
        if (c == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) { i += 4; continue; }
        if (c >= 0xF1 && c <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) { i += 4; continue; }
        if (c == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) { i += 4; continue; }
        return false;
    }
    return true;
}

// A strict JSON reader (RFC 8259) that only says whether the text is one valid value. Strings
// must hold well-formed UTF-8 and no raw control bytes; the first string's decoded value can be
// handed back.
class json_reader {
public:
    explicit json_reader(std::string_view text) : text_(text) {}

    // No whitespace is skipped anywhere, so only compact text such as [1,2] passes. Any byte left
    // after the value also fails.
    bool whole_value(std::string* first_string = nullptr) {
        first_string_ = first_string;
        return value(0) && at_ == text_.size();
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    std::string* first_string_ = nullptr;

    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        at_++;
        return true;
    }
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool digits() {
        size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') at_++;
        return at_ > start;
    }
    // A leading 0 takes no further digits, so "01" stops after the 0 and then fails at the caller.
    // A fraction or exponent needs at least one digit: "-0.5e+3" passes, "1." fails.
    bool number() {
        take('-');
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // The four bytes are checked to exist before any is read. On a bad digit at_ has moved, but
    // every caller then fails anyway.
    bool hex4(unsigned& out) {
        if (at_ + 4 > text_.size()) return false;
        out = 0;
        for (int i = 0; i < 4; i++) {
            int h = hex(text_[at_++]);
            if (h < 0) return false;
            out = out * 16 + static_cast<unsigned>(h);
        }
        return true;
    }
    // Writes the shortest UTF-8 form, for example U+00E9 as C3 A9 and U+1F600 as F0 9F 98 80.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool string() {
        if (!take('"')) return false;
        std::string decoded;
        size_t raw_start = at_;
        for (;;) {
            if (at_ >= text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c != '\\') {
                decoded += static_cast<char>(c);
                at_++;
                continue;
            }
            at_++;
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low;
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    append_utf8(decoded, cp);
                    break;
                }
                default: return false;
            }
        }
        // Escapes are all ASCII, so this checks the bytes that were sent raw between the quotes.
        if (!utf8_valid(text_.substr(raw_start, at_ - raw_start))) return false;
        at_++;
        // Only the first string completed in reading order is handed back; clearing the pointer
        // keeps later strings and object keys from overwriting it.
        if (first_string_ != nullptr) {
            *first_string_ = decoded;
            first_string_ = nullptr;
        }
        return true;
    }
    bool value(int depth) {
        // The depth cap bounds the recursion, so deeply nested brackets fail rather than exhaust
        // the stack.
        if (depth > 64 || at_ >= text_.size()) return false;
        switch (text_[at_]) {
            case '{': {
                at_++;
                if (take('}')) return true;
                // Keys must be strings. After a comma another member is required, so a trailing
                // comma fails.
                do {
                    if (!string() || !take(':') || !value(depth + 1)) return false;
                } while (take(','));
                return take('}');
            }
            case '[': {
                at_++;
                if (take(']')) return true;
                do {
                    if (!value(depth + 1)) return false;
                } while (take(','));
                return take(']');
            }
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }
};

// A fresh reader for each call, so the position and the first-string target never carry over
// between texts.
inline bool json_valid(std::string_view text, std::string* first_string = nullptr) {
    return json_reader(text).whole_value(first_string);
}

}  // namespace fuzz
