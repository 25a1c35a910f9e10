// Content streams, text measuring and fitting, the WinAnsi conversion and the assembly of the
// file with its cross-reference table. Every number is written without the process locale.
#include "reports/pdf_writer.h"

#include <array>
#include <cstdint>

#include "base/version.h"
#include "platform/files.h"
#include "reports/helvetica_widths.h"
#include "reports/report_text.h"

namespace {

// Reserved once, on the first page added, so short documents don't regrow the page vector.
constexpr size_t first_page_capacity = 8;
constexpr std::string_view ellipsis = "...";
// Title used in the info dictionary when the caller passes an empty one.
constexpr std::string_view empty_title = "Korvanta";

// The 27 characters Windows-1252 places at 0x80 to 0x9F, by byte; 0 where it places none.
constexpr std::array<uint16_t, 32> windows_1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Advance widths per WinAnsi byte in thousandths of the font size, one array for each of the two
// fonts the file declares.
struct width_table {
    std::array<uint16_t, 256> regular{};
    std::array<uint16_t, 256> bold{};
};

// Bytes in the Helvetica range take the real widths; the few others the list needs get fixed
// values and every remaining byte 556. The branch order matters: Ä, Ö, Ü (196, 214, 220) and ß
// (223) are tested before the 192 to 222 range that would otherwise claim them.
constexpr width_table make_width_table() {
    width_table t;
    for (int b = 0; b < 256; b++) {
        uint16_t regular = 556;
        uint16_t bold = 556;
        if (b >= helvetica_first_code && b <= helvetica_last_code) {
            // Column 0 holds the regular width, column 1 the bold.
            regular = helvetica_ascii_widths[b - helvetica_first_code][0];
            bold = helvetica_ascii_widths[b - helvetica_first_code][1];
        } else if (b == 145 || b == 146) {
            regular = 191;
            bold = 238;
        } else if (b == 147 || b == 148) {
            regular = 355;
            bold = 474;
        } else if (b == 151) {
            regular = bold = 1000;
        } else if (b == 196 || b == 214 || b == 220) {
            regular = bold = 722;
        } else if (b == 223) {
            regular = 556;
            bold = 611;
        } else if (b >= 192 && b <= 222) {
            regular = 700;
            bold = 722;
        } else if (b >= 224) {
            regular = 545;
            bold = 585;
        }
        t.regular[b] = regular;
        t.bold[b] = bold;
    }
    return t;
}

// Built at compile time, so measuring never pays for the table.
constexpr width_table widths = make_width_table();

// Width in thousandths of the font size.
int64_t width_units(std::string_view winansi, bool bold) {
    // Plain sum of byte widths with no kerning, so a string's width is exactly the sum of its
    // parts.
    const auto& table = bold ? widths.bold : widths.regular;
    int64_t units = 0;
    for (unsigned char b : winansi) units += table[b];
    return units;
}

// An em dash, 1000 units, at size 10 gives 10 points.
double units_to_points(int64_t units, double size) { return static_cast<double>(units) * size / 1000.0; }

// Creates the first page on demand, so drawing before any pdf_page_add still lands on a page.
strbuf& current_page(pdf_document& doc) {
    if (doc.pages.empty()) pdf_page_add(doc);
    return doc.pages.back();
}

void append_number(strbuf& out, double value, int decimals) { number_append_fixed(out, value, decimals); }

void append_uint(strbuf& out, uint64_t value) { number_append(out, static_cast<int64_t>(value)); }

// Windows-1252 agrees with Latin-1 from 0xA0 to 0xFF, so those code points are their own byte.
// Others are looked up among the 0x80 to 0x9F slots, with empty slots skipped, and anything
// unmapped becomes '?'.
char winansi_of_code_point(uint32_t code_point) {
    if (code_point >= 0xA0 && code_point <= 0xFF) return static_cast<char>(code_point);
    for (size_t i = 0; i < windows_1252_high.size(); i++) {
        if (windows_1252_high[i] != 0 && windows_1252_high[i] == code_point) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Code points of UTF-8 text for the UTF-16 title; anything malformed becomes U+FFFD.
std::vector<uint32_t> code_points(std::string_view utf8) {
    std::vector<uint32_t> points;
    points.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int need = 0;
        uint32_t point = lead;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            need = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1, point = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2, point = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3, point = lead & 0x07, minimum = 0x10000;
        } else {
            points.push_back(0xFFFD);
            i++;
            continue;
        }
        // i + need is the index of the last continuation byte, so it must lie inside the string.
        bool good = i + static_cast<size_t>(need) < utf8.size();
        for (int k = 1; good && k <= need; k++) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) good = false;
            else point = point << 6 | (next & 0x3F);
        }
        if (!good || point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            points.push_back(0xFFFD);
            i++;
            continue;
        }
        points.push_back(point);
        i += 1 + need;
    }
    return points;
}

// Writes the low 16 bits of unit as four upper-case hex digits.
void append_utf16_hex(strbuf& out, uint32_t unit) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char text[4] = {hex[unit >> 12 & 15], hex[unit >> 8 & 15], hex[unit >> 4 & 15], hex[unit & 15]};
    strbuf_append_bytes(out, text, 4);
}

// <FEFF...>: a UTF-16BE text string with its byte-order mark, as hex.
void append_title_string(strbuf& out, std::string_view title) {
    strbuf_append(out, "<FEFF");
    for (uint32_t point : code_points(title.empty() ? empty_title : title)) {
        // Characters beyond the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D83D and DE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            append_utf16_hex(out, 0xD800 + (point >> 10));
            append_utf16_hex(out, 0xDC00 + (point & 0x3FF));
        } else {
            append_utf16_hex(out, point);
        }
    }
    strbuf_append_char(out, '>');
}

// Each cross-reference entry is exactly 20 bytes: ten-digit offset, generation 00000, 'n' for in
// use, space and line feed.
void append_xref_entry(strbuf& out, uint64_t offset) {
    char entry[21];
    // Ten digits, as the entry's fixed width of 20 bytes requires.
    for (int i = 9; i >= 0; i--) {
        entry[i] = static_cast<char>('0' + offset % 10);
        offset /= 10;
    }
    const std::string_view rest = " 00000 n \n";
    for (size_t i = 0; i < rest.size(); i++) entry[10 + i] = rest[i];
    strbuf_append_bytes(out, entry, 20);
}

}  // namespace

// Later drawing calls go to the newly added, empty content stream.
void pdf_page_add(pdf_document& doc) {
    if (doc.pages.capacity() == 0) doc.pages.reserve(first_page_capacity);
    doc.pages.emplace_back();
}

void pdf_raw(pdf_document& doc, std::string_view operators) { strbuf_append(current_page(doc), operators); }

// Lets operators be added to an earlier page after later ones exist; an index past the end is
// ignored.
void pdf_raw_on_page(pdf_document& doc, size_t page, std::string_view operators) {
    if (page < doc.pages.size()) strbuf_append(doc.pages[page], operators);
}

// Each call is a self-contained BT/ET block choosing font F1 or F2, size to one decimal and
// position through the text matrix. The bytes must already be WinAnsi; only escaping happens here.
void pdf_text_winansi(pdf_document& doc, double x, double y, std::string_view winansi, double size, bool bold) {
    strbuf& page = current_page(doc);
    strbuf_append(page, bold ? "BT /F2 " : "BT /F1 ");
    append_number(page, size, 1);
    strbuf_append(page, " Tf 1 0 0 1 ");
    append_number(page, x, 2);
    strbuf_append_char(page, ' ');
    append_number(page, y, 2);
    strbuf_append(page, " Tm (");
    pdf_escape(page, winansi);
    strbuf_append(page, ") Tj ET\n");
}

void pdf_text(pdf_document& doc, double x, double y, std::string_view utf8, double size, bool bold) {
    pdf_text_winansi(doc, x, y, winansi_from_utf8(utf8), size, bold);
}

// Start x is right minus the measured width: an em dash at size 10 with right 500 starts at 490.
void pdf_text_right_winansi(pdf_document& doc, double right, double y, std::string_view winansi, double size, bool bold) {
    pdf_text_winansi(doc, right - pdf_text_width(winansi, size, bold), y, winansi, size, bold);
}

void pdf_text_right(pdf_document& doc, double right, double y, std::string_view utf8, double size, bool bold) {
    pdf_text_right_winansi(doc, right, y, winansi_from_utf8(utf8), size, bold);
}

// Sets stroke grey (0 black, 1 white) and line width, then strokes one segment; both settings stay
// in force on that page afterwards.
void pdf_line(pdf_document& doc, double grey, double width, double x1, double y1, double x2, double y2) {
    strbuf& page = current_page(doc);
    append_number(page, grey, 3);
    strbuf_append(page, " G ");
    append_number(page, width, 2);
    strbuf_append(page, " w ");
    append_number(page, x1, 2);
    strbuf_append_char(page, ' ');
    append_number(page, y1, 2);
    strbuf_append(page, " m ");
    append_number(page, x2, 2);
    strbuf_append_char(page, ' ');
    append_number(page, y2, 2);
    strbuf_append(page, " l S\n");
}

// Lower-case g sets the fill colour, which text also uses, so text drawn later on the same page
// inherits this grey unless it is set again.
void pdf_rect_fill(pdf_document& doc, double grey, double x, double y, double width, double height) {
    strbuf& page = current_page(doc);
    append_number(page, grey, 3);
    strbuf_append(page, " g ");
    append_number(page, x, 2);
    strbuf_append_char(page, ' ');
    append_number(page, y, 2);
    strbuf_append_char(page, ' ');
    append_number(page, width, 2);
    strbuf_append_char(page, ' ');
    append_number(page, height, 2);
    strbuf_append(page, " re f\n");
}

double pdf_text_width(std::string_view winansi, double size, bool bold) {
    return units_to_points(width_units(winansi, bold), size);
}

// Works on WinAnsi bytes, so trimming removes whole characters. Trailing bytes are dropped until
// the rest plus "..." fits; if nothing fits, the result is "..." alone, possibly still too wide.
std::string pdf_fit_text_font(std::string_view utf8, double max_width, double size, bool bold) {
    std::string text = winansi_from_utf8(utf8);
    int64_t units = width_units(text, bold);
    if (units_to_points(units, size) <= max_width) return text;
    const int64_t dots = width_units(ellipsis, bold);
    const auto& table = bold ? widths.bold : widths.regular;
    size_t keep = text.size();
    while (keep > 0 && units_to_points(units + dots, size) > max_width) {
        keep--;
        units -= table[static_cast<unsigned char>(text[keep])];
    }
    text.resize(keep);
    text += ellipsis;
    return text;
}

std::string pdf_fit_text(std::string_view utf8, double max_width, double size) {
    return pdf_fit_text_font(utf8, max_width, size, false);
}

// ASCII control bytes such as tab or line feed become spaces. A lead byte's sequence length is
// taken from its range, and the bytes after it are folded in as its continuation.
std::string winansi_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            // Keeps every content stream free of raw control bytes from user text.
            out.push_back(b < 0x20 ? ' ' : static_cast<char>(b));
            i++;
            continue;
        }
        if (b < 0xC0) {
            // A continuation byte without its lead: Latin-1 text that was never UTF-8.
            out.push_back(b >= 0xA0 ? static_cast<char>(b) : '?');
            i++;
            continue;
        }
        // "é" (C3 A9) gives 3 << 6 | 0x29 = 0xE9; "€" (E2 82 AC) gives 0x20AC, which maps to byte
        // 0x80.
        const size_t need = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t point = b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
        if (i + 1 == n) {
            // A lead byte at the very end: its value bits alone, a control character at most.
            if (point != 0) out.push_back(' ');
            break;
        }
        const size_t available = n - i - 1;
        // A sequence cut short by the end uses only the bytes present; i still moves past n, which
        // ends the loop.
        const size_t take = need < available ? need : available;
        for (size_t k = 1; k <= take; k++) point = point << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + need;
        // An overlong form of a character below 0x80 could smuggle in a 0 byte or a control.
        out.push_back(point < 0x80 ? '?' : winansi_of_code_point(point));
    }
    return out;
}

// Copies runs of plain bytes in one append. Parentheses and backslash get a backslash; control
// bytes become three-digit octal, so 0x0A is written \012. Bytes from 0x80 pass unchanged.
void pdf_escape(strbuf& out, std::string_view winansi) {
    size_t plain_start = 0;
    for (size_t i = 0; i < winansi.size(); i++) {
        const unsigned char b = static_cast<unsigned char>(winansi[i]);
        if (b != '(' && b != ')' && b != '\\' && b >= 0x20) continue;
        strbuf_append(out, winansi.substr(plain_start, i - plain_start));
        if (b < 0x20) {
            const char octal[4] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + (b >> 3 & 7)),
                                   static_cast<char>('0' + (b & 7))};
            strbuf_append_bytes(out, octal, 4);
        } else {
            const char escaped[2] = {'\\', static_cast<char>(b)};
            strbuf_append_bytes(out, escaped, 2);
        }
        plain_start = i + 1;
    }
    strbuf_append(out, winansi.substr(plain_start));
}

// Object 1 is the catalog, 2 the page tree, 3 and 4 the fonts, page i is 5 + 2i with its content
// at 6 + 2i, and the info dictionary comes last. With two pages the pages are 5 and 7, the
// contents 6 and 8, and the info 9.
std::string pdf_file_bytes(const pdf_document& doc, std::string_view title) {
    const size_t n = doc.pages.size();
    const size_t info_object = 5 + 2 * n;
    // Index 0 stays unused; object 0 is the free-list head in the cross-reference table.
    std::vector<uint64_t> offsets(info_object + 1, 0);
    strbuf out;
    uint64_t content_bytes = 0;
    for (const strbuf& page : doc.pages) content_bytes += page.length;
    // Page bytes plus a rough allowance for each page's dictionaries and the fixed objects, so the
    // buffer seldom grows.
    strbuf_reserve(out, content_bytes + n * 256 + 1024);

    // The comment line of high bytes marks the file as binary for tools that guess from the first
    // lines.
    strbuf_append(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    offsets[1] = out.length;
    strbuf_append(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets[2] = out.length;
    strbuf_append(out, "2 0 obj\n<< /Type /Pages /Kids [");
    for (size_t i = 0; i < n; i++) {
        if (i > 0) strbuf_append_char(out, ' ');
        append_uint(out, 5 + 2 * i);
        strbuf_append(out, " 0 R");
    }
    strbuf_append(out, "] /Count ");
    append_uint(out, n);
    strbuf_append(out, " >>\nendobj\n");
    offsets[3] = out.length;
    strbuf_append(out, "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n");
    offsets[4] = out.length;
    strbuf_append(out,
                  "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>\nendobj\n");

    for (size_t i = 0; i < n; i++) {
        const strbuf& page = doc.pages[i];
        // A stream always ends with a line feed that belongs to it, so "endstream" starts a line.
        const bool needs_newline = page.length == 0 || page.data[page.length - 1] != '\n';
        offsets[5 + 2 * i] = out.length;
        append_uint(out, 5 + 2 * i);
        strbuf_append(out, " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ");
        append_number(out, pdf_page_width, 0);
        strbuf_append_char(out, ' ');
        append_number(out, pdf_page_height, 0);
        strbuf_append(out, "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ");
        append_uint(out, 6 + 2 * i);
        strbuf_append(out, " 0 R >>\nendobj\n");
        offsets[6 + 2 * i] = out.length;
        append_uint(out, 6 + 2 * i);
        strbuf_append(out, " 0 obj\n<< /Length ");
        // The length counts the added line feed, matching the bytes between "stream" and
        // "endstream".
        append_uint(out, page.length + (needs_newline ? 1 : 0));
        strbuf_append(out, " >>\nstream\n");
        strbuf_append(out, page.view());
        if (needs_newline) strbuf_append_char(out, '\n');
        strbuf_append(out, "endstream\nendobj\n");
    }

    offsets[info_object] = out.length;
    append_uint(out, info_object);
    strbuf_append(out, " 0 obj\n<< /Title ");
    append_title_string(out, title);
    strbuf_append(out, " /Producer (Korvanta " KORVANTA_VERSION ") /Creator (Korvanta " KORVANTA_VERSION ") >>\nendobj\n");

    // startxref must give the byte offset of the "xref" keyword itself.
    const uint64_t xref_offset = out.length;
    strbuf_append(out, "xref\n0 ");
    append_uint(out, info_object + 1);
    strbuf_append(out, "\n0000000000 65535 f \n");
    for (size_t object = 1; object <= info_object; object++) append_xref_entry(out, offsets[object]);
    strbuf_append(out, "trailer\n<< /Size ");
    append_uint(out, info_object + 1);
    strbuf_append(out, " /Root 1 0 R /Info ");
    append_uint(out, info_object);
    strbuf_append(out, " 0 R >>\nstartxref\n");
    append_uint(out, xref_offset);
    strbuf_append(out, "\n%%EOF\n");
    return strbuf_detach(out);
}

bool pdf_write_file(const pdf_document& doc, std::string_view title, const std::string& path) {
    const std::string bytes = pdf_file_bytes(doc, title);
    // Written aside and renamed, so a full disk never leaves half a list under the real name.
    const std::string temp_path = path + ".tmp";
    // Returns false if either the write or the rename fails; the temporary file is then removed.
    if (file_write_all(temp_path, bytes.data(), bytes.size()) && file_move_replace(temp_path, path)) return true;
    file_delete(temp_path);
    return false;
}
