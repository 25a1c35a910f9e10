// A small PDF writer of our own: A4 pages whose content streams are built as text, text in the
// standard fonts Helvetica and Helvetica-Bold (WinAnsi, not embedded), lines and filled boxes.
// It knows nothing of records; a document belongs to the one request that builds it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/strbuf.h"

constexpr double pdf_page_width = 595;
constexpr double pdf_page_height = 842;

// One content stream per page, in page order; the last page is the one drawn on.
struct pdf_document {
    std::vector<strbuf> pages;
};

void pdf_page_add(pdf_document& doc);

// Appends operator text as it stands to the current page, such as a fill colour "0 g\n".
void pdf_raw(pdf_document& doc, std::string_view operators);
// The same to a given page (counted from 0), for furniture drawn after all content.
void pdf_raw_on_page(pdf_document& doc, size_t page, std::string_view operators);

// Text from (x, y) on its base line. The UTF-8 forms convert first; the WinAnsi forms take text
// that pdf_fit_text or winansi_from_utf8 already made.
void pdf_text(pdf_document& doc, double x, double y, std::string_view utf8, double size, bool bold);
void pdf_text_winansi(pdf_document& doc, double x, double y, std::string_view winansi, double size, bool bold);
// Text that ends at right.
void pdf_text_right(pdf_document& doc, double right, double y, std::string_view utf8, double size, bool bold);
void pdf_text_right_winansi(pdf_document& doc, double right, double y, std::string_view winansi, double size, bool bold);

void pdf_line(pdf_document& doc, double grey, double width, double x1, double y1, double x2, double y2);
// Leaves the fill colour set to grey.
void pdf_rect_fill(pdf_document& doc, double grey, double x, double y, double width, double height);

// Width in points of WinAnsi text at size.
[[nodiscard]] double pdf_text_width(std::string_view winansi, double size, bool bold);
// The text as WinAnsi, shortened with "..." so that it is no wider than max_width in the regular
// font (or the bold one); "..." alone when even one byte and the dots do not fit.
[[nodiscard]] std::string pdf_fit_text(std::string_view utf8, double max_width, double size);
[[nodiscard]] std::string pdf_fit_text_font(std::string_view utf8, double max_width, double size, bool bold);

// UTF-8 to the single-byte WinAnsi encoding: characters it lacks become "?", control characters
// a blank. Never longer than the input and never holding a 0 byte.
[[nodiscard]] std::string winansi_from_utf8(std::string_view utf8);
// Appends WinAnsi text as it stands inside a PDF string literal.
void pdf_escape(strbuf& out, std::string_view winansi);

// The whole file: header, objects, cross-reference table with exact offsets, trailer. The title
// goes into the document information as UTF-16BE, so viewers show every character of it.
[[nodiscard]] std::string pdf_file_bytes(const pdf_document& doc, std::string_view title);
// Writes the file under a temporary name beside path and renames it over path. On failure false
// is returned, the temporary file is removed and an earlier file at path stays as it was.
[[nodiscard]] bool pdf_write_file(const pdf_document& doc, std::string_view title, const std::string& path);
