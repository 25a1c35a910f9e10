// Unit tests for the CSV reader and writer: fields, delimiters, headings, the formula guard,
// id repair, wide headers, old encodings, and imports that must change all or nothing.
#include "collection/csv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collection/store.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

using lines = std::vector<std::vector<std::string>>;

// Every field of the text, line by line, as csv_read_field gives them.
lines read_all(std::string_view text, char delimiter) {
    // Each outer pass reads one line and the inner loop reads fields until csv_read_field reports
    // the line's end, so "a;" yields one line holding "a" and "".
    lines out;
    csv_cursor cursor{text, 0};
    while (!cursor.at_end()) {
        std::vector<std::string>& line = out.emplace_back();
        bool ended = false;
        while (!ended) line.push_back(csv_read_field(cursor, delimiter, ended));
    }
    return out;
}

// Quotes and guards one value into a fresh buffer, using the semicolon unless another delimiter is
// given.
std::string written(std::string_view value, char delimiter = ';') {
    strbuf sb;
    csv_quote_field(sb, value, delimiter);
    return std::string(sb.view());
}

// The result of csv_parse_collection, which reports whether a known heading was found, is dropped
// here; callers inspect only the records.
collection_data parsed(std::string_view text, char fallback = ';') {
    collection_data out;
    (void)csv_parse_collection(text, fallback, out);
    return out;
}

// Collects one field from every record in collection order, with the field number cast to an
// index.
std::vector<std::string> field_values(const collection_data& coll, int field) {
    std::vector<std::string> values;
    for (const record& rec : coll.records) values.push_back(rec.fields[static_cast<size_t>(field)]);
    return values;
}

TEST(CsvReadField, SplitsLinesAndFieldsByTheLenientRules) {
    struct row {
        const char* name;
        std::string text;
        char delimiter;
        lines expected;
    };
    const std::vector<row> cases = {
        {"plain", "a;b;c\r\n", ';', {{"a", "b", "c"}}},
        {"lone LF and lone CR end lines", "a;b\nc\rd", ';', {{"a", "b"}, {"c"}, {"d"}}},
        {"quoted delimiter, break and doubled quote", "\"x;y\";\"line\r\nnext\";\"say \"\"hi\"\"\"\r\n", ';',
         {{"x;y", "line\r\nnext", "say \"hi\""}}},
        {"trimmed, also inside quotes", "  a ;\" b \";\tc\t", ';', {{"a", "b", "c"}}},
        {"byte after closing quote starts the next line", "\"a\"b;c", ';', {{"a"}, {"b", "c"}}},
        {"end of text inside quotes", "x;\"open;end", ';', {{"x", "open;end"}}},
        {"trailing delimiter gives an empty last field", "a;", ';', {{"a", ""}}},
        {"NUL bytes stay part of the field", std::string("a\0b;c", 5), ';', {{std::string("a\0b", 3), "c"}}},
        {"tab delimiter", "a\tb\r\n", '\t', {{"a", "b"}}},
    };
    // The case name is printed on failure, so a broken rule can be told apart from the others.
    for (const row& c : cases) EXPECT_EQ(read_all(c.text, c.delimiter), c.expected) << c.name;
}

// The tie case shows that the candidates are checked in a fixed order with the semicolon before
// the comma; the tab and pipe cases show that the largest count wins.
TEST(CsvDelimiter, DetectionCountsTheFirstLineOnly) {
    struct row {
        const char* text;
        char fallback;
        char expected;
    };
    const std::vector<row> cases = {
        {"a,b;c;d\r\n", ';', ';'},     // two semicolons beat one comma
        {"a,b,c;d;e\n", ';', ';'},     // equal counts: the earlier candidate
        {"a,b,c\n;;;;;;", ';', ','},   // later lines do not count
        {"a\tb\tc|d", ';', '\t'},
        {"a|b|c", ';', '|'},
        {"kein Trenner\r\na;b", '#', '#'},  // no candidate at all: the fallback
        // Quoted headings do not count, line breaks inside them included; a quote opens a
        // heading behind a candidate or behind the fallback, elsewhere it is a plain byte.
        {"\"a,b,c\";x\r\n", '#', ';'},
        {"\"Notiz\n1,2\";x;y\r\n", '#', ';'},
        {"ID#\"a,b,c\"#Album\r\n", '#', '#'},
        {"12\" Single,LP;EP,x\r\n", '#', ','},
    };
    for (const row& c : cases) EXPECT_EQ(csv_detect_delimiter(c.text, c.fallback), c.expected) << c.text;
}

// settings_defaults points the settings at a folder that is never used, so only the delimiter
// value matters in this test.
TEST(CsvDelimiter, SettingIsUsedOnlyWhenItIsASafeSeparator) {
    settings_defaults("/tmp/korvanta-csv-unused");
    struct row {
        char setting;
        char expected;
    };
    const std::vector<row> cases = {{';', ';'}, {',', ','}, {'\t', '\t'}, {'|', '|'}, {'#', '#'},
                                    {'"', ';'}, {'a', ';'}, {'7', ';'}, {' ', ';'}, {'\n', ';'},
                                    {'\0', ';'}, {'\x7f', ';'}, {static_cast<char>(0xC3), ';'}};
    // Only the five separators in the first row are taken as they are; quote, letter, digit,
    // space, control bytes and a UTF-8 lead byte all fall back to the semicolon.
    for (const row& c : cases) {
        settings().trennzeichen = c.setting;
        EXPECT_EQ(csv_delimiter_setting(), c.expected) << static_cast<int>(c.setting);
    }
    // Restoring the defaults keeps the last value set here from reaching later tests.
    settings_defaults("/tmp/korvanta-csv-unused");
}

// Umlauts fold to their base letter and ß to s, so "Straße" becomes "strase"; é, hyphens,
// underscores and spaces are dropped, and the 300-letter heading shows that the result is cut to
// 127 characters.
TEST(CsvHeading, NormalisationFoldsUmlautsAndDropsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zustand Platte", "zustandplatte"}, {"zustand_platte", "zustandplatte"}, {"Künstler", "kunstler"},
        {"KÜNSTLER", "kunstler"},           {"Händler", "handler"},              {"Straße", "strase"},
        {"Cover-URL", "coverurl"},          {"Café", "caf"},                     {"  ", ""},
        {std::string(300, 'A'), std::string(127, 'a')},
    };
    for (const auto& [heading, expected] : cases) EXPECT_EQ(csv_normalise_heading(heading), expected) << heading;
}

// Values that begin with =, +, -, @ or a tab get an apostrophe unless they read as a number, such
// as -5, +3,50 or -1.5; quoting comes after guarding, as "=a;b" shows with the apostrophe inside
// the quotes.
TEST(CsvQuote, QuotingAndFormulaGuard) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {" leading space", " leading space"},
        {";", "\";\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+49 30 1234", "'+49 30 1234"},
        {"-Rest", "'-Rest"},
        {"@handle", "'@handle"},
        {"\tindented", "'\tindented"},
        {"-5", "-5"},
        {"+3,50", "+3,50"},
        {"-1.5", "-1.5"},
        {"-1.5.2", "'-1.5.2"},
        {"'=x", "''=x"},          // an apostrophe already there is kept by one more
        {"'plain", "'plain"},     // nothing to protect
        {"'-5", "''-5"},
        {"=a;b", "\"'=a;b\""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(written(value), expected) << value;
}

TEST(CsvQuote, EveryValueComesBackFromAnExport) {
    // Leading and trailing white space is trimmed by the reader, so values here have none
    // except where the guard protects it.
    const std::vector<std::string> values = {
        "=SUM(A1)", "+1", "-", "@", "\tTab", "\rCR", "'", "''", "'=x", "''=x", "'-5", "-5", "+3,50", "'plain",
        "a;b", "\"", "\"\"", "x\r\ny", "Künstler \"Zitat\"; mit Trenner", "=\"a\";b", "-1.5", "x'=",
    };
    // The delimiters '=', the apostrophe and '-' clash with the guard characters, so the round
    // trip has to hold even when the guard and the separator are the same byte.
    for (char delimiter : {';', ',', '\t', '=', '\'', '-'}) {
        collection_data coll;
        for (size_t i = 0; i < values.size(); ++i) {
            record& rec = coll.records.emplace_back();
            rec.fields[field_id] = std::to_string(i + 1);
            rec.fields[field_notizen] = values[i];
        }
        strbuf sb;
        csv_append_collection(sb, coll, delimiter);
        collection_data back;
        // The detection would pick a comma or semicolon inside the labels; read as written.
        EXPECT_TRUE(csv_parse_collection(sb.view(), delimiter, back));
        // The whole parse is compared only for these two delimiters; for every delimiter the
        // fields are checked directly below.
        if (delimiter == ';' || delimiter == '\t') {
            EXPECT_EQ(field_values(back, field_notizen), values) << "delimiter " << delimiter;
        }
        // Every delimiter: each record line read with the known delimiter gives the values.
        const lines all = read_all(std::string_view(sb.view()).substr(3), delimiter);
        // One header line plus one line for each record.
        ASSERT_EQ(all.size(), values.size() + 1) << delimiter;
        for (size_t i = 0; i < values.size(); ++i) {
            std::string field = all[i + 1][field_notizen];
            // Removing the guard apostrophe must give back exactly the value that was exported.
            csv_unguard_field(field);
            EXPECT_EQ(field, values[i]) << "delimiter " << delimiter;
        }
    }
}

// An empty collection still exports the byte order mark and one header line that ends in CR LF.
TEST(CsvWrite, EmptyCollectionAndTabHeader) {
    collection_data empty;
    strbuf sb;
    csv_append_collection(sb, empty, ';');
    const std::string text(sb.view());
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.find("\r\n"), text.size() - 2) << "header line and its CR LF only";
    // 13 bytes, because ü takes two: "ID;" is 3, "Künstler" is 9 and the semicolon is 1.
    EXPECT_EQ(text.substr(3, 13), "ID;Künstler;");

    strbuf tabbed;
    csv_append_collection(tabbed, empty, '\t');
    const lines header = read_all(std::string_view(tabbed.view()).substr(3), '\t');
    ASSERT_EQ(header.size(), 1u);
    ASSERT_EQ(header[0].size(), static_cast<size_t>(field_count));
    // With a tab delimiter the header holds exactly field_count headings, equal to the field_table
    // labels and in their order.
    for (int i = 0; i < field_count; ++i) EXPECT_EQ(header[0][static_cast<size_t>(i)], field_table[static_cast<size_t>(i)].label);
}

// Headings that hold any candidate (comma, pipe or tab) are quoted whatever the delimiter is,
// while values are quoted only when they hold the delimiter in use.
TEST(CsvWrite, HeadingsHoldingAnyCandidateAreQuotedValuesOnlyForTheirDelimiter) {
    collection_data coll;
    coll.extra_columns = {"Lager, Kiste", "a|b", "x\ty", "plain"};
    record& rec = coll.records.emplace_back();
    rec.fields[field_id] = "1";
    rec.extra_values = coll.extra_columns;
    for (char delimiter : {';', '#'}) {
        strbuf sb;
        csv_append_collection(sb, coll, delimiter);
        const std::string d(1, delimiter);
        const std::string text(sb.view());
        const std::string header_end = d + "\"Lager, Kiste\"" + d + "\"a|b\"" + d + "\"x\ty\"" + d + "plain\r\n";
        EXPECT_NE(text.find(header_end), std::string::npos) << delimiter;
        const std::string line_end = d + "Lager, Kiste" + d + "a|b" + d + "x\ty" + d + "plain\r\n";
        EXPECT_EQ(text.substr(text.size() - line_end.size()), line_end) << delimiter;
    }
}

// A quoted header line is one heading, "ID;Künstler", which is unknown; an empty text or one
// holding only the byte order mark has no known heading; "Titel" alone is enough, even without a
// line end.
TEST(CsvParse, HeaderWithoutAKnownHeadingIsReported) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Band;Platte\r\nCan;Tago Mago\r\n", false},
        {"\"ID;Künstler\"\r\n\"1;Can\"\r\n", false},
        {"", false},
        {"\xEF\xBB\xBF", false},
        {"Band;Titel\r\nCan;Tago Mago\r\n", true},
        {"Band;Titel", true},
    };
    for (const auto& [text, known] : cases) {
        collection_data out;
        EXPECT_EQ(csv_parse_collection(text, ';', out), known) << text;
    }
}

TEST(CsvParse, HeadingsAliasesAndExtraColumns) {
    // Interpret, Titel, catno and Bemerkungen are aliases of fields, the empty heading's column is
    // dropped, and without an ID column the record is given "1".
    const collection_data coll = parsed(
        "Interpret;Titel;Jahr;;Lieblingsplatte;catno;Bemerkungen;Lieblingsplatte;zustand_platte\r\n"
        "Can;Tago Mago;1971;skipped;ja;SPOON 6/7;gut;doch;VG+\r\n");
    ASSERT_EQ(coll.records.size(), 1u);
    const record& rec = coll.records[0];
    EXPECT_EQ(rec.fields[field_kuenstler], "Can");
    EXPECT_EQ(rec.fields[field_album], "Tago Mago");
    EXPECT_EQ(rec.fields[field_jahr], "1971");
    EXPECT_EQ(rec.fields[field_katalognummer], "SPOON 6/7");
    EXPECT_EQ(rec.fields[field_notizen], "gut");
    EXPECT_EQ(rec.fields[field_zustand_platte], "VG+");
    // The repeated heading is one column; its later field wins.
    ASSERT_EQ(coll.extra_columns, std::vector<std::string>{"Lieblingsplatte"});
    EXPECT_EQ(rec.extra_values, std::vector<std::string>{"doch"});
    EXPECT_EQ(rec.fields[field_id], "1");
}

// As the cases show, non-numbers count as zero ("abc" collides with "0"), equal numbers collide
// ("05" with "5"), and a new id is one above the largest; at the top of the range new ids instead
// take the smallest number not used anywhere in the file.
TEST(CsvParse, IdsThatWouldCollideInTheStoreGetNewOnes) {
    struct row {
        const char* name;
        std::vector<std::string> ids;
        std::vector<std::string> expected;
    };
    const std::vector<row> cases = {
        {"blank and repeated", {"7", "", "7", "x"}, {"7", "8", "9", "x"}},
        {"equal as numbers", {"5", "05", "3"}, {"5", "6", "3"}},
        {"two without digits", {"x", "y", "2"}, {"x", "3", "2"}},
        {"non-number meets zero", {"abc", "0"}, {"abc", "1"}},
        {"negative kept", {"-4", "-04", "2"}, {"-4", "3", "2"}},
        {"largest beyond 32 bits", {"5000000000", "5000000000"}, {"5000000000", "5000000001"}},
        {"top of the range", {"9223372036854775807", "9223372036854775807", ""},
         {"9223372036854775807", "1", "2"}},
        {"a blank before the id it would take", {"", "9223372036854775807", "1"}, {"2", "9223372036854775807", "1"}},
        {"new ids pass over one held further down", {"", "", "9223372036854775807", "2"},
         {"1", "3", "9223372036854775807", "2"}},
    };
    for (const row& c : cases) {
        // The header names ID first, so each line's first field is the id under test.
        std::string text = "ID;Album\n";
        for (const std::string& id : c.ids) text += id + ";a\n";
        EXPECT_EQ(field_values(parsed(text), field_id), c.expected) << c.name;
    }
}

TEST(CsvParse, EmptyLinesAndLineEndsDoNotChangeTheResult) {
    // The byte order mark, CR LF ends, lines of only delimiters or blanks, empty lines and a last
    // line without an ending must give the same records as the bare text.
    const collection_data with = parsed("\xEF\xBB\xBFID;Album;Jahr\r\n1;A;1990\r\n;;\r\n  ;  ; \r\n\r\n2;B;\r\n");
    const collection_data without = parsed("ID;Album;Jahr\n1;A;1990\n2;B;");
    EXPECT_EQ(field_values(with, field_album), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(field_values(without, field_album), field_values(with, field_album));
    EXPECT_EQ(field_values(without, field_jahr), field_values(with, field_jahr));
}

TEST(CsvParse, QuotedBlanksMakeNoRecordButAQuoteDoes) {
    // Quoted blanks trim to nothing and make no record; the doubled quote reads as one quote and
    // the quoted line break as a value, so two records remain.
    const collection_data coll = parsed("ID;Notizen\n\"  \";\" \r\n \"\n;\"\"\"\"\n;\"a\nb\"\n");
    EXPECT_EQ(field_values(coll, field_notizen), (std::vector<std::string>{"\"", "a\nb"}));
}

TEST(CsvParse, HeaderBeyond256ColumnsIsCutAndLinesBelowAreRead) {
    // ID, Album and X2 to X299 give 300 headings; the cut at csv_max_columns keeps 254 extras, X2
    // to X255.
    std::string header = "ID;Album";
    std::string line = "4;Wide";
    for (int i = 2; i < 300; ++i) {
        header += ";X" + std::to_string(i);
        line += ";v" + std::to_string(i);
    }
    // The line after the over-wide one must still be read as its own record.
    const collection_data coll = parsed(header + "\r\n" + line + "\r\n5;Next\r\n");
    ASSERT_EQ(coll.extra_columns.size(), csv_max_columns - 2);
    EXPECT_EQ(coll.extra_columns.back(), "X255");
    ASSERT_EQ(coll.records.size(), 2u);
    EXPECT_EQ(field_values(coll, field_album), (std::vector<std::string>{"Wide", "Next"}));
    EXPECT_EQ(coll.records[0].extra_values.back(), "v255");
}

TEST(CsvParse, TimeStampsComeFromTheFileOnly) {
    // Only "Erfasst am" is in the file, so the change time stays empty rather than being set by
    // the parse.
    const collection_data coll = parsed("ID;Erfasst am\n1;2001-02-03 04:05\n");
    EXPECT_EQ(coll.records[0].fields[field_erfasst_am], "2001-02-03 04:05");
    EXPECT_EQ(coll.records[0].fields[field_geaendert_am], "");
}

TEST(CsvEncoding, InvalidUtf8IsReadAsWindows1252) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"K\xfcnstler", "Künstler"},
        {"\x80 5", "€ 5"},
        {"\x93quoted\x94", "“quoted”"},
        {"ok Künstler", "ok Künstler"},          // valid UTF-8 stays
        {"\xc3\x28", "Ã("},                      // broken sequence
        {"\xed\xa0\x80", "í\xc2\xa0€"},          // an encoded surrogate is not UTF-8
    };
    // Valid UTF-8 is kept as it is; any other byte sequence is read byte by byte as Windows-1252.
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(csv_text_as_utf8(bytes), expected) << bytes;
}

class CsvFileTest : public testing::Test {
protected:
    // mkdtemp gives each test its own settings root, and the collection is cleared so no records
    // carry over.
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-csv-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        settings_defaults(root);
        collection_clear();
    }
    // The store is closed before the folder is removed; errors on removal are ignored.
    void TearDown() override {
        store_close();
        collection_clear();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string write_file(const std::string& name, const std::string& bytes) {
        const std::string path = root + "/" + name;
        EXPECT_TRUE(file_write_all(path, bytes.data(), bytes.size()));
        return path;
    }
    std::string root;
};

// Without a byte order mark the invalid bytes are converted, while a file that has one keeps its
// raw bytes; a missing file returns false with an error message.
TEST_F(CsvFileTest, LegacyAnsiFileIsReadAsWindows1252ButAMarkedFileIsNot) {
    collection_data coll;
    std::string error;
    ASSERT_TRUE(csv_read_collection(write_file("ansi.csv", "Interpret;Titel\r\nM\xf6tley;Caf\xe9\r\n"), coll, error));
    EXPECT_EQ(coll.records.at(0).fields[field_kuenstler], "Mötley");
    EXPECT_EQ(coll.records.at(0).fields[field_album], "Café");

    ASSERT_TRUE(csv_read_collection(write_file("bom.csv", "\xEF\xBB\xBFInterpret\r\nM\xf6\r\n"), coll, error));
    EXPECT_EQ(coll.records.at(0).fields[field_kuenstler], "M\xf6") << "a marked file keeps its bytes";

    EXPECT_FALSE(csv_read_collection(root + "/missing.csv", coll, error));
    EXPECT_FALSE(error.empty());
}

// The export lands in the Data folder under the settings root, no .tmp file is left behind, and
// the line break, quotes and extra column survive a read back.
TEST_F(CsvFileTest, ExportWritesTheFileBesideTheDatabase) {
    ASSERT_TRUE(store_open());
    record& rec = record_new();
    rec.fields[field_id] = "1";
    rec.fields[field_notizen] = "Zeile\n\"zwei\"";
    collection().extra_columns = {"Lieblingsplatte"};
    std::string name;
    ASSERT_TRUE(csv_export(name));
    EXPECT_EQ(name, "korvanta-export.csv");
    EXPECT_EQ(csv_export_path(), root + "/Data/korvanta-export.csv");
    EXPECT_FALSE(file_exists(csv_export_path() + ".tmp"));

    collection_data back;
    std::string error;
    ASSERT_TRUE(csv_read_collection(csv_export_path(), back, error));
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0].fields[field_notizen], "Zeile\n\"zwei\"");
    EXPECT_EQ(back.extra_columns, std::vector<std::string>{"Lieblingsplatte"});
}

TEST_F(CsvFileTest, FailedExportLeavesThePreviousFile) {
    ASSERT_TRUE(store_open());
    ASSERT_TRUE(folder_create_path(root + "/Data"));
    write_file("Data/korvanta-export.csv", "old");
    // A folder where the temporary file should go makes the write fail.
    ASSERT_TRUE(folder_create_path(csv_export_path() + ".tmp"));
    std::string name;
    EXPECT_FALSE(csv_export(name));
    EXPECT_EQ(file_read_all(csv_export_path()).value_or(""), "old");
}

// The collection keeps "05" as text, while the store gives it back as 5; the later "5" collides
// with it and gets 6, and the earlier record 99 is gone.
TEST_F(CsvFileTest, ImportReplacesCollectionAndDatabaseTogether) {
    ASSERT_TRUE(store_open());
    record_new().fields[field_id] = "99";
    ASSERT_TRUE(store_save_all());
    int count = 0;
    std::string error;
    ASSERT_TRUE(csv_import(write_file("in.csv", "ID;Album;Extra\n1;A;e\n05;B;\n5;C;\n"), count, error));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(field_values(collection(), field_id), (std::vector<std::string>{"1", "05", "6"}));
    ASSERT_TRUE(store_load());
    EXPECT_EQ(field_values(collection(), field_id), (std::vector<std::string>{"1", "5", "6"}));
    EXPECT_EQ(field_values(collection(), field_album), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(record_extra_value(collection().records[0], 0), "e");
}

TEST_F(CsvFileTest, FailedImportChangesNeitherCollectionNorDatabase) {
    ASSERT_TRUE(store_open());
    record_new().fields[field_id] = "42";
    collection().records[0].fields[field_album] = "Alt";
    ASSERT_TRUE(store_save_all());

    int count = -1;
    std::string error;
    // A missing file must fail with a message and leave count unset.
    EXPECT_FALSE(csv_import(root + "/missing.csv", count, error));
    EXPECT_FALSE(error.empty());
    // Records of nothing but extra values: no heading names a field.
    error.clear();
    EXPECT_FALSE(csv_import(write_file("fremd.csv", "Band;Platte\r\nCan;Tago Mago\r\n"), count, error));
    EXPECT_NE(error.find("keine bekannte Spalte"), std::string::npos) << error;

    // Two extra columns of one name: the store refuses the whole transaction.
    collection_data bad;
    bad.extra_columns = {"Doppelt", "Doppelt"};
    bad.records.emplace_back().fields[field_id] = "1";
    bad.records[0].extra_values = {"a", "b"};
    // The last failure goes through csv_store_collection directly, so the store's refusal is
    // tested apart from reading.
    EXPECT_FALSE(csv_store_collection(std::move(bad)));

    // After all three failures the collection and the database still hold only the record "Alt"
    // and no extra columns.
    ASSERT_EQ(collection().records.size(), 1u);
    EXPECT_EQ(collection().records[0].fields[field_album], "Alt");
    EXPECT_TRUE(collection().extra_columns.empty());
    ASSERT_TRUE(store_load());
    EXPECT_EQ(field_values(collection(), field_album), std::vector<std::string>{"Alt"});
    EXPECT_EQ(count, -1);
}

}  // namespace
