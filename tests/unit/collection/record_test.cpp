// Unit tests for the in-memory collection: new ids, lookup by exact id, removal order,
// extra values, cover checks against the disk and the JSON form the page parses.
#include "collection/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "settings/settings.h"

namespace {

// Fixture that clears the shared collection before and after each test, so records, extra columns
// and array capacity never carry over from one test into the next.
class RecordTest : public testing::Test {
protected:
    void SetUp() override { collection_clear(); }
    void TearDown() override { collection_clear(); }

    // Appends a blank record and sets only its id. This skips the numbering and stamps of
    // record_new_with_id, so tests can build any ids, including twins, empty ids and ids that are
    // not numbers.
    static void add_with_id(const std::string& id) { record_new().fields[field_id] = id; }

    // Lists the id field of each record in storage order, so tests can check that removal keeps
    // the order of the rest.
    static std::vector<std::string> ids_in_order() {
        std::vector<std::string> ids;
        for (const record& rec : collection().records) ids.push_back(rec.fields[field_id]);
        return ids;
    }
};

// Each named index must select the table entry with the matching column name and label. If the
// named indices and the table drift apart, a value would be stored under the wrong column or
// heading.
TEST(RecordFieldTable, NamedIndicesPointAtTheirFields) {
    struct Case {
        int index;
        std::string_view name;
        std::string_view label;
    };
    const Case cases[] = {
        {field_id, "id", "ID"},
        {field_kuenstler, "kuenstler", "Künstler"},
        {field_regal, "regal", "Regal"},
        {field_fach, "fach", "Fach"},
        {field_haendler, "haendler", "Händler"},
        {field_cover_datei, "cover_datei", "Cover-Datei"},
        {field_preis_stand, "preis_stand", "Preis vom"},
        {field_rueckgabe_am, "rueckgabe_am", "Rückgabe am"},
        {field_discogs_instanz, "discogs_instanz", "Discogs-Eintrag"},
        {field_erfasst_am, "erfasst_am", "Erfasst am"},
        {field_geaendert_am, "geaendert_am", "Geändert am"},
    };
    for (const Case& c : cases) {
        // Streaming the index names the failing case, because the loop itself reports no position.
        EXPECT_EQ(field_table[static_cast<size_t>(c.index)].name, c.name) << "index " << c.index;
        EXPECT_EQ(field_table[static_cast<size_t>(c.index)].label, c.label) << "index " << c.index;
    }
}

TEST(RecordFieldTable, NamesAndLabelsAreUnique) {
    // CSV headings and database columns are matched by these texts; a twin would shadow a field.
    std::set<std::string> names;
    std::set<std::string> labels;
    // The second member of insert's result is false on a repeat, so any duplicate name or label
    // fails with that text in the message.
    for (const field_info& field : field_table) {
        EXPECT_TRUE(names.insert(field.name).second) << field.name;
        EXPECT_TRUE(labels.insert(field.label).second) << field.label;
    }
}

// The new id is one above the largest number read from the existing ids by record_id_number. For
// example, {"7", "abc", "12x"} reads as 7, 0 and 12, so the new id is "13". Ids that read as zero
// or below, such as "-5", "" or "  ", leave "1". Where the largest reads as the top of the int64
// range, the lowest free number is used: {"9223372036854775807", "1", "2"} gives "3".
TEST_F(RecordTest, NewIdIsOneAboveTheLargestNumber) {
    struct Case {
        std::vector<std::string> ids;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "1"},
        {{"7", "abc", "12x"}, "13"},
        {{"-5"}, "1"},
        {{"", "  "}, "1"},
        {{" 41", "+8"}, "42"},
        {{"5", "05", "3"}, "6"},
        {{"2147483646"}, "2147483647"},
        // Read as wide as the store's key, so a new id never lands on a stored row.
        {{"2147483647", "5"}, "2147483648"},
        {{"99999999999"}, "100000000000"},
        {{"-99999999999", "2"}, "3"},
        // No room above the top of the range: the lowest free id instead of a twin.
        {{"9223372036854775807", "1", "2"}, "3"},
        {{"99999999999999999999", "1"}, "2"},
    };
    for (const Case& c : cases) {
        // Each case needs its own empty collection, because the fixture clears only once per test.
        collection_clear();
        for (const std::string& id : c.ids) add_with_id(id);
        const record& made = record_new_with_id();
        EXPECT_EQ(made.fields[field_id], c.expected) << testing::PrintToString(c.ids);
        // Exactly one record is added, and it goes at the end.
        EXPECT_EQ(collection().records.size(), c.ids.size() + 1);
        EXPECT_EQ(collection().records.back().fields[field_id], c.expected);
    }
}

// The creation stamp has 16 characters, with '-' at positions 4 and 7, a space at 10 and ':' at
// 13. The change stamp starts equal to it. Every field from index 1 up to the stamp fields stays
// empty.
TEST_F(RecordTest, NewRecordWithIdIsStampedAndOtherwiseEmpty) {
    const record& made = record_new_with_id();
    const std::string& stamp = made.fields[field_erfasst_am];
    ASSERT_EQ(stamp.size(), 16u) << stamp;
    for (size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-') << stamp;
    EXPECT_EQ(stamp[10], ' ') << stamp;
    EXPECT_EQ(stamp[13], ':') << stamp;
    EXPECT_EQ(made.fields[field_geaendert_am], stamp);
    for (int i = 1; i < field_erfasst_am; ++i) EXPECT_EQ(made.fields[static_cast<size_t>(i)], "") << i;
}

// Lookup compares raw bytes, not numbers. "01" and " 1" read as 1 through record_id_number, yet
// neither finds the record "1", and an empty id finds nothing.
TEST_F(RecordTest, FindComparesIdsByteForByte) {
    add_with_id("1");
    add_with_id("10");
    EXPECT_EQ(record_find("01"), nullptr);
    EXPECT_EQ(record_find(" 1"), nullptr);
    EXPECT_EQ(record_find(""), nullptr);
    // A zero byte makes an id unknown, even for a record that carries the same bytes.
    add_with_id(std::string("1\0", 2));
    EXPECT_EQ(record_find(std::string_view("1\0", 2)), nullptr);
    EXPECT_EQ(record_find(std::string_view("1\0" "0", 3)), nullptr);
    // Removal uses the same lookup, so it reports false and removes nothing.
    EXPECT_FALSE(record_remove(std::string_view("1\0", 2)));
    ASSERT_NE(record_find("1"), nullptr);
    // "1" finds the first record, not "10", which begins with the same byte, and not the later
    // "1\0" record, which shares its first byte.
    EXPECT_EQ(record_find("1"), &collection().records[0]);
    EXPECT_EQ(record_find("10"), &collection().records[1]);
}

// With two records carrying the same id, lookup returns the earlier one. Removal deletes only that
// one, and the album marker shows that the second record survives.
TEST_F(RecordTest, FindAndRemoveTakeTheFirstOfTwins) {
    add_with_id("4");
    add_with_id("4");
    collection().records[1].fields[field_album] = "zweite";
    EXPECT_EQ(record_find("4"), &collection().records[0]);

    ASSERT_TRUE(record_remove("4"));
    ASSERT_EQ(collection().records.size(), 1u);
    EXPECT_EQ(collection().records[0].fields[field_album], "zweite");
}

// Removing from the middle closes the gap without reordering. Removing an id that is already gone,
// or "03" (numerically 3), returns false and changes nothing.
TEST_F(RecordTest, RemovalKeepsTheOrderOfTheRest) {
    for (const char* id : {"1", "2", "3", "4"}) add_with_id(id);
    EXPECT_TRUE(record_remove("2"));
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_FALSE(record_remove("2"));
    EXPECT_FALSE(record_remove("03"));
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_TRUE(record_remove("4"));
    EXPECT_TRUE(record_remove("1"));
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"3"}));
}

// New ids come from the records present, not from a counter, so once the collection is empty the
// numbering starts again at "1".
TEST_F(RecordTest, RemovingTheOnlyRecordLeavesAnEmptyCollection) {
    add_with_id("9");
    EXPECT_TRUE(record_remove("9"));
    EXPECT_TRUE(collection().records.empty());
    EXPECT_EQ(record_find("9"), nullptr);
    EXPECT_EQ(record_new_with_id().fields[field_id], "1");
}

// Capacity starts at zero, and the first record reserves 64 slots. The loop adds 64 more, for 65
// records, which doubles the capacity to 128. Clearing releases the storage back to zero capacity
// and also empties the extra column names.
TEST_F(RecordTest, ArrayGrowsFrom64ByDoublingAndClearFreesIt) {
    EXPECT_EQ(collection().records.capacity(), 0u);
    record_new();
    EXPECT_EQ(collection().records.capacity(), 64u);
    for (int i = 1; i < 65; ++i) record_new();
    EXPECT_EQ(collection().records.capacity(), 128u);
    collection().extra_columns = {"Matrix"};
    collection_clear();
    EXPECT_EQ(collection().records.capacity(), 0u);
    EXPECT_TRUE(collection().extra_columns.empty());
}

// Without extra columns a record has no slots, and record_extra_value returns "" for any index
// instead of reading past the end. With two columns defined, record_new creates two empty slots,
// and index 2 still reads "".
TEST_F(RecordTest, ExtraValuesReadEmptyWhenAbsent) {
    const record& plain = record_new();
    EXPECT_TRUE(plain.extra_values.empty());
    EXPECT_EQ(record_extra_value(plain, 0), "");
    EXPECT_EQ(record_extra_value(plain, 7), "");

    collection_clear();
    collection().extra_columns = {"Matrix", "Signiert"};
    record& with_slots = record_new();
    ASSERT_EQ(with_slots.extra_values.size(), 2u);
    with_slots.extra_values[1] = "ja";
    EXPECT_EQ(record_extra_value(with_slots, 0), "");
    EXPECT_EQ(record_extra_value(with_slots, 1), "ja");
    EXPECT_EQ(record_extra_value(with_slots, 2), "");
}

// The stored text is a copy, so changing the source string afterwards has no effect, and an empty
// view clears the field. The index field_count and -1 lie outside the table and are ignored, so
// every field stays empty.
TEST_F(RecordTest, SetFieldCopiesTheTextAndIgnoresUnknownIndices) {
    record& rec = record_new();
    std::string text = "Kraftwerk";
    record_set_field(rec, field_kuenstler, text);
    text = "changed";
    EXPECT_EQ(rec.fields[field_kuenstler], "Kraftwerk");
    record_set_field(rec, field_kuenstler, std::string_view());
    EXPECT_EQ(rec.fields[field_kuenstler], "");
    record_set_field(rec, field_count, "x");
    record_set_field(rec, -1, "x");
    for (const std::string& field : rec.fields) EXPECT_EQ(field, "");
}

// Leading white space and one optional sign are skipped. Digits are then read up to the first
// non-digit, and no digits gives 0: in "- 5" the space after the sign stops the read. Values
// outside int64 clamp to its limits, so "9223372036854775808" gives max and "-9223372036854775809"
// gives min.
TEST(RecordIdNumber, ReadsLeadingDigitsAndClamps) {
    struct Case {
        std::string_view text;
        int64_t expected;
    };
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {"5", 5},
        {"05", 5},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"- 5", 0},
        {"12x", 12},
        {"1 2", 1},
        {" \t\n42", 42},
        {"+7", 7},
        {"-12x", -12},
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"99999999999999999999999", max},
        {"-9223372036854775808", min},
        {"-9223372036854775809", min},
        {"-99999999999999999999999", min},
    };
    for (const Case& c : cases) EXPECT_EQ(record_id_number(c.text), c.expected) << '"' << c.text << '"';
}

// Every field appears as a string keyed by its column name, in table order, including empty ones.
// Quotes and line breaks are escaped as \" and \n. The extra value set on the record does not
// appear in the output.
TEST_F(RecordTest, JsonHasEveryFieldInTableOrderWithoutWhiteSpace) {
    record& rec = record_new();
    rec.fields[field_id] = "12";
    rec.fields[field_kuenstler] = "Can";
    rec.fields[field_notizen] = "Seite A \"laut\"\nSeite B";
    rec.fields[field_geaendert_am] = "2024-03-01 09:30";
    collection().extra_columns = {"Matrix"};
    rec.extra_values = {"nicht sichtbar"};

    strbuf sb;
    record_to_json(sb, rec);
    EXPECT_EQ(sb.view(),
              R"({"id":"12","kuenstler":"Can","album":"","jahr":"","label":"","katalognummer":"",)"
              R"("format":"","genre":"","stil":"","land":"","regal":"","fach":"","position":"",)"
              R"("zustand_platte":"","zustand_cover":"","kaufpreis":"","kaufdatum":"","haendler":"",)"
              R"("cover_datei":"","cover_url":"","discogs_id":"","discogs_url":"","tracklist":"",)"
              R"("notizen":"Seite A \"laut\"\nSeite B","verkaufspreis":"","preis_stand":"","angebote":"",)"
              R"("bewertung":"","favorit":"","verliehen_an":"","verliehen_am":"","rueckgabe_am":"",)"
              R"("discogs_instanz":"","erfasst_am":"","geaendert_am":"2024-03-01 09:30"})");
}

// record_to_json appends to the buffer instead of replacing it. The first 9 characters are the
// bracket plus the opening of the id, and the last 19 are the final key, its empty value, the
// closing brace and the bracket.
TEST_F(RecordTest, JsonAppendsBehindExistingContent) {
    strbuf sb;
    strbuf_append(sb, "[");
    record_to_json(sb, record_new());
    strbuf_append(sb, "]");
    EXPECT_EQ(sb.view().substr(0, 9), R"([{"id":"")");
    EXPECT_EQ(sb.view().substr(sb.view().size() - 19), R"("geaendert_am":""}])");
}

class CollectionCoverTest : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the pattern in place, so the pattern then holds the created
    // folder's path. settings_defaults derives the cover folder from that root, and creating the
    // folder lets test files be written into it.
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-record-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        settings_defaults(root);
        ASSERT_TRUE(folder_create_path(settings().cover_ordner));
        collection_clear();
    }
    void TearDown() override {
        collection_clear();
        std::error_code ignored;
        // Clean-up errors are ignored, so a failed removal cannot turn a passed test into a
        // failure.
        std::filesystem::remove_all(root, ignored);
    }
    void put_cover_file(const std::string& name) const {
        // Writes a 3-byte file, because only the file's existence matters to the cover check.
        ASSERT_TRUE(file_write_all(settings().cover_ordner + "/" + name, "jpg", 3));
    }
    static void add_with_cover(const std::string& id, const std::string& cover) {
        record& rec = record_new();
        rec.fields[field_id] = id;
        rec.fields[field_cover_datei] = cover;
    }
    static std::string cover_of(size_t position) { return collection().records[position].fields[field_cover_datei]; }

    std::string root;
};

// A name is cleared and counted when no file exists under it or when it names a folder, so
// "ordner.jpg" and "fehlt.jpg" make 2. A name of only spaces is left unchanged and not counted,
// and an empty name is skipped. A second pass finds nothing left to drop and returns 0.
TEST_F(CollectionCoverTest, DropsNamesOfMissingFilesAndFolders) {
    put_cover_file("da.jpg");
    ASSERT_TRUE(folder_create_path(settings().cover_ordner + "/ordner.jpg"));
    add_with_cover("1", "da.jpg");
    add_with_cover("2", "ordner.jpg");
    add_with_cover("3", "fehlt.jpg");
    add_with_cover("4", "   ");
    add_with_cover("5", "");

    EXPECT_EQ(collection_drop_missing_covers(), 2);
    EXPECT_EQ(cover_of(0), "da.jpg");
    EXPECT_EQ(cover_of(1), "");
    EXPECT_EQ(cover_of(2), "");
    EXPECT_EQ(cover_of(3), "   ");
    EXPECT_EQ(cover_of(4), "");
    EXPECT_EQ(collection_drop_missing_covers(), 0);
}

// When every named file exists, nothing is cleared, even where two records share one file.
TEST_F(CollectionCoverTest, CountsNothingWhenEveryFileExists) {
    put_cover_file("a.jpg");
    put_cover_file("b.png");
    add_with_cover("1", "a.jpg");
    add_with_cover("2", "b.png");
    add_with_cover("3", "a.jpg");
    EXPECT_EQ(collection_drop_missing_covers(), 0);
    EXPECT_EQ(cover_of(0), "a.jpg");
    EXPECT_EQ(cover_of(1), "b.png");
    EXPECT_EQ(cover_of(2), "a.jpg");
}

}  // namespace
