// Unit tests for the SQLite store, each in a fresh data folder: migration of older tables,
// extra values, failed transactions that must leave the file as it was, vanished files and backups.
#include "collection/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "settings/settings.h"

namespace {

// A connection of the test's own, to build old databases and look at what the store wrote.
class raw_db {
public:
    // Opens read-write and creates the file if it is absent. A failed open is recorded as a test
    // failure instead of ending the test, and the destructor closes whatever handle the open left.
    explicit raw_db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~raw_db() { sqlite3_close(db_); }
    raw_db(const raw_db&) = delete;
    raw_db& operator=(const raw_db&) = delete;

    bool exec(const std::string& sql) {
        char* message = nullptr;
        // The error message is kept in last_error for the test's failure output, and sqlite3_free
        // accepts the null pointer left when no error occurred.
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        if (message != nullptr) last_error = message;
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }

    // Every row of a query, each column as text; NULL as "<null>".
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> result;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
            return result;
        }
        // Stepping stops at the first result that is not a row, so an error during the query ends
        // the list early. The byte count keeps text after an embedded zero byte.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string>& row = result.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row.push_back(text == nullptr ? "<null>"
                                              : std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
            }
        }
        sqlite3_finalize(stmt);
        return result;
    }

    std::string single(const std::string& sql) {
        const auto result = rows(sql);
        // Any other shape yields a marker text, so comparisons fail visibly instead of indexing
        // out of range.
        if (result.size() != 1 || result[0].size() != 1) return "<no single value>";
        return result[0][0];
    }

    std::vector<std::string> platten_columns() {
        std::vector<std::string> names;
        // In table_info, the second column holds the column name, and rows come in declaration
        // order.
        for (const auto& row : rows("PRAGMA table_info(platten);")) names.push_back(row[1]);
        return names;
    }

    // A time-out of zero makes a locked database fail at once instead of waiting.
    void set_busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }

    std::string last_error;

private:
    sqlite3* db_ = nullptr;
};

using table_rows = std::vector<std::vector<std::string>>;

// Garbage over a few pages in the middle of a database file's table.
void damage_pages_in_the_middle(const std::string& file) {
    std::string bytes = file_read_all(file).value_or("");
    const size_t page = 4096;
    // The file must exceed 16 pages, so that the damaged bytes 40960 to 53247 (pages 10 to 12) lie
    // inside it and away from the first page. The 300 long records saved by the damage tests
    // provide that size. value_or("") turns a missing file into a failed size check.
    ASSERT_GT(bytes.size(), 16 * page);
    for (size_t i = 10 * page; i < 13 * page; ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
    ASSERT_TRUE(file_write_all(file, bytes.data(), bytes.size()));
}

class StoreTest : public testing::Test {
protected:
    // Each test gets a fresh temporary root, and settings_defaults places the database path under
    // it.
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        settings_defaults(root);
        collection_clear();
    }
    void TearDown() override {
        // The store is closed before the folder is deleted, so its connection does not hold the
        // file being removed.
        store_close();
        collection_clear();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    const std::string& db_path() const { return settings().db_pfad; }
    std::string path(const std::string& name) const { return root + "/" + name; }

    // The returned reference points into the collection's array. It stays valid only until a later
    // record_new grows that array.
    static record& add(const std::string& id, const std::string& kuenstler = "", const std::string& album = "") {
        record& rec = record_new();
        rec.fields[field_id] = id;
        rec.fields[field_kuenstler] = kuenstler;
        rec.fields[field_album] = album;
        return rec;
    }

    static std::vector<std::string> ids_in_order() {
        std::vector<std::string> ids;
        for (const record& rec : collection().records) ids.push_back(rec.fields[field_id]);
        return ids;
    }

    // Everything a save can change, to compare the file before and after a failed one.
    table_rows database_content() {
        // A separate connection sees only what the store has committed.
        raw_db db(db_path());
        table_rows all = db.rows("SELECT id, kuenstler, album FROM platten ORDER BY id;");
        // The literal tag in the first column keeps rows from the two extra tables apart from each
        // other and from record rows in one combined list.
        for (auto& row : db.rows("SELECT 'spalte', nr, name FROM zusatzspalten ORDER BY nr;")) all.push_back(row);
        for (auto& row : db.rows("SELECT 'wert', platte, spalte, wert FROM zusatzwerte ORDER BY platte, spalte;"))
            all.push_back(row);
        return all;
    }

    // Two records, one extra column with one value: a small but complete database.
    void save_small_collection() {
        ASSERT_TRUE(store_open());
        // The column is set before the records are added, so record_new gives each record a slot
        // and index 0 can be written.
        collection().extra_columns = {"Matrix"};
        add("1", "Can", "Tago Mago").extra_values[0] = "A1";
        add("2", "Neu!", "Neu!");
        ASSERT_TRUE(store_save_all());
    }

    std::string root;
};

// The Data folder does not exist before the open. Afterwards platten has exactly one column per
// field, in table order, and both extra tables and the shelf index on platten exist.
TEST_F(StoreTest, OpenCreatesFolderFileTablesAndIndex) {
    ASSERT_FALSE(folder_exists(root + "/Data"));
    ASSERT_TRUE(store_open());
    EXPECT_TRUE(file_exists(db_path()));

    raw_db db(db_path());
    const std::vector<std::string> columns = db.platten_columns();
    ASSERT_EQ(columns.size(), static_cast<size_t>(field_count));
    for (size_t i = 0; i < field_count; ++i) EXPECT_EQ(columns[i], field_table[i].name);
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('zusatzspalten','zusatzwerte');"), "2");
    EXPECT_EQ(db.single("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = 'platten_regal';"),
              "platten");
}

// The old table lacks two fields and has a column altfeld the store does not know. Opening adds
// the two missing columns and keeps altfeld and its value.
TEST_F(StoreTest, OlderTableGainsMissingColumnsAndKeepsItsRows) {
    ASSERT_TRUE(folder_create_path(root + "/Data"));
    {
        raw_db old(db_path());
        std::string create = "CREATE TABLE platten (id INTEGER PRIMARY KEY";
        for (int i = 1; i < field_count; ++i) {
            // These two fields are left out to stand for columns added later.
            if (i == field_discogs_instanz || i == field_preis_stand) continue;
            create += std::string(", \"") + field_table[static_cast<size_t>(i)].name + "\" TEXT NOT NULL DEFAULT ''";
        }
        create += ", altfeld TEXT);";
        ASSERT_TRUE(old.exec(create)) << old.last_error;
        ASSERT_TRUE(old.exec("INSERT INTO platten (id, kuenstler, album, regal, altfeld) "
                             "VALUES (3, 'Faust', 'IV', 'B', 'bleibt');"))
            << old.last_error;
    }

    ASSERT_TRUE(store_open());
    ASSERT_TRUE(store_load());
    ASSERT_EQ(collection().records.size(), 1u);
    const record& rec = collection().records[0];
    EXPECT_EQ(rec.fields[field_id], "3");
    EXPECT_EQ(rec.fields[field_kuenstler], "Faust");
    EXPECT_EQ(rec.fields[field_album], "IV");
    EXPECT_EQ(rec.fields[field_regal], "B");
    EXPECT_EQ(rec.fields[field_discogs_instanz], "");
    EXPECT_EQ(rec.fields[field_preis_stand], "");

    raw_db db(db_path());
    // The new columns hold '' rather than NULL, because a NULL anywhere would make the whole
    // concatenation NULL, and the query would then yield "<null>" instead of "||bleibt".
    EXPECT_EQ(db.single("SELECT preis_stand || '|' || discogs_instanz || '|' || altfeld FROM platten;"), "||bleibt");
    EXPECT_EQ(db.platten_columns().size(), static_cast<size_t>(field_count) + 1);
}

TEST_F(StoreTest, FileThatIsNoDatabaseFailsSchemaButStaysOpen) {
    ASSERT_TRUE(folder_create_path(root + "/Data"));
    const std::string text = "ID;Künstler\r\n1;Can\r\n";
    ASSERT_TRUE(file_write_all(db_path(), text.data(), text.size()));

    EXPECT_FALSE(store_open());
    // The connection is kept, so no later call retries the open.
    EXPECT_TRUE(store_ensure_open());
    // Because the file is no database, loading and saving both fail, and the file keeps its exact
    // bytes.
    EXPECT_FALSE(store_load());
    EXPECT_FALSE(store_save_all());
    EXPECT_EQ(file_read_all(db_path()), text);
}

TEST_F(StoreTest, UnopenableFileLeavesConnectionClosedAndCollectionUntouched) {
    // A folder stands where the file should be, so the open fails and leaves no connection behind.
    // ensure_open therefore fails too, every operation fails, and the record in memory stays.
    ASSERT_TRUE(folder_create_path(db_path()));  // a folder where the file should be
    add("1", "Can");

    EXPECT_FALSE(store_open());
    EXPECT_FALSE(store_ensure_open());
    EXPECT_FALSE(store_load());
    EXPECT_EQ(ids_in_order(), std::vector<std::string>{"1"});
    EXPECT_FALSE(store_save_record(collection().records[0]));
    EXPECT_FALSE(store_delete_record("1"));
    EXPECT_FALSE(store_copy_to_file(path("kopie.db")));
    EXPECT_FALSE(file_exists(path("kopie.db")));
}

// Ids are stored as integer keys: "05" becomes 5, "  12abc" becomes 12 and "007" becomes 7,
// through both the save-all and single-record paths. A load returns them in numeric order, written
// as plain numbers.
TEST_F(StoreTest, IdsAreStoredAsPlainNumbers) {
    ASSERT_TRUE(store_open());
    add("05", "Cluster");
    add("  12abc", "Harmonia");
    ASSERT_TRUE(store_save_all());
    record& single = add("007", "La Düsseldorf");
    ASSERT_TRUE(store_save_record(single));

    ASSERT_TRUE(store_load());
    ASSERT_EQ(ids_in_order(), (std::vector<std::string>{"5", "7", "12"}));
    EXPECT_EQ(collection().records[0].fields[field_kuenstler], "Cluster");
    EXPECT_EQ(collection().records[1].fields[field_kuenstler], "La Düsseldorf");
    EXPECT_EQ(collection().records[2].fields[field_kuenstler], "Harmonia");
}

// Saving the same id a second time replaces its row instead of adding one.
TEST_F(StoreTest, SaveRecordReplacesTheRowOfItsId) {
    ASSERT_TRUE(store_open());
    record& rec = add("4", "Popol Vuh", "Hosianna Mantra");
    ASSERT_TRUE(store_save_record(rec));
    rec.fields[field_regal] = "C";
    ASSERT_TRUE(store_save_record(rec));

    raw_db db(db_path());
    EXPECT_EQ(db.rows("SELECT id, album, regal FROM platten;"),
              (table_rows{{"4", "Hosianna Mantra", "C"}}));
}

// Saving an empty collection removes every row from the record table and from both extra tables.
TEST_F(StoreTest, SavingAnEmptyCollectionEmptiesAllThreeTables) {
    save_small_collection();
    ASSERT_NE(database_content(), table_rows{});

    collection_clear();
    ASSERT_TRUE(store_save_all());
    raw_db db(db_path());
    for (const char* table : {"platten", "zusatzspalten", "zusatzwerte"}) {
        EXPECT_EQ(db.single(std::string("SELECT COUNT(*) FROM ") + table + ";"), "0") << table;
    }
}

// Only non-empty values get a row, stored as record id, column number and text. Columns are stored
// with their position as nr. On load every record gets one slot per column, so the third record
// returns as {"", ""} even though it had no slots when saved.
TEST_F(StoreTest, OnlyNonEmptyExtraValuesGetRows) {
    ASSERT_TRUE(store_open());
    collection().extra_columns = {"Matrix", "Signiert"};
    add("1", "Can").extra_values = {"A1", ""};
    add("2", "Neu!").extra_values = {"", "ja"};
    add("3", "Faust").extra_values.clear();  // a record without slots writes no values at all
    ASSERT_TRUE(store_save_all());

    raw_db db(db_path());
    EXPECT_EQ(db.rows("SELECT platte, spalte, wert FROM zusatzwerte ORDER BY platte, spalte;"),
              (table_rows{{"1", "0", "A1"}, {"2", "1", "ja"}}));
    EXPECT_EQ(db.rows("SELECT nr, name FROM zusatzspalten ORDER BY nr;"),
              (table_rows{{"0", "Matrix"}, {"1", "Signiert"}}));

    ASSERT_TRUE(store_load());
    EXPECT_EQ(collection().extra_columns, (std::vector<std::string>{"Matrix", "Signiert"}));
    ASSERT_EQ(collection().records.size(), 3u);
    EXPECT_EQ(collection().records[0].extra_values, (std::vector<std::string>{"A1", ""}));
    EXPECT_EQ(collection().records[1].extra_values, (std::vector<std::string>{"", "ja"}));
    EXPECT_EQ(collection().records[2].extra_values, (std::vector<std::string>{"", ""}));
}

// Saving one record replaces only that record's value rows. The first record's cleared A1 loses
// its row, and the second record's B2 is added.
TEST_F(StoreTest, SaveRecordRewritesItsOwnExtraValuesOnly) {
    save_small_collection();
    record& first = collection().records[0];
    first.extra_values[0] = "";
    ASSERT_TRUE(store_save_record(first));
    record& second = collection().records[1];
    second.extra_values[0] = "B2";
    ASSERT_TRUE(store_save_record(second));

    raw_db db(db_path());
    EXPECT_EQ(db.rows("SELECT platte, spalte, wert FROM zusatzwerte;"), (table_rows{{"2", "0", "B2"}}));
}

// Load drops value rows for a record that is not present (99) and for column numbers outside 0 to
// 0 (the only column), such as 1 and -1. The row (2, 0) fits and is kept.
TEST_F(StoreTest, LoadSkipsExtraValuesThatFitNoRecordOrColumn) {
    save_small_collection();
    {
        raw_db db(db_path());
        ASSERT_TRUE(db.exec("INSERT INTO zusatzwerte (platte, spalte, wert) VALUES "
                            "(99, 0, 'kein Datensatz'), (2, 1, 'jenseits'), (2, -1, 'negativ'), (2, 0, 'passt');"))
            << db.last_error;
    }
    ASSERT_TRUE(store_load());
    ASSERT_EQ(collection().records.size(), 2u);
    EXPECT_EQ(collection().records[0].extra_values, std::vector<std::string>{"A1"});
    EXPECT_EQ(collection().records[1].extra_values, std::vector<std::string>{"passt"});
}

TEST_F(StoreTest, DeleteRemovesRowAndValuesAndAcceptsUnknownIds) {
    save_small_collection();
    // "01" reads as 1, so record 1 and its value row go. Ids that match no row still return true.
    EXPECT_TRUE(store_delete_record("01"));
    EXPECT_TRUE(store_delete_record("4711"));
    EXPECT_TRUE(store_delete_record(""));

    raw_db db(db_path());
    EXPECT_EQ(db.rows("SELECT id FROM platten;"), (table_rows{{"2"}}));
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM zusatzwerte;"), "0");
}

TEST_F(StoreTest, CollectionDeleteNeedsTheRecordInMemory) {
    save_small_collection();
    // "3" is not in memory, so nothing is deleted.
    EXPECT_FALSE(collection_delete_record("3"));
    // The id handed in is the record's own field, which the removal frees.
    EXPECT_TRUE(collection_delete_record(collection().records[0].fields[field_id]));
    // The record leaves both memory and the database.
    EXPECT_EQ(ids_in_order(), std::vector<std::string>{"2"});

    raw_db db(db_path());
    EXPECT_EQ(db.rows("SELECT id FROM platten;"), (table_rows{{"2"}}));
}

// Each case makes save_all fail. "5" and "05" map to one integer key, and so do "abc" and "",
// which both read as 0. The third case repeats an extra column name. In every case the database
// content is unchanged afterwards and no rollback journal is left behind.
TEST_F(StoreTest, FailedSaveAllLeavesTheDatabaseAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"ids 5 and 05", [] { add("5", "eins"); add("05", "zwei"); }},
        {"two ids without digits", [] { add("abc"); add(""); }},
        {"twin extra columns", [] {
             collection().extra_columns = {"Matrix", "Matrix"};
             add("9");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        save_small_collection();
        const table_rows before = database_content();

        collection_clear();
        c.spoil();
        EXPECT_FALSE(store_save_all());
        EXPECT_EQ(database_content(), before);
        EXPECT_FALSE(file_exists(db_path() + "-journal"));
        // Closing the store and clearing memory let the next case's save_small_collection start
        // over from the same state.
        store_close();
        collection_clear();
    }
}

// A deferred foreign key is checked only at COMMIT, so it makes exactly that statement fail.
// The parent table holds 1; the store's inserts take the column default 2, which has no parent.
class StoreCommitTest : public StoreTest {
protected:
    // The tables are built before the store opens them. platten lacks most field columns, so
    // store_open has to add them, and its one row refers to the existing parent 1.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(folder_create_path(root + "/Data"));
        raw_db db(db_path());
        ASSERT_TRUE(db.exec("CREATE TABLE eltern (id INTEGER PRIMARY KEY); INSERT INTO eltern VALUES (1);"
                            "CREATE TABLE platten (id INTEGER PRIMARY KEY, kuenstler TEXT NOT NULL DEFAULT '', "
                            "regal TEXT NOT NULL DEFAULT '', fach TEXT NOT NULL DEFAULT '', "
                            "eltern INTEGER DEFAULT 2 REFERENCES eltern (id) DEFERRABLE INITIALLY DEFERRED);"
                            "INSERT INTO platten (id, kuenstler, eltern) VALUES (1, 'vorher', 1);"))
            << db.last_error;
    }

    // After a failed commit the lock must be gone: another connection can write at once.
    void expect_database_released_and_unchanged(const table_rows& before) {
        EXPECT_EQ(database_content(), before);
        EXPECT_FALSE(file_exists(db_path() + "-journal"));
        // The other connection inserts parent 2, so a write succeeding without waiting shows the
        // store holds no lock.
        raw_db other(db_path());
        other.set_busy_timeout(0);
        EXPECT_TRUE(other.exec("INSERT INTO eltern VALUES (2);")) << other.last_error;
    }
};

// The new row takes the default parent 2, which does not exist yet, so save_all fails at COMMIT
// and row 1 stays.
TEST_F(StoreCommitTest, FailedCommitOfSaveAllIsReportedAndRolledBack) {
    ASSERT_TRUE(store_open());
    const table_rows before = database_content();
    add("7", "neu");

    EXPECT_FALSE(store_save_all());
    expect_database_released_and_unchanged(before);

    // With the parent now present the same save goes through on the same connection.
    EXPECT_TRUE(store_save_all());
    raw_db db(db_path());
    // The successful save_all replaced the whole table, so only row 7 remains.
    EXPECT_EQ(db.rows("SELECT id, kuenstler FROM platten;"), (table_rows{{"7", "neu"}}));
}

// The single-record path fails at COMMIT in the same way and leaves row 1 untouched.
TEST_F(StoreCommitTest, FailedCommitOfSaveRecordIsReportedAndRolledBack) {
    ASSERT_TRUE(store_open());
    const table_rows before = database_content();
    record& rec = add("8", "neu");

    EXPECT_FALSE(store_save_record(rec));
    expect_database_released_and_unchanged(before);

    // The collection holds only record 8, because the fixture never loaded row 1. Saving it now
    // adds its row beside the existing one.
    EXPECT_TRUE(store_save_record(collection().records[0]));
    raw_db db(db_path());
    EXPECT_EQ(db.rows("SELECT id, kuenstler FROM platten ORDER BY id;"), (table_rows{{"1", "vorher"}, {"8", "neu"}}));
}

// While another connection holds an exclusive lock, load fails after the busy time-out and health
// becomes unread. Memory keeps the unsaved album edit.
TEST_F(StoreTest, LoadFromABusyFileKeepsMemoryAndRefusesWritesUntilALoadSucceeds) {
    save_small_collection();
    ASSERT_TRUE(store_load());
    ASSERT_EQ(store_health(), store_condition::fine);
    record_set_field(collection().records[0], field_album, "nur im Speicher");
    const table_rows before = database_content();
    {
        raw_db other(db_path());
        ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE;")) << other.last_error;
        EXPECT_FALSE(store_load());  // after the busy time-out
        EXPECT_EQ(store_health(), store_condition::unread);
        ASSERT_TRUE(other.exec("COMMIT;")) << other.last_error;
    }
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(collection().records[0].fields[field_album], "nur im Speicher");

    // The file is free again, but memory is not known to match it until a load succeeds.
    EXPECT_FALSE(collection_save_all());
    EXPECT_FALSE(collection_save_record(collection().records[0]));
    EXPECT_FALSE(collection_delete_record("2"));
    // None of the refused writes changed memory or the file.
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(database_content(), before);

    ASSERT_TRUE(store_load());
    EXPECT_EQ(store_health(), store_condition::fine);
    // The successful load replaces the memory-only edit with the saved album and brings back the
    // extra value.
    EXPECT_EQ(collection().records[0].fields[field_album], "Tago Mago");
    EXPECT_EQ(record_extra_value(collection().records[0], 0), "A1");
    EXPECT_TRUE(collection_delete_record("2"));
}

// A backup taken before the damage later heals the file. After the damage, open fails and health
// is damaged, and a load attempt does not change that. Every write and the copy are refused, no
// copy file is left, and the file keeps its exact bytes. Restoring the backup and loading bring
// health back to fine with all 300 records.
TEST_F(StoreTest, DamagedFileIsNeverWrittenAndARestoredBackupHealsIt) {
    ASSERT_TRUE(store_open());
    for (int i = 1; i <= 300; ++i) add(std::to_string(i), "Künstler " + std::to_string(i), std::string(200, 'x'));
    ASSERT_TRUE(store_save_all());
    const std::string backup = path("sicherung.db");
    ASSERT_TRUE(store_copy_to_file(backup));
    store_close();
    collection_clear();

    ASSERT_NO_FATAL_FAILURE(damage_pages_in_the_middle(db_path()));
    const std::optional<std::string> bytes = file_read_all(db_path());

    EXPECT_FALSE(store_open());
    EXPECT_EQ(store_health(), store_condition::damaged);
    (void)store_load();
    EXPECT_EQ(store_health(), store_condition::damaged);
    add("999", "neu");
    EXPECT_FALSE(collection_save_all());
    EXPECT_FALSE(collection_save_record(collection().records.back()));
    EXPECT_FALSE(collection_delete_record("1"));
    EXPECT_FALSE(store_copy_to_file(path("kopie.db")));
    EXPECT_FALSE(file_exists(path("kopie.db")));
    EXPECT_EQ(file_read_all(db_path()), bytes);

    ASSERT_TRUE(store_restore_from_file(backup));
    ASSERT_TRUE(store_load());
    EXPECT_EQ(store_health(), store_condition::fine);
    EXPECT_EQ(collection().records.size(), 300u);
}

TEST_F(StoreTest, AwkwardBytesSurviveTheRoundTrip) {
    using namespace std::string_literals;
    // The cases cover quotes, mixed line endings, non-ASCII letters, stray high bytes, text shaped
    // like SQL, surrounding white space and an embedded zero byte. The s suffix keeps the zero
    // byte in the string, where a plain literal would end there.
    const std::vector<std::string> values = {
        "Er sagte \"Hallo\" und 'tschüss'",
        "Zeile 1\r\nZeile 2\nZeile 3\r",
        "Björk – Ärzte, Öl, Übermaß, ß",
        "kaputt \xff\xfe\xc3 und \xe2\x82",
        "'); DROP TABLE platten;--",
        "\"; DELETE FROM zusatzwerte; --",
        "Null\0Byte"s,
        "\t führend und folgend \t",
    };
    ASSERT_TRUE(store_open());
    collection().extra_columns = {"Matrix", "'); DROP TABLE zusatzspalten;--"};
    for (size_t i = 0; i < values.size(); ++i) {
        record& rec = add(std::to_string(i + 1));
        // Field f of record i takes values[(i + f) % 8], so each field sees different values
        // across records. Index 0 holds the id and is skipped.
        for (size_t f = 1; f < field_count; ++f) rec.fields[f] = values[(i + f) % values.size()];
        rec.extra_values = {values[i], values[(i + 3) % values.size()]};
    }
    // A copy of what save_all writes, to compare against after the load.
    const std::vector<record> written = collection().records;
    ASSERT_TRUE(store_save_all());
    // One record also through the single-row path.
    collection().records[2].fields[field_notizen] = values[4] + values[6];
    const record single = collection().records[2];
    ASSERT_TRUE(store_save_record(collection().records[2]));

    ASSERT_TRUE(store_load());
    EXPECT_EQ(collection().extra_columns, (std::vector<std::string>{"Matrix", "'); DROP TABLE zusatzspalten;--"}));
    ASSERT_EQ(collection().records.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // Record 2 is compared with the version written last, by save_record.
        const record& expected = i == 2 ? single : written[i];
        EXPECT_EQ(collection().records[i].fields, expected.fields) << "record " << i;
        EXPECT_EQ(collection().records[i].extra_values, expected.extra_values) << "record " << i;
    }
}

// After the database file is deleted, every write path empties the collection and its extra
// columns and leaves a new file whose platten table is empty. The single-record save reports
// false, while save all and delete report true.
TEST_F(StoreTest, VanishedFileEmptiesCollectionAndDatabase) {
    struct Case {
        const char* what;
        std::function<bool()> write;
        bool expected;
    };
    const Case cases[] = {
        {"save one record", [] { return collection_save_record(collection().records[0]); }, false},
        {"save all", [] { return collection_save_all(); }, true},
        {"delete", [] { return collection_delete_record("2"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        save_small_collection();
        ASSERT_TRUE(file_delete(db_path()));

        EXPECT_EQ(c.write(), c.expected);
        EXPECT_TRUE(collection().records.empty());
        EXPECT_TRUE(collection().extra_columns.empty());
        ASSERT_TRUE(file_exists(db_path()));
        raw_db db(db_path());
        EXPECT_EQ(db.single("SELECT COUNT(*) FROM platten;"), "0");
        store_close();
        collection_clear();
    }
}

// While the file exists, following it keeps the collection. Once the file is deleted, the call
// returns false, empties the collection and creates the file again, and the next call returns
// true.
TEST_F(StoreTest, FollowFileReopensOnlyWhenTheFileIsGone) {
    save_small_collection();
    EXPECT_TRUE(store_follow_file());
    EXPECT_EQ(collection().records.size(), 2u);

    ASSERT_TRUE(file_delete(db_path()));
    EXPECT_FALSE(store_follow_file());
    EXPECT_TRUE(collection().records.empty());
    EXPECT_TRUE(file_exists(db_path()));
    EXPECT_TRUE(store_follow_file());
}

TEST_F(StoreTest, ReloadDropsMissingCoversInMemoryOnly) {
    ASSERT_TRUE(folder_create_path(settings().cover_ordner));
    ASSERT_TRUE(file_write_all(settings().cover_ordner + "/da.jpg", "jpg", 3));
    ASSERT_TRUE(store_open());
    add("1").fields[field_cover_datei] = "da.jpg";
    add("2").fields[field_cover_datei] = "weg.jpg";
    ASSERT_TRUE(store_save_all());
    collection_clear();

    // store_reload returns the number of cover names dropped: one, for the missing weg.jpg. The
    // name is cleared in memory only and stays in the database.
    EXPECT_EQ(store_reload(), 1);
    ASSERT_EQ(collection().records.size(), 2u);
    EXPECT_EQ(collection().records[0].fields[field_cover_datei], "da.jpg");
    EXPECT_EQ(collection().records[1].fields[field_cover_datei], "");
    raw_db db(db_path());
    EXPECT_EQ(db.single("SELECT cover_datei FROM platten WHERE id = 2;"), "weg.jpg");
}

// A copy with no records counts 0, and one with two counts 2. A CSV file, a missing file, a
// database without platten and an empty file all give -1, and the check does not create the
// missing file.
TEST_F(StoreTest, CountInFileTellsBackupsFromOtherFiles) {
    ASSERT_TRUE(store_open());
    ASSERT_TRUE(store_copy_to_file(path("leer.db")));
    EXPECT_EQ(store_count_in_file(path("leer.db")), 0);

    save_small_collection();
    ASSERT_TRUE(store_copy_to_file(path("zwei.db")));
    EXPECT_EQ(store_count_in_file(path("zwei.db")), 2);

    const std::string csv = "ID;Künstler;Album\r\n1;Can;Tago Mago\r\n";
    ASSERT_TRUE(file_write_all(path("platten.csv"), csv.data(), csv.size()));
    EXPECT_EQ(store_count_in_file(path("platten.csv")), -1);
    EXPECT_EQ(store_count_in_file(path("fehlt.db")), -1);
    EXPECT_FALSE(file_exists(path("fehlt.db")));
    {
        raw_db other(path("fremd.db"));
        ASSERT_TRUE(other.exec("CREATE TABLE andere (x);"));
    }
    EXPECT_EQ(store_count_in_file(path("fremd.db")), -1);
    ASSERT_TRUE(file_write_all(path("null.db"), "", 0));
    EXPECT_EQ(store_count_in_file(path("null.db")), -1);
}

TEST_F(StoreTest, CopyAndRestoreRoundTrip) {
    save_small_collection();
    const table_rows saved = database_content();
    // The 12-byte file already there shows that the copy overwrites an existing target.
    ASSERT_TRUE(file_write_all(path("backup.db"), "alter Inhalt", 12));
    ASSERT_TRUE(store_copy_to_file(path("backup.db")));

    collection_clear();
    add("30", "Ash Ra Tempel");
    ASSERT_TRUE(store_save_all());
    ASSERT_NE(database_content(), saved);

    // The restore brings back the file's exact content, and the load then matches it, extra value
    // included.
    ASSERT_TRUE(store_restore_from_file(path("backup.db")));
    EXPECT_EQ(database_content(), saved);
    ASSERT_TRUE(store_load());
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(collection().records[0].extra_values, std::vector<std::string>{"A1"});
    EXPECT_EQ(store_count_in_file(path("backup.db")), 2);
}

TEST_F(StoreTest, RestoreOfForeignFilesChangesNothing) {
    save_small_collection();
    const table_rows saved = database_content();
    const std::string csv = "ID;Künstler\r\n1;Can\r\n";
    ASSERT_TRUE(file_write_all(path("platten.csv"), csv.data(), csv.size()));

    // A CSV file and a missing file are both refused, and the database stays unchanged and
    // writable.
    EXPECT_FALSE(store_restore_from_file(path("platten.csv")));
    EXPECT_FALSE(store_restore_from_file(path("fehlt.db")));
    EXPECT_EQ(database_content(), saved);
    EXPECT_TRUE(store_save_all());
}

// The old backup has only four columns, all known fields. After restore and load its row is back,
// and the table has one column per field.
TEST_F(StoreTest, RestoreOfAnOlderBackupAddsTheNewColumns) {
    {
        raw_db old(path("alt.db"));
        ASSERT_TRUE(old.exec("CREATE TABLE platten (id INTEGER PRIMARY KEY, kuenstler TEXT, regal TEXT, fach TEXT);"
                             "INSERT INTO platten (id, kuenstler) VALUES (6, 'Amon Düül II');"))
            << old.last_error;
    }
    save_small_collection();
    ASSERT_TRUE(store_restore_from_file(path("alt.db")));
    ASSERT_TRUE(store_load());
    ASSERT_EQ(ids_in_order(), std::vector<std::string>{"6"});
    EXPECT_EQ(collection().records[0].fields[field_kuenstler], "Amon Düül II");
    raw_db db(db_path());
    EXPECT_EQ(db.platten_columns().size(), static_cast<size_t>(field_count));
}

// A file whose shelf index misses its rows, as an index built on the names of columns the table
// did not have yet leaves it: its pages read fine, so only the full check finds it.
TEST_F(StoreTest, RestoreRefusesAFileWhoseIndexMissesRows) {
    {
        raw_db old(path("alt.db"));
        // The index names columns that do not exist yet, so the double-quoted names are taken as
        // string literals. The columns added afterwards are therefore not what the index holds.
        ASSERT_TRUE(old.exec("CREATE TABLE platten (id INTEGER PRIMARY KEY, kuenstler TEXT);"
                             "INSERT INTO platten VALUES (6, 'Amon Düül II');"
                             "CREATE INDEX platten_regal ON platten (\"regal\", \"fach\");"
                             "ALTER TABLE platten ADD COLUMN regal TEXT NOT NULL DEFAULT '';"
                             "ALTER TABLE platten ADD COLUMN fach TEXT NOT NULL DEFAULT '';"))
            << old.last_error;
        ASSERT_EQ(old.single("PRAGMA quick_check;"), "ok");
        ASSERT_NE(old.single("PRAGMA integrity_check;"), "ok");
    }
    save_small_collection();
    const table_rows saved = database_content();

    // The restore is refused, and content and health stay as they were.
    EXPECT_FALSE(store_restore_from_file(path("alt.db")));
    EXPECT_EQ(database_content(), saved);
    EXPECT_EQ(store_health(), store_condition::fine);
    EXPECT_TRUE(store_save_all());
}

// A copy into a folder that does not exist fails without leaving a file.
TEST_F(StoreTest, CopyIntoAMissingFolderLeavesNoFile) {
    ASSERT_TRUE(store_open());
    EXPECT_FALSE(store_copy_to_file(path("fehlt/backup.db")));
    EXPECT_FALSE(file_exists(path("fehlt/backup.db")));
}

// Another connection holds an open write transaction that inserts row 7. The copy taken meanwhile
// passes the integrity check and holds only the committed rows 1 and 2 and the value A1, and the
// writer still commits afterwards.
TEST_F(StoreTest, CopyHoldsOnlyCommittedRowsWhileAnotherWriterIsMidTransaction) {
    save_small_collection();
    raw_db other(db_path());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO platten (id, kuenstler) VALUES (7, 'halb');"))
        << other.last_error;
    ASSERT_TRUE(store_copy_to_file(path("backup.db")));
    ASSERT_TRUE(other.exec("COMMIT;")) << other.last_error;

    raw_db copy(path("backup.db"));
    EXPECT_EQ(copy.single("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(copy.single("SELECT group_concat(id) FROM (SELECT id FROM platten ORDER BY id);"), "1,2");
    EXPECT_EQ(copy.single("SELECT wert FROM zusatzwerte;"), "A1");
}

// The start's open and load, with the quick check beside the read, ends as open then reload would.
TEST_F(StoreTest, StartLoadOfAWholeFileAllowsWrites) {
    save_small_collection();
    store_close();
    collection_clear();

    // The result counts dropped cover names, like store_reload, and here no record has one.
    EXPECT_EQ(store_open_and_reload(), 0);
    EXPECT_EQ(store_health(), store_condition::fine);
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(record_extra_value(collection().records[0], 0), "A1");
    EXPECT_TRUE(collection_delete_record("2"));
    EXPECT_EQ(raw_db(db_path()).single("SELECT COUNT(*) FROM platten;"), "1");
}

// The missing columns are added before the rows are read, so the album is read and health is fine.
TEST_F(StoreTest, StartLoadOfAnOlderTableAddsTheColumnsFirst) {
    ASSERT_TRUE(folder_create_path(root + "/Data"));
    {
        raw_db old(db_path());
        ASSERT_TRUE(old.exec("CREATE TABLE platten (id INTEGER PRIMARY KEY, kuenstler TEXT, album TEXT);"
                             "INSERT INTO platten VALUES (4, 'Harmonia', 'Deluxe');"))
            << old.last_error;
    }
    (void)store_open_and_reload();
    EXPECT_EQ(store_health(), store_condition::fine);
    ASSERT_EQ(ids_in_order(), std::vector<std::string>{"4"});
    EXPECT_EQ(collection().records[0].fields[field_album], "Deluxe");
    EXPECT_EQ(raw_db(db_path()).platten_columns().size(), static_cast<size_t>(field_count));
}

// At start a damaged file sets health to damaged. Saving and copying are refused, and the file
// keeps its exact bytes.
TEST_F(StoreTest, StartLoadOfADamagedFileNeverWritesIt) {
    ASSERT_TRUE(store_open());
    for (int i = 1; i <= 300; ++i) add(std::to_string(i), "Künstler " + std::to_string(i), std::string(200, 'x'));
    ASSERT_TRUE(store_save_all());
    store_close();
    collection_clear();
    ASSERT_NO_FATAL_FAILURE(damage_pages_in_the_middle(db_path()));
    const std::optional<std::string> bytes = file_read_all(db_path());

    (void)store_open_and_reload();
    EXPECT_EQ(store_health(), store_condition::damaged);
    add("999", "neu");
    EXPECT_FALSE(collection_save_all());
    EXPECT_FALSE(store_copy_to_file(path("kopie.db")));
    EXPECT_EQ(file_read_all(db_path()), bytes);
}

// At start, with another connection holding an exclusive lock, memory stays empty and health is
// unread. A save is refused, so the empty collection cannot replace the file's rows. Once the lock
// is released, a load succeeds and health returns to fine.
TEST_F(StoreTest, StartLoadOfAHeldFileKeepsMemoryEmptyAndRefusesWrites) {
    save_small_collection();
    store_close();
    collection_clear();
    {
        raw_db other(db_path());
        ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE;")) << other.last_error;
        (void)store_open_and_reload();  // after the busy time-out
        EXPECT_EQ(store_health(), store_condition::unread);
        EXPECT_TRUE(collection().records.empty());
        EXPECT_FALSE(collection_save_all());
        ASSERT_TRUE(other.exec("COMMIT;")) << other.last_error;
    }
    ASSERT_TRUE(store_load());
    EXPECT_EQ(store_health(), store_condition::fine);
    EXPECT_EQ(ids_in_order(), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
