// Unit tests for the PDF writer: the width table against its source file, WinAnsi conversion
// and escaping, fitting, the exact object and cross-reference layout, and the file write.
#include "reports/pdf_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "reports/helvetica_widths.h"

namespace {

namespace fs = std::filesystem;

// Builds a string from byte values, so tests can spell out bytes above 0x7F that have no readable
// literal.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    return text;
}

// The table is read from the sources by a path relative to this test file. Blank lines and "#"
// lines are skipped, and each row holds code, character, regular width and bold width, separated
// by tabs. Column 0 of the generated table holds the regular width, column 1 the bold width.
TEST(PdfWidths, TheGeneratedTableMatchesItsSourceFile) {
    const fs::path source = fs::path(__FILE__).parent_path() / "../../../src/reports/helvetica-widths.tsv";
    std::ifstream table(source);
    ASSERT_TRUE(table) << source;
    std::string line;
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string code, character, regular, bold;
        std::getline(fields, code, '\t');
        std::getline(fields, character, '\t');
        std::getline(fields, regular, '\t');
        std::getline(fields, bold, '\t');
        // std::stoi throws on a field that is not a number, which fails the test.
        const int c = std::stoi(code);
        ASSERT_GE(c, helvetica_first_code);
        ASSERT_LE(c, helvetica_last_code);
        EXPECT_EQ(helvetica_ascii_widths[c - helvetica_first_code][0], std::stoi(regular)) << c;
        EXPECT_EQ(helvetica_ascii_widths[c - helvetica_first_code][1], std::stoi(bold)) << c;
        rows++;
    }
    // The number of rows must equal the size of the code range.
    EXPECT_EQ(rows, helvetica_last_code - helvetica_first_code + 1);
}

TEST(PdfWidths, MeasuresWithTheFontMetrics) {
    // Widths are in thousandths of the font size, so at size 1000 the result is the glyph width
    // itself.
    EXPECT_DOUBLE_EQ(pdf_text_width("A", 1000, false), 667);
    EXPECT_DOUBLE_EQ(pdf_text_width("A", 1000, true), 722);
    // The result is the sum of the glyph widths times size / 1000: 222 + 833 + 278 + 944 + 278 +
    // 333 = 2888, and at size 10 that gives 28.88.
    EXPECT_DOUBLE_EQ(pdf_text_width("im W r", 10, false), (222 + 833 + 278 + 944 + 278 + 333) * 10 / 1000.0);
    EXPECT_DOUBLE_EQ(pdf_text_width("im W r", 10, true), (278 + 889 + 278 + 944 + 278 + 389) * 10 / 1000.0);
    // Bytes from 0x80 up are measured as WinAnsi glyphs, beyond the ASCII table.
    EXPECT_DOUBLE_EQ(pdf_text_width(bytes({0x80, 0x96, 0x97, 0xC4, 0xDF, 0xE4, 0x91, 0x93}), 1000, false),
                     556 + 556 + 1000 + 722 + 556 + 545 + 191 + 355);
    EXPECT_DOUBLE_EQ(pdf_text_width(bytes({0xDF, 0xC0, 0xE4, 0x92, 0x94}), 1000, true), 611 + 722 + 585 + 238 + 474);
}

TEST(WinAnsi, ConvertsUtf8ByteByByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"Müller – 12,50 €", bytes({'M', 0xFC, 'l', 'l', 'e', 'r', ' ', 0x96, ' ', '1', '2', ',', '5', '0', ' ', 0x80})},
        {"Ωмя😀\xC2\x85", "?????"},
        {"a\tb\nc\rd", "a b c d"},
        {"Š Œ ž Ÿ … ™ ƒ ‰", bytes({0x8A, ' ', 0x8C, ' ', 0x9E, ' ', 0x9F, ' ', 0x85, ' ', 0x99, ' ', 0x83, ' ', 0x89})},
        // Latin-1 bytes that were never UTF-8: 0xA0 to 0xBF stay, 0x80 to 0x9F become "?".
        {bytes({'x', 0xB0, 0x85}), bytes({'x', 0xB0, '?'})},
        // Overlong forms never smuggle in a 0 byte, a control or a parenthesis.
        {bytes({'a', 0xC0, 0x80, 'b', 0xE0, 0x80, 0x80, 'c', 0xC0, 0xA8}), "a?b?c?"},
        // A lead byte at the very end: a blank, or nothing for a lead byte without value bits.
        {bytes({'a', 0xC3}), "a "},
        {bytes({'a', 0xC0}), "a"},
        {bytes({'a', 0xE2, 0x82}), "a?"},
        {"", ""},
    };
    // Each case also checks two invariants: the result is never longer than the input, because a
    // sequence becomes at most one byte, and it never holds a 0 byte.
    for (const auto& [input, expected] : cases) {
        const std::string converted = winansi_from_utf8(input);
        EXPECT_EQ(converted, expected) << input;
        EXPECT_LE(converted.size(), input.size());
        EXPECT_EQ(converted.find('\0'), std::string::npos);
    }
}

// "(", ")" and "\\" get a leading backslash, control bytes become three-digit octal escapes (0x01
// gives \001, 0x1F gives \037), and bytes from 0x80 up pass unchanged.
TEST(PdfEscape, ParenthesesBackslashesAndControlBytes) {
    strbuf out;
    pdf_escape(out, bytes({'(', 'a', ')', '\\', 0x01, 0x1F, 0xE4, 0x80}));
    EXPECT_EQ(out.view(), bytes({'\\', '(', 'a', '\\', ')', '\\', '\\', '\\', '0', '0', '1', '\\', '0', '3', '7', 0xE4, 0x80}));
}

TEST(PdfFit, KeepsWhatFitsAndShortensTheRestWithDots) {
    EXPECT_EQ(pdf_fit_text("Can", 100, 10), "Can");
    const std::string fitted = pdf_fit_text("The Velvet Underground & Nico", 60, 10);
    EXPECT_LE(pdf_text_width(fitted, 10, false), 60);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
    // The kept part is a byte prefix of the input, so only the end of the text is dropped.
    EXPECT_EQ(fitted.substr(0, fitted.size() - 3), std::string("The Velvet Underground & Nico").substr(0, fitted.size() - 3));
    // One more byte would not have fitted.
    const std::string longer = std::string("The Velvet Underground & Nico").substr(0, fitted.size() - 2) + "...";
    EXPECT_GT(pdf_text_width(longer, 10, false), 60);
    // When not even one byte with the dots fits, the result is the dots alone.
    EXPECT_EQ(pdf_fit_text("Wide text", 5, 10), "...");
    // Fitting converts UTF-8 to WinAnsi first, so the two-byte "ü" comes back as the one byte
    // 0xFC.
    EXPECT_EQ(pdf_fit_text("Müller", 1000, 10), bytes({'M', 0xFC, 'l', 'l', 'e', 'r'}));
    // With true as its last argument, pdf_fit_text_font measures with the bold widths.
    const std::string bold = pdf_fit_text_font("WWWWWWWWWW", 50, 10, true);
    EXPECT_LE(pdf_text_width(bold, 10, true), 50);
}

// Each call appends one line to the current page: bold text uses /F2 and regular /F1, coordinates
// get two decimals, the font size one, the line grey and fill grey three, and the line width two.
TEST(PdfText, DrawingOperationsAppendTheirExactText) {
    pdf_document doc;
    pdf_page_add(doc);
    pdf_text(doc, 40, 790, "A (b)", 17, true);
    pdf_text_right(doc, 551, 50.5, "Wert", 8.5, false);
    pdf_line(doc, 0.2, 0.8, 40, 752, 555, 752);
    pdf_rect_fill(doc, 0.92, 40, 732, 515, 15);
    // Right-aligned text starts at the right edge minus its measured width, so the expected x is
    // measured and formatted in the same way.
    const double right_x = 551 - pdf_text_width("Wert", 8.5, false);
    char expected_x[32];
    std::snprintf(expected_x, sizeof expected_x, "%.2f", right_x);
    EXPECT_EQ(doc.pages[0].view(), std::string("BT /F2 17.0 Tf 1 0 0 1 40.00 790.00 Tm (A \\(b\\)) Tj ET\n") +
                                       "BT /F1 8.5 Tf 1 0 0 1 " + expected_x + " 50.50 Tm (Wert) Tj ET\n" +
                                       "0.200 G 0.80 w 40.00 752.00 m 555.00 752.00 l S\n" +
                                       "0.920 g 40.00 732.00 515.00 15.00 re f\n");
}

TEST(PdfText, NumbersKeepTheirPointUnderACommaLocale) {
    // Where a German locale is installed, printf would write "40,00"; ours never does.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE")) {
        GTEST_SKIP() << "no German locale installed";
    }
    pdf_document doc;
    // No page was added: drawing into an empty document creates page 0, which pages[0] reads
    // below.
    pdf_text(doc, 40.5, 12.25, "x", 8.5, false);
    // The C locale is set again before the expectation, so the comma locale never reaches later
    // tests.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(doc.pages[0].view(), "BT /F1 8.5 Tf 1 0 0 1 40.50 12.25 Tm (x) Tj ET\n");
}

// Each xref entry must point at "N 0 obj" of its object, and startxref at "xref".
void expect_consistent_file(const std::string& file, size_t pages) {
    // Objects 1 to 4 are fixed (root, page tree and the fonts F1 and F2), each page adds a page
    // object and its content stream, and the info object comes last. One page gives 5 + 2 = 7
    // objects, and /Size is one more because of entry 0.
    const size_t objects = 5 + 2 * pages;
    // rfind takes the last "\nxref\n", and + 1 moves past the line feed onto the "x".
    const size_t xref = file.rfind("\nxref\n") + 1;
    const size_t startxref = file.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // The offset 10 skips "startxref\n".
    EXPECT_EQ(std::stoul(file.substr(startxref + 10)), xref);
    const std::string head = "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
    ASSERT_EQ(file.substr(xref, head.size()), head);
    for (size_t object = 1; object <= objects; object++) {
        // Each entry is 20 bytes: a ten-digit offset and then " 00000 n \n".
        const std::string entry = file.substr(xref + head.size() + (object - 1) * 20, 20);
        EXPECT_EQ(entry.substr(10), " 00000 n \n");
        const size_t offset = std::stoul(entry.substr(0, 10));
        const std::string opening = std::to_string(object) + " 0 obj\n";
        EXPECT_EQ(file.substr(offset, opening.size()), opening) << "object " << object;
    }
    const std::string trailer = "trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R /Info " +
                                std::to_string(objects) + " 0 R >>\nstartxref\n";
    EXPECT_NE(file.find(trailer), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
    // Every /Length equals the bytes between "stream\n" and "endstream".
    const std::regex stream_head(R"(/Length (\d+) >>\nstream\n)");
    size_t streams = 0;
    for (auto it = std::sregex_iterator(file.begin(), file.end(), stream_head); it != std::sregex_iterator(); ++it) {
        const size_t start = static_cast<size_t>(it->position() + it->length());
        const size_t length = std::stoul((*it)[1]);
        EXPECT_EQ(file.substr(start + length, 10), "endstream\n");
        // The byte before "endstream" is a line feed counted in /Length, so every stream ends with
        // one.
        EXPECT_EQ(file[start + length - 1], '\n');
        streams++;
    }
    // One stream for each page: only the content streams are expected to match this form.
    EXPECT_EQ(streams, pages);
}

TEST(PdfFile, ObjectsOffsetsAndTrailerAreExact) {
    pdf_document one;
    pdf_page_add(one);
    pdf_text(one, 40, 790, "Hallo", 10, false);
    const std::string file = pdf_file_bytes(one, "Liste");
    EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    EXPECT_NE(file.find("2 0 obj\n<< /Type /Pages /Kids [5 0 R] /Count 1 >>\nendobj\n"), std::string::npos);
    EXPECT_NE(file.find("5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
                        "/F2 4 0 R >> >> /Contents 6 0 R >>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(file.find("7 0 obj\n<< /Title <FEFF004C0069007300740065> /Producer (Korvanta 1.0) /Creator (Korvanta 1.0) "
                        ">>\nendobj\n"),
              std::string::npos);
    expect_consistent_file(file, 1);

    pdf_document three;
    // Drawing goes to the current page, so only the third page gets text.
    for (int i = 0; i < 3; i++) pdf_page_add(three);  // an empty page still gets its line feed
    pdf_text(three, 1, 1, "x", 1, false);
    const std::string three_file = pdf_file_bytes(three, "");
    EXPECT_NE(three_file.find("/Kids [5 0 R 7 0 R 9 0 R] /Count 3"), std::string::npos);
    // With three pages the info object is 5 + 2·3 = 11, and an empty title still yields a
    // non-empty /Title string.
    EXPECT_NE(three_file.find("11 0 obj\n<< /Title <FEFF004B006F007200760061006E00740061>"), std::string::npos);
    expect_consistent_file(three_file, 3);
}

TEST(PdfFile, TitleIsUtf16WithSurrogatesAndReplacementForBrokenBytes) {
    pdf_document doc;
    pdf_page_add(doc);
    const std::string file = pdf_file_bytes(doc, "€–😀" + bytes({0xC0, 0x80, ')'}));
    // The title is written in hex as UTF-16 after FEFF. The emoji becomes a surrogate pair, and
    // each of the two broken bytes becomes its own FFFD before the ")" as 0029.
    EXPECT_NE(file.find("/Title <FEFF20AC2013D83DDE00FFFDFFFD0029>"), std::string::npos);
}

// Each test gets a fresh folder named by the process id, and TearDown removes it.
class PdfWriteFile : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("korvanta-pdf-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(PdfWriteFile, WritesTheWholeFileAndLeavesNoTemporaryName) {
    pdf_document doc;
    pdf_page_add(doc);
    pdf_text(doc, 40, 790, "x", 10, false);
    const std::string path = (folder / "liste.pdf").string();
    // Reading the file back gives exactly the bytes of pdf_file_bytes, and the folder holds one
    // entry only, so no temporary file is left.
    ASSERT_TRUE(pdf_write_file(doc, "T", path));
    EXPECT_EQ(file_read_all(path).value_or(""), pdf_file_bytes(doc, "T"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(PdfWriteFile, AFailedWriteReportsFalseAndLeavesNothingBehind) {
    pdf_document doc;
    pdf_page_add(doc);
    // The target is a folder: the temporary file is written, but the rename cannot replace it.
    fs::create_directories(folder / "busy.pdf");
    EXPECT_FALSE(pdf_write_file(doc, "T", (folder / "busy.pdf").string()));
    // The temporary file is the target name plus ".tmp", and it is gone after the failed rename.
    EXPECT_FALSE(fs::exists(folder / "busy.pdf.tmp"));
    EXPECT_TRUE(fs::is_directory(folder / "busy.pdf"));
    // A folder that does not exist: nothing can be written at all.
    EXPECT_FALSE(pdf_write_file(doc, "T", (folder / "missing" / "x.pdf").string()));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

}  // namespace
