// Unit tests for backups: the name rule, the checks of names from the page, rotation, the CSV
// row count, and making and restoring backups against a real database in a fresh data folder.
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "collection/record.h"
#include "collection/store.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

// Checks the reason slug in backup names. An empty reason and "manuell" add nothing. Other reasons
// are lower-cased, "Ä" is folded to "a", and spaces become hyphens. Trailing punctuation is
// dropped. A reason left with no usable letter becomes "platte".
TEST(BackupNames, ReasonBecomesSuffix) {
    struct row {
        const char* reason;
        const char* name;
    };
    const row rows[] = {
        {"", "korvanta_2026-03-01_0915.db"},
        {"manuell", "korvanta_2026-03-01_0915.db"},
        {"start", "korvanta_2026-03-01_0915-start.db"},
        {"vor-wiederherstellung", "korvanta_2026-03-01_0915-vor-wiederherstellung.db"},
        {"Vor dem Ändern!", "korvanta_2026-03-01_0915-vor-dem-andern.db"},
        {"?!", "korvanta_2026-03-01_0915-platte.db"},
    };
    // Running number 1 adds nothing, so the first backup of a minute carries the plain name. From
    // 2 on the number sits between stamp and slug, as in "-2-start".
    for (const row& r : rows) EXPECT_EQ(backup_file_name("2026-03-01_0915", 1, r.reason), r.name) << r.reason;
    EXPECT_EQ(backup_file_name("2026-03-01_0915", 2, "start"), "korvanta_2026-03-01_0915-2-start.db");
    // The slug is cut at 30 characters.
    EXPECT_EQ(backup_reason_suffix(std::string(50, 'a')), "-" + std::string(30, 'a'));
}

// Two separate checks on names sent by the page. "valid" accepts a single plain file name ending
// in .db or .csv in any case; separators, "..", drive prefixes, zero bytes, line breaks, a leading
// dot, other endings and 300-character names fail. "pattern" also needs the exact shape that
// backup_file_name produces: two-digit date parts and a lower-case slug without empty or doubled
// hyphens.
TEST(BackupNames, NamesFromThePageAreChecked) {
    struct row {
        std::string name;
        bool valid;
        bool pattern;
    };
    const std::vector<row> rows = {
        {"korvanta_2026-03-01_0915.db", true, true},
        {"korvanta_2026-03-01_0915-2-vor-abgleich.db", true, true},
        {"korvanta_2026-03-01_0915-vor-umstellung.csv", true, true},
        {"korvanta_2026-03-01_0915.DB", true, true},
        {"x.DB", true, false},
        {"alt.csv", true, false},
        {"korvanta.db", true, false},
        {"korvanta-export.csv", true, false},
        {".db", false, false},
        {".csv", false, false},
        {"", false, false},
        {"../korvanta.db", false, false},
        {"a..b.db", false, false},
        {"sub/korvanta_2026-03-01_0915.db", false, false},
        {"sub\\x.db", false, false},
        {"/etc/passwd.db", false, false},
        {"C:x.db", false, false},
        {"x.txt", false, false},
        {"x.db.part", false, false},
        {std::string("x\0.db", 5), false, false},
        {"x\n.db", false, false},
        {".hidden.db", false, false},
        {"korvanta_2026-03-01_0915-.db", true, false},
        {"korvanta_2026-03-01_0915--a.db", true, false},
        {"korvanta_2026-03-01_0915-Start.db", true, false},
        {"korvanta_2026-3-01_0915.db", true, false},
        {std::string(300, 'a') + ".db", false, false},
    };
    // Both checks run on every row, so a row can pass "valid" and fail "pattern". "korvanta.db",
    // the live database's name, is such a case.
    for (const row& r : rows) {
        EXPECT_EQ(backup_name_valid(r.name), r.valid) << r.name;
        EXPECT_EQ(backup_name_follows_pattern(r.name), r.pattern) << r.name;
    }
}

// The list is given newest first. Only names that follow the pattern count toward the keep number;
// "korvanta.db" and the export CSV are never returned. With keep 3 the pattern names are 05, 04,
// 03 (a CSV), 02 and 01. The first three stay, and 02 and 01 are returned in list order.
TEST(BackupRotation, KeepsNewestPatternFilesAndProtectedOnes) {
    // Size, time and count fields stay zero, so the results below depend on names alone.
    auto entries = [](std::vector<std::string> names) {
        std::vector<backup_entry> list;
        for (auto& name : names) list.push_back({name, 0, 0, 0});
        return list;
    };
    const auto list = entries({
        "korvanta_2026-03-05_1000.db",
        "korvanta_2026-03-04_1000.db",
        "korvanta.db",  // the database itself when backup_ordner points at the data folder
        "korvanta_2026-03-03_1000-vor-umstellung.csv",
        "korvanta_2026-03-02_1000.db",
        "korvanta-export.csv",
        "korvanta_2026-03-01_1000.db",
    });
    EXPECT_EQ(backup_rotation_victims(list, 3, {}),
              (std::vector<std::string>{"korvanta_2026-03-02_1000.db", "korvanta_2026-03-01_1000.db"}));
    // A protected name is spared without a later name taking its place: 02 is still returned.
    EXPECT_EQ(backup_rotation_victims(list, 3, {"korvanta_2026-03-01_1000.db"}),
              (std::vector<std::string>{"korvanta_2026-03-02_1000.db"}));
    // A keep of zero or below turns rotation off, and a keep above the number of backups deletes
    // nothing.
    EXPECT_TRUE(backup_rotation_victims(list, 0, {}).empty());
    EXPECT_TRUE(backup_rotation_victims(list, -1, {}).empty());
    EXPECT_TRUE(backup_rotation_victims(list, 10, {}).empty());
}

// With keep 1, 05 stays. The newer "beschaedigt" copy (04, running number 2) is spared on top of
// the keep count, while the older damaged copy 02 goes with 03.
TEST(BackupRotation, SparesOnlyTheNewestRawCopyOfADamagedDatabase) {
    std::vector<backup_entry> list;
    for (const char* name : {"korvanta_2026-03-05_1000.db", "korvanta_2026-03-04_1000-2-beschaedigt.db",
                             "korvanta_2026-03-03_1000.db", "korvanta_2026-03-02_1000-beschaedigt.db"}) {
        list.push_back({name, 0, 0, 0});
    }
    EXPECT_EQ(backup_rotation_victims(list, 1, {}),
              (std::vector<std::string>{"korvanta_2026-03-03_1000.db", "korvanta_2026-03-02_1000-beschaedigt.db"}));
}

// Counts records, not lines. The header row does not count, CRLF and a missing final newline are
// accepted, a line break inside quotes stays in its record, and blank or whitespace-only lines are
// skipped.
TEST(BackupCsvCount, CountsRecordLines) {
    EXPECT_EQ(backup_csv_row_count(""), 0);
    EXPECT_EQ(backup_csv_row_count("ID;Album\n"), 0);
    EXPECT_EQ(backup_csv_row_count("ID;Album\r\n1;A\r\n2;B"), 2);
    EXPECT_EQ(backup_csv_row_count("ID;Notizen\n1;\"zwei\nZeilen\"\n2;x\n \r\n\n"), 2);
    std::string twelve = "ID;Album\n";
    // Row 5 holds a quoted line break, so the text has 14 lines (header, 12 rows, one extra) but
    // 12 records.
    for (int i = 1; i <= 12; i++) twelve += std::to_string(i) + (i == 5 ? ";\"a\nb\"\n" : ";x\n");
    EXPECT_EQ(backup_csv_row_count(twelve), 12);
}

namespace {

// Each test gets a fresh temporary root, default settings beneath it, an open store and a saved
// collection holding one record with album "Erste".
class BackupStoreTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-backup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        settings_defaults(root);
        collection_clear();
        ASSERT_TRUE(store_open());
        fill({"Erste"});
    }
    void TearDown() override {
        // The store is closed before the folder is removed, so no open database file is deleted
        // under it.
        store_close();
        collection_clear();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Replaces the whole collection with one record per album, with ids "1", "2" and so on, then
    // saves it so the database matches. An ASSERT here only leaves fill, not the calling test.
    static void fill(const std::vector<std::string>& albums) {
        collection_clear();
        for (size_t i = 0; i < albums.size(); i++) {
            record& rec = record_new();
            rec.fields[field_id] = std::to_string(i + 1);
            rec.fields[field_album] = albums[i];
        }
        ASSERT_TRUE(store_save_all());
    }

    static std::vector<std::string> albums() {
        std::vector<std::string> out;
        for (const record& rec : collection().records) out.push_back(rec.fields[field_album]);
        return out;
    }

    // Names directly inside the folder, as a set, so the before and after states compare without
    // regard to order.
    static std::set<std::string> folder_names(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    std::string backups() const { return settings().backup_ordner; }

    std::string root;
};

}  // namespace

// Three backups in quick succession must get three distinct names.
TEST_F(BackupStoreTest, BackupsInOneMinuteGetRunningNumbers) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; i++) {
        std::string name;
        ASSERT_TRUE(backup_make("", &name));
        names.push_back(name);
    }
    // A minute may turn between two backups; within one minute the numbers count up.
    const std::string stamp = names[0].substr(9, 15);
    // "korvanta_" is 9 characters and the stamp is 15, as in "2026-03-01_0915". A turned minute
    // starts counting again, so the numbers are only checked when the first and third stamps
    // match.
    if (names[2].substr(9, 15) == stamp) {
        EXPECT_EQ(names, (std::vector<std::string>{"korvanta_" + stamp + ".db", "korvanta_" + stamp + "-2.db",
                                                   "korvanta_" + stamp + "-3.db"}));
    }
    // Only finished files are in the folder: no temporary name is left.
    EXPECT_EQ(folder_names(backups()), std::set<std::string>(names.begin(), names.end()));
    // The copy holds the one record the fixture saved.
    EXPECT_EQ(store_count_in_file(backups() + "/" + names[0]), 1);
}

// Sixty files already hold the current minute's names 1 to 60. The new backup must take 61 and
// leave every old file's content untouched. A keep of 0 keeps rotation from deleting them.
TEST_F(BackupStoreTest, TakenNamesAreNeverReplacedCountingGoesOn) {
    ASSERT_TRUE(folder_create_path(backups()));
    const std::string stamp = time_file_stamp();
    for (int number = 1; number <= 60; number++) {
        std::ofstream(backups() + "/" + backup_file_name(stamp, number, "")) << "old " << number;
    }
    settings().backups_behalten = 0;
    std::string name;
    ASSERT_TRUE(backup_make("", &name));
    // Only checked while the minute has not turned since the stamp was taken.
    if (time_file_stamp() == stamp) {
        EXPECT_EQ(name, backup_file_name(stamp, 61, ""));
    }
    for (int number = 1; number <= 60; number++) {
        const std::optional<std::string> text = file_read_all(backups() + "/" + backup_file_name(stamp, number, ""));
        EXPECT_EQ(text.value_or(""), "old " + std::to_string(number));
    }
}

// The data folder doubles as the backup folder with keep 1. After three backups the database, the
// settings file, the export and a foreign .db must remain, with exactly one backup that follows
// the pattern. backup_delete refuses names outside the pattern.
TEST_F(BackupStoreTest, RotationInTheDataFolderLeavesTheDatabaseAndItsNeighbours) {
    const std::string data = root + "/Data";
    settings().backup_ordner = data;
    settings().backups_behalten = 1;
    ASSERT_TRUE(settings_save());
    std::ofstream(data + "/korvanta-export.csv") << "ID;Album\n1;x\n";
    std::ofstream(data + "/eigene.db") << "not ours";
    for (int i = 0; i < 3; i++) ASSERT_TRUE(backup_make("start"));
    const std::set<std::string> names = folder_names(data);
    for (const char* kept : {"korvanta.db", "korvanta.ini", "korvanta-export.csv", "eigene.db"}) {
        EXPECT_EQ(names.count(kept), 1u) << kept;
    }
    int backups_left = 0;
    for (const std::string& name : names) backups_left += backup_name_follows_pattern(name) ? 1 : 0;
    EXPECT_EQ(backups_left, 1);
    EXPECT_FALSE(backup_delete("korvanta.db"));
    EXPECT_FALSE(backup_delete("eigene.db"));
    EXPECT_TRUE(file_exists(data + "/korvanta.db"));
}

// Keep 1 means the backup made before the restore would be the only one kept. The chosen file must
// survive anyway.
TEST_F(BackupStoreTest, RestoreBringsBackTheCollectionAndKeepsTheChosenBackup) {
    fill({"Alt 1", "Alt 2"});
    std::string chosen;
    ASSERT_TRUE(backup_make("", &chosen));
    fill({"Neu"});
    settings().backups_behalten = 1;  // the backup before the restore would rotate the chosen one away

    // backup_before names the backup taken just before restoring; it holds the one "Neu" record.
    const restore_outcome outcome = backup_restore(chosen);
    ASSERT_TRUE(outcome.ok) << outcome.reason_text;
    EXPECT_EQ(albums(), (std::vector<std::string>{"Alt 1", "Alt 2"}));
    EXPECT_TRUE(file_exists(backups() + "/" + chosen));
    ASSERT_FALSE(outcome.backup_before.empty());
    EXPECT_NE(outcome.backup_before.find("-vor-wiederherstellung"), std::string::npos);
    EXPECT_EQ(store_count_in_file(backups() + "/" + outcome.backup_before), 1);
    // The database holds what the collection shows.
    collection_clear();
    // Reloading from disk shows the restore reached the database, not only the collection in
    // memory.
    ASSERT_TRUE(store_load());
    EXPECT_EQ(albums(), (std::vector<std::string>{"Alt 1", "Alt 2"}));
}

// Each refused name must leave a reason text and no backup_before. The folder listing and the
// collection must not change either.
TEST_F(BackupStoreTest, DamagedOrForeignFilesAreRefusedBeforeAnythingChanges) {
    ASSERT_TRUE(folder_create_path(backups()));
    std::string good;
    ASSERT_TRUE(backup_make("", &good));
    const std::string truncated = "korvanta_2020-01-01_0000-kaputt.db";
    {
        const std::string bytes = file_read_all(backups() + "/" + good).value();
        std::string damaged = bytes;
        // Keep the header, overwrite the pages behind it.
        for (size_t i = 100; i < damaged.size(); i++) damaged[i] = static_cast<char>(i * 7);
        ASSERT_TRUE(file_write_all(backups() + "/" + truncated, damaged.data(), damaged.size()));
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((backups() + "/fremd.db").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE kunden (id INTEGER);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::ofstream(backups() + "/text.db") << "this is no database";
    const std::set<std::string> before = folder_names(backups());

    // The names are a damaged copy, a database without the program's tables, plain text, a missing
    // file, a path leaving the folder and a wrong ending.
    for (const char* name : {truncated.c_str(), "fremd.db", "text.db", "fehlt.db", "../Data/korvanta.db", "x.txt"}) {
        const restore_outcome outcome = backup_restore(name);
        EXPECT_FALSE(outcome.ok) << name;
        EXPECT_FALSE(outcome.reason_text.empty()) << name;
        EXPECT_TRUE(outcome.backup_before.empty()) << name;
    }
    EXPECT_EQ(folder_names(backups()), before);  // not even the backup before a restore was made
    EXPECT_EQ(albums(), (std::vector<std::string>{"Erste"}));
}

// With backups in the data folder, "korvanta.db" is the live database, and neither restore nor
// delete may touch it.
TEST_F(BackupStoreTest, TheLiveDatabaseIsNoBackupToRestoreOrDelete) {
    settings().backup_ordner = root + "/Data";
    EXPECT_FALSE(backup_restore("korvanta.db").ok);
    EXPECT_FALSE(backup_delete("korvanta.db"));
    EXPECT_EQ(albums(), (std::vector<std::string>{"Erste"}));
}

// The list gives each entry's file name, time, record count and kind, with the kind taken from the
// ending in any case. An unreadable .db shows -1 records, and a CSV is counted by records, so
// "b\nc" counts once. A bare ".db" and a folder named like a backup are left out.
TEST_F(BackupStoreTest, ListShowsKindsCountsAndSizes) {
    std::string name;
    ASSERT_TRUE(backup_make("", &name));
    std::ofstream(backups() + "/alt.CSV") << "ID;Album\n1;a\n2;\"b\nc\"\n";
    std::ofstream(backups() + "/x.DB") << "no database";
    std::ofstream(backups() + "/.db") << "";
    fs::create_directory(backups() + "/ordner.db");
    strbuf out;
    backup_list_json(out);
    const std::string json(out.view());
    EXPECT_NE(json.find("{\"datei\":\"" + name + "\",\"zeitpunkt\":\""), std::string::npos);
    EXPECT_NE(json.find("\"platten\":1,\"art\":\"db\"}"), std::string::npos);
    EXPECT_NE(json.find("\"datei\":\"alt.CSV\""), std::string::npos);
    EXPECT_NE(json.find("\"platten\":2,\"art\":\"csv\"}"), std::string::npos);
    EXPECT_NE(json.find("\"datei\":\"x.DB\""), std::string::npos);
    EXPECT_NE(json.find("\"platten\":-1,\"art\":\"db\"}"), std::string::npos);
    EXPECT_EQ(json.find("\"datei\":\".db\""), std::string::npos);
    EXPECT_EQ(json.find("ordner.db"), std::string::npos);
}

// A ".part" file named after a backup is the rest of a backup that was cut off; it and its
// "-journal" are deleted at start. "eigene.part" does not begin with a backup name and stays.
TEST_F(BackupStoreTest, LeftoversOfACutOffBackupAreRemovedAtStart) {
    ASSERT_TRUE(folder_create_path(backups()));
    std::ofstream(backups() + "/korvanta_2026-01-01_1000.db.123-0.part") << "half";
    std::ofstream(backups() + "/korvanta_2026-01-01_1000.db.123-0.part-journal") << "half";
    std::ofstream(backups() + "/eigene.part") << "not ours";
    backup_remove_leftovers();
    EXPECT_EQ(folder_names(backups()), (std::set<std::string>{"eigene.part"}));
}
