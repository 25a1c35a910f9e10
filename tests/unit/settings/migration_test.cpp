// Unit tests for the takeover of earlier versions' files: which file wins, what is moved where,
// the token of the oldest settings file, and the collection step with its failures and repeats.
#include "settings/migration.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/record.h"
#include "collection/store.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

class MigrationTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-migration-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        settings_defaults(root);
        collection_clear();
    }
    void TearDown() override {
        store_close();
        collection_clear();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void put(const std::string& name, const std::string& bytes) {
        const std::string path = root + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(file_write_all(path, bytes.data(), bytes.size())) << path;
    }
    std::string content(const std::string& name) { return file_read_all(root + "/" + name).value_or("<missing>"); }
    bool exists(const std::string& name) { return file_exists(root + "/" + name); }

    // Every file beneath the data folder, relative and sorted, to compare two starts.
    std::vector<std::string> all_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), root).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> backups_ending(const std::string& ending) {
        std::vector<std::string> names;
        if (!fs::exists(root + "/Backups")) return names;
        for (const auto& entry : fs::directory_iterator(root + "/Backups")) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(name);
        }
        return names;
    }

    // The start's order: defaults, file step, settings, database, collection step when empty.
    int start() {
        store_close();
        settings_defaults(root);
        migrate_legacy_files();
        settings_load();
        EXPECT_TRUE(store_ensure_open());
        (void)store_reload();
        return collection().records.empty() ? migrate_legacy_collection() : 0;
    }

    std::string root;
};

TEST_F(MigrationTest, FileStepTakesTheFirstCandidateAndKeepsTheRest) {
    put("Data/murelo.csv", "ID;Album\n1;Daten\n");
    put("murelo.csv", "ID;Album\n1;Wurzel\n");
    put("murelo.csv.bak", "bak");
    put("murelo.csv.tmp", "tmp");
    put("schallplatten.csv.bak", "alt");
    put("Data/murelo.port", "8777");
    put("Data/murelo.ini", "port = 8790\r\n");
    put("murelo.ini", "port = 8791\r\n");
    migrate_legacy_files();

    EXPECT_EQ(migrate_pending_collection().value_or(""), root + "/Data/murelo.csv");
    EXPECT_EQ(content("murelo.csv"), "ID;Album\n1;Wurzel\n");
    // Leftovers are kept in the backup folder, not deleted.
    EXPECT_FALSE(exists("murelo.csv.bak"));
    EXPECT_EQ(content("Backups/murelo.csv.bak"), "bak");
    EXPECT_EQ(content("Backups/murelo.csv.tmp"), "tmp");
    EXPECT_EQ(content("Backups/schallplatten.csv.bak"), "alt");
    EXPECT_FALSE(exists("Data/murelo.port"));
    // The settings file of the database folder wins; the other stays.
    EXPECT_EQ(content("Data/korvanta.ini"), "port = 8790\r\n");
    EXPECT_TRUE(exists("murelo.ini"));
    settings_load();
    EXPECT_EQ(settings().port, 8790);
}

// Runs SQL on a connection of the test's own; the connection stays open for the caller.
sqlite3* open_raw(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
    return db;
}

bool exec_raw(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (message != nullptr) ADD_FAILURE() << message << " in " << sql;
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

std::string single_raw(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value = "<none>";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        value = text == nullptr ? "<null>" : text;
    }
    sqlite3_finalize(stmt);
    return value;
}

// A legacy database of an older table, cut off in the middle of a transaction: the file holds
// some of the transaction's pages, its journal the pages that put the file back.
void put_interrupted_legacy_database(const std::string& data_folder) {
    const std::string work = data_folder + "/arbeit.db";
    sqlite3* db = open_raw(work);
    ASSERT_TRUE(exec_raw(db,
                         "CREATE TABLE platten (id INTEGER PRIMARY KEY, kuenstler TEXT, notizen TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                         "INSERT INTO platten SELECT i, 'vorher', printf('%.300c', 'x') FROM n;"));
    // A tiny cache makes the open transaction write changed pages into the file itself.
    ASSERT_TRUE(exec_raw(db, "PRAGMA cache_size = 2; BEGIN; UPDATE platten SET kuenstler = 'halb', notizen = "
                             "printf('%.300c', 'y');"));
    fs::copy_file(work, data_folder + "/murelo.db");
    fs::copy_file(work + "-journal", data_folder + "/murelo.db-journal");
    exec_raw(db, "ROLLBACK;");
    sqlite3_close(db);
    fs::remove(work);
}

TEST_F(MigrationTest, LegacyDatabaseIsTakenOverWholeAndCurrentOnlyWhenNoneExists) {
    fs::create_directories(root + "/Data");
    ASSERT_NO_FATAL_FAILURE(put_interrupted_legacy_database(root + "/Data"));
    ASSERT_GT(fs::file_size(root + "/Data/murelo.db-journal"), 0u);
    migrate_legacy_files();
    EXPECT_FALSE(exists("Data/murelo.db"));
    EXPECT_FALSE(exists("Data/murelo.db-journal"));
    EXPECT_FALSE(exists("Data/korvanta.db-journal"));
    {
        sqlite3* db = open_raw(settings().db_pfad);
        // The interrupted transaction was rolled back, not half taken over.
        EXPECT_EQ(single_raw(db, "SELECT group_concat(DISTINCT kuenstler) FROM platten;"), "vorher");
        EXPECT_EQ(single_raw(db, "SELECT COUNT(*) FROM platten;"), "200");
        EXPECT_EQ(single_raw(db, "PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(single_raw(db, "SELECT COUNT(*) FROM pragma_table_info('platten');"), std::to_string(field_count));
        EXPECT_EQ(single_raw(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'platten_regal';"), "1");
        sqlite3_close(db);
    }
    const std::string taken_over = content("Data/korvanta.db");

    put("Data/murelo.db", "second");
    migrate_legacy_files();
    EXPECT_EQ(content("Data/korvanta.db"), taken_over);
    EXPECT_EQ(content("Data/murelo.db"), "second");
}

TEST_F(MigrationTest, LegacyFileThatIsNoWholeDatabaseStaysWhereItIs) {
    put("Data/murelo.db", "kein SQLite");
    migrate_legacy_files();
    EXPECT_FALSE(exists("Data/korvanta.db"));
    EXPECT_EQ(content("Data/murelo.db"), "kein SQLite");
}

TEST_F(MigrationTest, TokenOfTheOldestSettingsFile) {
    struct row {
        const char* name;
        std::string file;
        std::string expected;
    };
    const std::vector<row> cases = {
        {"first line, trimmed", "discogs_token = abc123  \r\nport=1\n", "abc123"},
        {"indented line is no token", " discogs_token=abc\n", ""},
        {"first matching line wins", "x=1\ndiscogs_token_alt=\ndiscogs_token=zweite\n", ""},
        {"blank value", "discogs_token=   \n", ""},
        {"line without equals is passed over", "discogs_token\ndiscogs_token=b=c\n", "b=c"},
    };
    for (const row& c : cases) {
        settings_defaults(root);
        put("schallplatten.ini", c.file);
        migrate_legacy_files();
        EXPECT_EQ(settings().discogs_token, c.expected) << c.name;
        EXPECT_TRUE(exists("schallplatten.ini")) << "the file itself stays";
    }
    // An existing settings file means nothing is taken over.
    settings_defaults(root);
    put("schallplatten.ini", "discogs_token=abc\n");
    put("Data/korvanta.ini", "port = 8777\r\n");
    migrate_legacy_files();
    EXPECT_EQ(settings().discogs_token, "");
}

TEST_F(MigrationTest, CollectionIsTakenOverOnceAndKeptAsACsvBackup) {
    // No byte order mark and a Windows-1252 umlaut, as the oldest versions wrote.
    put("schallplatten.csv", "Interpret;Titel;Jahr\r\nM\xf6tley Cr\xfc""e;Dr. Feelgood;1989\r\nCan;Ege Bamyasi;1972\r\n");
    put("schallplatten.csv.bak", "old copy");
    EXPECT_EQ(start(), 2);
    ASSERT_EQ(collection().records.size(), 2u);
    EXPECT_EQ(collection().records[0].fields[field_kuenstler], "Mötley Crüe");
    EXPECT_EQ(collection().records[1].fields[field_album], "Ege Bamyasi");
    EXPECT_FALSE(exists("schallplatten.csv"));
    EXPECT_EQ(backups_ending("-vor-umstellung.csv").size(), 1u);
    EXPECT_EQ(content("Backups/schallplatten.csv.bak"), "old copy");

    // The second start finds nothing to do and the database holds the records.
    const std::vector<std::string> before = all_files();
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(collection().records.size(), 2u);
    EXPECT_EQ(all_files(), before);
}

TEST_F(MigrationTest, FilledDatabaseLeavesTheLegacyCollectionAlone) {
    ASSERT_TRUE(store_open());
    record_new().fields[field_id] = "1";
    ASSERT_TRUE(store_save_all());
    put("murelo.csv", "ID;Album\n7;Alt\n");
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(content("murelo.csv"), "ID;Album\n7;Alt\n");
    EXPECT_EQ(collection().records.size(), 1u);
    EXPECT_TRUE(backups_ending(".csv").empty());
}

TEST_F(MigrationTest, FailedStoreLeavesTheFileAndTheDatabaseAsTheyWere) {
    put("murelo.csv", "ID;Album\n7;Neu\n");
    ASSERT_TRUE(store_open());
    // Another process holding the write lock makes the store's transaction fail.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(settings().db_pfad.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    migrate_legacy_files();
    EXPECT_EQ(migrate_legacy_collection(), 0);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_TRUE(collection().records.empty());
    EXPECT_EQ(content("murelo.csv"), "ID;Album\n7;Neu\n");
    ASSERT_TRUE(store_load());
    EXPECT_TRUE(collection().records.empty());
    // The next start succeeds.
    EXPECT_EQ(start(), 1);
    EXPECT_FALSE(exists("murelo.csv"));
}

TEST_F(MigrationTest, FileThatCannotBeMovedIsRenamedInPlace) {
    put("murelo.csv", "ID;Album\n7;Neu\n");
    // A file where the backup folder should be: the folder cannot be made.
    put("Data/korvanta.ini", "backup_ordner = Blocker\r\n");
    put("Blocker", "not a folder");
    EXPECT_EQ(start(), 1);
    EXPECT_FALSE(exists("murelo.csv"));
    EXPECT_EQ(content("murelo.csv.uebernommen"), "ID;Album\n7;Neu\n");
    EXPECT_EQ(start(), 0);
    EXPECT_TRUE(exists("murelo.csv.uebernommen"));
}

}  // namespace
