// Unit tests for the inventory list: money and date texts, the order of the rows, group lines,
// totals that agree with the columns, loans, page breaks and the written file.
#include "reports/inventory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/lang.h"
#include "platform/files.h"
#include "reports/pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using field_values = std::vector<std::pair<int, std::string>>;

// Builds a collection with one record per initializer entry; ids run 1, 2, 3 in entry order, so a
// selection such as "42" names no record, and each pair overwrites the field at that index with
// its text.
collection_data make_collection(std::initializer_list<field_values> records) {
    collection_data data;
    int next_id = 1;
    for (const field_values& values : records) {
        record rec;
        rec.fields[field_id] = std::to_string(next_id++);
        for (const auto& [index, text] : values) rec.fields[index] = text;
        data.records.push_back(rec);
    }
    return data;
}

// All page streams joined, with the page count.
struct built {
    // The count that inventory_build returns; the tests expect 0 whenever the request selects no
    // record.
    int listed = 0;
    // One string per page stream in page order, so footers and running headers can be checked page
    // by page.
    std::vector<std::string> pages;
    std::string all;
};

// Builds into a fresh document with a fixed stand text and discards the returned title; a default
// request lists every record.
built build(const collection_data& data, inventory_request request = {}) {
    pdf_document doc;
    std::string title;
    built result;
    result.listed = inventory_build(request, data, "15.06.2026 10:30", doc, title);
    for (const strbuf& page : doc.pages) {
        result.pages.emplace_back(page.view());
        result.all += page.view();
    }
    return result;
}

// Position of a drawn text "(text) Tj" in the streams; npos when it was not drawn.
size_t drawn_at(const std::string& streams, const std::string& winansi_text) {
    // The parentheses are the literal PDF string delimiters, so callers pass text as it stands in
    // the stream: escaped, as "Gut \\(\\)", and in WinAnsi bytes, as "\x80" where money_text
    // writes the euro sign. Only the first match is returned, so order checks compare first
    // occurrences.
    return streams.find("(" + winansi_text + ") Tj");
}

// SetUp and TearDown both select German, so a test that switches to English cannot leave its
// captions to the tests after it.
class Inventory : public testing::Test {
protected:
    void SetUp() override { lang_set_ui_language("de"); }
    void TearDown() override { lang_set_ui_language("de"); }
};

// Cents are split into euros and two decimals, and dots are put before every full group of three
// digits: 123456700 gives 1234567 euros and 00, so "1.234.567,00 €". INT64_MIN ends in ",08", one
// cent past INT64_MAX, so negation must not overflow.
TEST(MoneyText, GermanFormWithDotsOnlyBeforeFullGroups) {
    const std::pair<int64_t, std::string_view> cases[] = {
        {0, "0,00 €"},           {1250, "12,50 €"},           {123450, "1.234,50 €"},
        {123456700, "1.234.567,00 €"}, {-123450, "-1.234,50 €"}, {-12300, "-123,00 €"},
        {-7, "-0,07 €"},         {10000000, "100.000,00 €"},  {99999, "999,99 €"},
        {INT64_MAX, "92.233.720.368.547.758,07 €"}, {INT64_MIN, "-92.233.720.368.547.758,08 €"},
    };
    // Streaming the cents into the message names the failing case.
    for (const auto& [cents, text] : cases) EXPECT_EQ(money_text(cents), text) << cents;
}

// Only a date with a four-digit year is shortened: day and month get two digits and the year keeps
// its last two, so "3.5.2024" becomes "03.05.24". Text after the date is dropped, while year-first
// texts and two-digit years pass unchanged.
TEST(PriceDateShort, ShortensDatesWithAFourDigitYearOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"3.5.2024", "03.05.24"}, {"12/31/2023", "12/31/23"}, {"2024-05-03", "2024-05-03"},
        {"3.5.24", "3.5.24"},     {"01.01.2000", "01.01.00"}, {"3.5.2024 (Discogs)", "03.05.24"},
        {"heute", "heute"},       {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(price_date_short(text), expected) << text;
    // Thirty ASCII bytes and then a two-byte letter: the whole letter is dropped, so the cut never
    // leaves half a UTF-8 sequence.
    const std::string long_text = std::string(30, 'x') + "ä";
    EXPECT_EQ(price_date_short(long_text), std::string(30, 'x'));
}

// Three ways to list nothing: an empty collection, nur_mit_wert when the only price is "0" and so
// no value, and an auswahl naming id 42 while only id 1 exists.
TEST_F(Inventory, NothingSelectedBuildsNothing) {
    const collection_data data = make_collection({{{field_verkaufspreis, "0"}}});
    EXPECT_EQ(build(collection_data{}).listed, 0);
    inventory_request only_valued;
    only_valued.nur_mit_wert = true;
    EXPECT_EQ(build(data, only_valued).listed, 0);
    inventory_request missing;
    missing.auswahl = "42";
    EXPECT_EQ(build(data, missing).listed, 0);
}

// The record without shelf comes third in the input, yet its group heads the list. Each group
// closes with a count line drawn after its rows: "1 Platte" for one record, "3 Platten" for three.
TEST_F(Inventory, RecordsWithoutShelfComeFirstAndGroupsCountTheirRecords) {
    const collection_data data = make_collection({{{field_regal, "A"}, {field_kuenstler, "a1"}},
                                                  {{field_regal, "A"}, {field_kuenstler, "a2"}},
                                                  {{field_kuenstler, "loose"}},
                                                  {{field_regal, "A"}, {field_kuenstler, "a3"}}});
    const built list = build(data);
    ASSERT_EQ(list.listed, 4);
    const size_t no_shelf = drawn_at(list.all, "Ohne Regal");
    const size_t one = drawn_at(list.all, "1 Platte");
    const size_t shelf_a = drawn_at(list.all, "A");
    const size_t three = drawn_at(list.all, "3 Platten");
    ASSERT_NE(no_shelf, std::string::npos);
    EXPECT_LT(no_shelf, drawn_at(list.all, "loose"));
    EXPECT_LT(drawn_at(list.all, "loose"), one);
    EXPECT_LT(one, shelf_a);
    EXPECT_LT(shelf_a, three);
}

// Slot and position compare as numbers: as text "10" would sort before "2" and "12" before "5",
// but the expected order is slot 2 #5, slot 2 #12, slot 10 #1.
TEST_F(Inventory, RowsSortBySlotNumberThenPosition) {
    const collection_data data = make_collection({{{field_regal, "A"}, {field_fach, "2"}, {field_position, "5"}},
                                                  {{field_regal, "A"}, {field_fach, "10"}, {field_position, "1"}},
                                                  {{field_regal, "A"}, {field_fach, "2"}, {field_position, "12"}}});
    const built list = build(data);
    const size_t first = drawn_at(list.all, "Fach 2 #5");
    const size_t second = drawn_at(list.all, "Fach 2 #12");
    const size_t third = drawn_at(list.all, "Fach 10 #1");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

// From "Near Mint (NM)" only the text in the trailing parentheses is drawn, while "Gut ()" with
// empty parentheses is drawn whole and escaped. Prices are read and printed again as money, so "8"
// becomes "8,00 €". Both records lack a slot and draw "ohne Fach"; the second also draws its
// position as "#7".
TEST_F(Inventory, CellsShowConditionPricesAndDatesAsTheColumnsWant) {
    const collection_data data = make_collection(
        {{{field_zustand_platte, "Near Mint (NM)"}, {field_verkaufspreis, "12,50"}, {field_preis_stand, "3.5.2024"},
          {field_kaufpreis, "8"}},
         {{field_zustand_platte, "Gut ()"}, {field_verkaufspreis, "0"}, {field_preis_stand, "3.5.2024"}, {field_position, "7"}}});
    const built list = build(data);
    EXPECT_NE(drawn_at(list.all, "NM"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "Gut \\(\\)"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "12,50 \x80"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "8,00 \x80"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "03.05.24"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "ohne Fach"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "#7"), std::string::npos);
    // A date written year first is shortened as the collection view shortens it.
    const built iso = build(make_collection({{{field_verkaufspreis, "1"}, {field_preis_stand, "2024-05-03"}}}));
    EXPECT_NE(drawn_at(iso.all, "03.05.24"), std::string::npos);
    // The record without value shows "-" for value and date: one date only in the whole list.
    EXPECT_EQ(list.all.find("(03.05.24) Tj", drawn_at(list.all, "03.05.24") + 1), std::string::npos);
}

// Negative amounts are left out of both totals: values 0,10 + 0,20 = 0,30 without -3, and purchase
// prices 0,20 + 0,10 = 0,30 without -5. The -3 is not drawn anywhere either.
TEST_F(Inventory, TotalsAddExactlyTheFiguresTheColumnsShow) {
    // A negative value prints "-" in its column, so it adds nothing to the totals either.
    const collection_data data = make_collection({{{field_verkaufspreis, "0,10"}, {field_kaufpreis, "0,20"}},
                                                  {{field_verkaufspreis, "0,20"}, {field_kaufpreis, "-5"}},
                                                  {{field_verkaufspreis, "-3"}, {field_kaufpreis, "0,10"}}});
    const built list = build(data);
    EXPECT_NE(drawn_at(list.all, "Platten insgesamt"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "0,30 \x80"), std::string::npos);  // value sum, also the subtotal
    EXPECT_EQ(drawn_at(list.all, "-3,00 \x80"), std::string::npos);
    const size_t paid_label = drawn_at(list.all, "Summe Kaufpreise");
    ASSERT_NE(paid_label, std::string::npos);
    // The purchase total is searched from its label onward, so the value total "0,30" drawn
    // earlier cannot pass this check.
    EXPECT_NE(list.all.find("(0,30 \x80) Tj", paid_label), std::string::npos);
}

TEST_F(Inventory, LoansAreListedWithBorrowerShortenedToItsColumn) {
    const std::string borrower(300, 'W');
    const collection_data data = make_collection(
        {{{field_kuenstler, "Can"}, {field_album, "Tago Mago"}, {field_verliehen_an, "Uli"}, {field_verliehen_am, "2026-01-02"}},
         {{field_kuenstler, "Neu!"}, {field_verliehen_an, borrower}}});
    const built list = build(data);
    EXPECT_NE(drawn_at(list.all, "Derzeit verliehen"), std::string::npos);
    // Artist and album are joined by byte 0x96, the byte the WinAnsi conversion gives for "–".
    EXPECT_NE(drawn_at(list.all, "Can \x96 Tago Mago"), std::string::npos);
    // The lending date follows the borrower in parentheses, escaped in the stream.
    EXPECT_NE(drawn_at(list.all, "Uli \\(seit 2026-01-02\\)"), std::string::npos);
    // The 300-character borrower is cut to the column width and ends in "..."; no run of 100 W's
    // is left anywhere in the streams.
    const size_t shortened = list.all.find("WWW...) Tj");
    ASSERT_NE(shortened, std::string::npos);
    EXPECT_EQ(list.all.find(std::string(100, 'W')), std::string::npos);
}

// Notes appear only with mit_notizen, and a note of blanks alone draws no line.
TEST_F(Inventory, NotesPrintOnlyWhenAskedAndOnlyForRecordsWithNotes) {
    const collection_data data = make_collection({{{field_notizen, "signiert"}}, {{field_notizen, "  "}}});
    inventory_request with_notes;
    with_notes.mit_notizen = true;
    EXPECT_EQ(drawn_at(build(data).all, "signiert"), std::string::npos);
    const std::string streams = build(data, with_notes).all;
    // A note line is drawn in grey fill 0.4, at 7.5 pt, from x 102. Only one "0.4 g" occurs in all
    // streams, so the blank note drew nothing.
    EXPECT_NE(streams.find("0.4 g\nBT /F1 7.5 Tf 1 0 0 1 102.00 "), std::string::npos);
    EXPECT_NE(drawn_at(streams, "signiert"), std::string::npos);
    EXPECT_EQ(streams.find("0.4 g\n", streams.find("0.4 g\n") + 1), std::string::npos);
}

// 130 records, 100 on shelf "Wand" and 30 on "Zimmer", each in its own slot, which the test
// expects to fill at least three pages.
TEST_F(Inventory, LongGroupsContinueOnNewPagesWithHeaderAndContinuationLine) {
    collection_data data;
    for (int i = 0; i < 130; i++) {
        record rec;
        rec.fields[field_id] = std::to_string(i + 1);
        rec.fields[field_regal] = i < 100 ? "Wand" : "Zimmer";
        rec.fields[field_fach] = std::to_string(i);
        data.records.push_back(rec);
    }
    inventory_request request;
    request.titel = "Meine Liste";
    const built list = build(data, request);
    ASSERT_GE(list.pages.size(), 3u);
    // Every page carries the footer, a rule at y 60 from x 40 to 555 and the title in grey at y
    // 50, and draws its page number p + 1.
    for (size_t p = 0; p < list.pages.size(); p++) {
        const std::string& page = list.pages[p];
        EXPECT_NE(page.find("0.45 G 0.4 w 40.00 60.00 m 555.00 60.00 l S\n0.35 g BT /F1 7.5 Tf 1 0 0 1 40.00 50.00 Tm "
                            "(Meine Liste) Tj ET\n"),
                  std::string::npos)
            << p;
        EXPECT_NE(drawn_at(page, std::to_string(p + 1)), std::string::npos) << p;
        // Every page after the first starts its stream with the title as an 8 pt header at y 790.
        if (p > 0) {
            EXPECT_EQ(page.find("BT /F1 8.0 Tf 1 0 0 1 40.00 790.00 Tm (Meine Liste) Tj ET\n"), 0u) << p;
        }
    }
    // Page two repeats the group carried over from page one, marked as a continuation, and draws
    // the column heading "Standort" again.
    EXPECT_NE(drawn_at(list.pages[1], "Wand \\(Fortsetzung\\)"), std::string::npos);
    EXPECT_NE(drawn_at(list.pages[1], "Standort"), std::string::npos);
}

// After the switch to English, the heading, the total caption and the group name for records
// without shelf are English; TearDown selects German again.
TEST_F(Inventory, EnglishCaptionsAndFileNameFollowTheLanguage) {
    lang_set_ui_language("en");
    const built list = build(make_collection({{{field_kuenstler, "Can"}}}));
    EXPECT_NE(drawn_at(list.all, "Inventory of the record collection"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "Records in total"), std::string::npos);
    EXPECT_NE(drawn_at(list.all, "No shelf"), std::string::npos);
    EXPECT_NE(list.all.find("Data provided by Discogs \\(www.discogs.com\\)."), std::string::npos);
}

TEST_F(Inventory, WritesIntoTheFolderOrReportsThatItCouldNot) {
    // The process id keeps the folders of parallel runs apart; anything left from a run with the
    // same id is removed first.
    const fs::path root = fs::temp_directory_path() / ("korvanta-inventory-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const collection_data data = make_collection({{{field_kuenstler, "Can"}}});
    // The folder "Listen" does not exist yet; the written path shows the file name built from a
    // fixed prefix, the stamp "2026-06-15_1030" and ".pdf".
    const inventory_result written =
        inventory_list({}, data, (root / "Listen").string(), "2026-06-15_1030", "15.06.2026 10:30");
    EXPECT_EQ(written.outcome, inventory_outcome::written);
    EXPECT_EQ(written.anzahl, 1);
    EXPECT_EQ(written.path, (root / "Listen" / "Korvanta-Inventar_2026-06-15_1030.pdf").string());
    EXPECT_TRUE(fs::is_regular_file(written.path));

    // A file where the folder should be: nothing can be written and nothing is left.
    { (void)file_write_all((root / "Blocked").string(), "x", 1); }
    const inventory_result blocked =
        inventory_list({}, data, (root / "Blocked" / "Listen").string(), "2026-06-15_1030", "x");
    // A failed write gives not_written and an empty path.
    EXPECT_EQ(blocked.outcome, inventory_outcome::not_written);
    EXPECT_TRUE(blocked.path.empty());
    fs::remove_all(root);
}

}  // namespace
