// Unit tests for the settings file: defaults, the per-key rules of loading, the exact saved text,
// the changes the page sends, and the token that must never reach the file in the clear.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>

#include "base/lang.h"
#include "platform/files.h"
#include "test_support.h"
#include "platform/protect.h"

namespace {

// lang_pick's result is compared with EXPECT_EQ, which compares addresses for const char*, so
// these language checks pass only when lang_pick hands back the very pointer it was given, not
// just equal text.
constexpr const char* german = "Gespeichert";
constexpr const char* english = "Saved";

// Every key, so that a save and a load can be compared as a whole.
auto all_keys(const settings_record& s) {
    // std::tie yields a tuple of references, so the result reads the record's current values and
    // == compares the twenty members pair by pair; zweitsicherung_datentraeger, which the saved
    // file also holds, is not among them.
    return std::tie(s.db_pfad, s.cover_ordner, s.backup_ordner, s.zweitsicherung, s.discogs_token,
                    s.filterfelder, s.sprache, s.trennzeichen, s.port, s.backup_beim_start,
                    s.backups_behalten, s.abgleich_ordner, s.abgleich_konto, s.abgleich_auto,
                    s.abgleich_regal, s.abgleich_voll, s.abgleich_offen, s.fensterbreite, s.fensterhoehe,
                    s.master_passwort_sha256);
}

// Each test gets a fresh temporary folder with two parts: data_root, which holds
// Data/korvanta.ini, and konfig, which XDG_CONFIG_HOME points at so the token key lands in
// key_file() instead of the user's real configuration.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/korvanta-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        data_root = root + "/programm";
        // The override is kept in an optional so that TearDown can end it with reset() while the
        // fixture lives on.
        config.emplace("XDG_CONFIG_HOME", root + "/konfig");
        // settings() is program-wide state, so every test starts from defaults that are derived
        // from this test's own data_root.
        settings_defaults(data_root);
    }
    void TearDown() override {
        // The settings and the message language are program-wide; later tests expect defaults.
        settings_defaults(data_root);
        // Ends the configuration override before the folder it points at is removed.
        config.reset();
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing out of TearDown.
        std::filesystem::remove_all(root, ignored);
    }

    std::string ini() const { return data_root + "/Data/korvanta.ini"; }
    std::string key_file() const { return root + "/konfig/korvanta/token.key"; }
    void write_ini(std::string_view text) const {
        // A fresh data_root has no Data folder yet, so it is created before the file is written.
        ASSERT_TRUE(folder_create_path(data_root + "/Data"));
        ASSERT_TRUE(file_write_all(ini(), text.data(), text.size()));
    }
    // Fresh defaults, then the given file text loaded over them.
    void load_fresh(std::string_view text) const {
        // Resetting first keeps a value accepted in one table row from showing up as the expected
        // default in the next row.
        settings_defaults(data_root);
        write_ini(text);
        settings_load();
    }
    // The placeholder contains none of the searched key lines, so a missing file makes every
    // find() check fail instead of passing by accident.
    std::string saved_text() const { return file_read_all(ini()).value_or("<keine Datei>"); }
    void save_and_reload() const {
        ASSERT_TRUE(settings_save());
        // The reset between save and load means every value seen afterwards can only have come
        // from the file.
        settings_defaults(data_root);
        settings_load();
    }

    std::string root;
    std::string data_root;
    std::optional<scoped_env> config;
};

// --- defaults and paths ---

TEST_F(SettingsTest, DefaultsLieBeneathTheDataRoot) {
    // Non-default values, including the message language, are set first so the checks below prove
    // that settings_defaults resets all of them.
    settings().port = 1;
    settings().discogs_token = "alt";
    settings().sprache = "en";
    lang_set_ui_language("en");
    settings_defaults(data_root);

    const settings_record& s = settings();
    EXPECT_EQ(s.data_root, data_root);
    EXPECT_EQ(s.ini_path, ini());
    EXPECT_EQ(s.db_pfad, data_root + "/Data/korvanta.db");
    EXPECT_EQ(s.cover_ordner, data_root + "/Photos");
    EXPECT_EQ(s.backup_ordner, data_root + "/Backups");
    EXPECT_EQ(s.port, 8777);
    EXPECT_EQ(s.discogs_token, "");
    EXPECT_EQ(s.sprache, "");
    EXPECT_EQ(lang_pick(german, english), german);

    // A trailing slash on the data root still gives exactly one separator: "/daten/" becomes
    // "/daten/Data/korvanta.db".
    settings_defaults("/daten/");
    EXPECT_EQ(settings().db_pfad, "/daten/Data/korvanta.db");
    EXPECT_EQ(settings().ini_path, "/daten/Data/korvanta.ini");
}

TEST_F(SettingsTest, PathJoinAddsOneSeparator) {
    struct Case {
        std::string_view folder, name, joined;
    };
    // An empty folder gives the bare name, and "/" gives "/Photos", not "//Photos".
    const Case cases[] = {
        {"/daten", "Photos", "/daten/Photos"},
        {"/daten/", "Photos", "/daten/Photos"},
        {"/", "Photos", "/Photos"},
        {"", "Photos", "Photos"},
        {"/daten", "Data/korvanta.db", "/daten/Data/korvanta.db"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_join(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    }
}

TEST_F(SettingsTest, ResolvePathJoinsOnlyRelativePaths) {
    // An empty path resolves to nothing. A path starting with "/", including "//server", is kept
    // as it is. Any other path is joined under data_root without normalising, so "./x" becomes
    // data_root + "/./x".
    EXPECT_EQ(settings_resolve_path(""), std::nullopt);
    EXPECT_EQ(settings_resolve_path("/mnt/platten/test.db"), "/mnt/platten/test.db");
    EXPECT_EQ(settings_resolve_path("//server/freigabe/test.db"), "//server/freigabe/test.db");
    EXPECT_EQ(settings_resolve_path("Sammlung/test.db"), data_root + "/Sammlung/test.db");
    EXPECT_EQ(settings_resolve_path("./x"), data_root + "/./x");
}

TEST_F(SettingsTest, LoadedPathsAreResolvedAndSavedAbsolute) {
    struct Case {
        std::string_view line;
        // A pointer to member lets one table cover several string keys, read back below with
        // settings().*c.member.
        std::string settings_record::*member;
        std::string expected;
    };
    // A value that is empty after trimming, such as "db_pfad =   \t", leaves the default from
    // settings_defaults in place; it does not resolve to data_root itself.
    const Case cases[] = {
        {"db_pfad = Sammlung/test.db", &settings_record::db_pfad, data_root + "/Sammlung/test.db"},
        {"db_pfad = /mnt/platten/test.db", &settings_record::db_pfad, "/mnt/platten/test.db"},
        {"db_pfad = //server/freigabe/test.db", &settings_record::db_pfad, "//server/freigabe/test.db"},
        {"db_pfad = ", &settings_record::db_pfad, data_root + "/Data/korvanta.db"},
        {"db_pfad =   \t", &settings_record::db_pfad, data_root + "/Data/korvanta.db"},
        {"cover_ordner = Bilder", &settings_record::cover_ordner, data_root + "/Bilder"},
        {"backup_ordner = /media/usb/Backups", &settings_record::backup_ordner, "/media/usb/Backups"},
        {"backup_ordner = ", &settings_record::backup_ordner, data_root + "/Backups"},
        // The second backup folder is a plain text: it is not resolved.
        {"zweitsicherung = usb/sicherung", &settings_record::zweitsicherung, "usb/sicherung"},
    };
    for (const Case& c : cases) {
        // Each line gets the CRLF ending that saved files use.
        load_fresh(std::string(c.line) + "\r\n");
        EXPECT_EQ(settings().*c.member, c.expected) << c.line;
    }

    load_fresh("db_pfad = Sammlung/test.db\r\n");
    ASSERT_TRUE(settings_save());
    // A relative path read from the file is saved in its resolved absolute form. The CRLF on both
    // sides anchors the match to a whole line.
    EXPECT_NE(saved_text().find("\r\ndb_pfad = " + data_root + "/Sammlung/test.db\r\n"), std::string::npos);
}

// --- loading, key by key ---

TEST_F(SettingsTest, LoadTakesNumbersOnlyInsideTheirRange) {
    struct Case {
        std::string_view line;
        int settings_record::*member;
        int expected;
    };
    // On load, port accepts only 1 to 65535. Zero, negatives, words and overflowing values keep
    // 8777, but leading digits count ("8080abc" gives 8080) and a leading "+" is allowed. The
    // window sizes have minimums of 600 and 400. backups_behalten has no lower bound: a word reads
    // as 0 and -99999999999 clamps to INT_MIN.
    const Case cases[] = {
        {"port = 65536", &settings_record::port, 8777},
        {"port = 0", &settings_record::port, 8777},
        {"port = abc", &settings_record::port, 8777},
        {"port = -8080", &settings_record::port, 8777},
        {"port = 99999999999999999999", &settings_record::port, 8777},
        {"port = 4294975073", &settings_record::port, 8777},  // 8777 + 2^32 must not wrap around
        {"port = 65535", &settings_record::port, 65535},
        {"port = 1", &settings_record::port, 1},
        {"port = 8080abc", &settings_record::port, 8080},
        {"port = +9000", &settings_record::port, 9000},
        {"port=9001", &settings_record::port, 9001},
        {"fensterbreite = 599", &settings_record::fensterbreite, 1280},
        {"fensterbreite = 600", &settings_record::fensterbreite, 600},
        {"fensterhoehe = 399", &settings_record::fensterhoehe, 860},
        {"fensterhoehe = 400", &settings_record::fensterhoehe, 400},
        {"backups_behalten = -3", &settings_record::backups_behalten, -3},
        {"backups_behalten = 0", &settings_record::backups_behalten, 0},
        {"backups_behalten = viele", &settings_record::backups_behalten, 0},
        {"backups_behalten = -99999999999", &settings_record::backups_behalten, INT_MIN},
    };
    for (const Case& c : cases) {
        load_fresh(std::string(c.line) + "\r\n");
        EXPECT_EQ(settings().*c.member, c.expected) << c.line;
    }
}

TEST_F(SettingsTest, LoadReadsBooleansAsWholeNumbers) {
    struct Case {
        std::string_view line;
        bool settings_record::*member;
        bool expected;
    };
    // In the file, any nonzero whole number, including -1, is true, while 0, an empty value and
    // any word are false.
    const Case cases[] = {
        {"backup_beim_start = 0", &settings_record::backup_beim_start, false},
        {"backup_beim_start = 2", &settings_record::backup_beim_start, true},
        {"backup_beim_start = -1", &settings_record::backup_beim_start, true},
        {"backup_beim_start = nein", &settings_record::backup_beim_start, false},
        {"backup_beim_start = ", &settings_record::backup_beim_start, false},
        {"abgleich_voll = 0", &settings_record::abgleich_voll, false},
        {"abgleich_auto = 1", &settings_record::abgleich_auto, true},
        {"abgleich_regal = 1", &settings_record::abgleich_regal, true},
        // Only the page may say "true"; in the file it is not a number.
        {"abgleich_auto = true", &settings_record::abgleich_auto, false},
    };
    for (const Case& c : cases) {
        load_fresh(std::string(c.line) + "\r\n");
        EXPECT_EQ(settings().*c.member, c.expected) << c.line;
    }
}

TEST_F(SettingsTest, LoadTakesTheDelimiterByte) {
    struct Case {
        std::string_view line;
        char expected;
    };
    // Only a tab or printable ASCII punctuation other than the double quote; anything else
    // would split or swallow ordinary values, so it gives the default.
    const Case cases[] = {
        {"trennzeichen = tab", '\t'}, {"trennzeichen = ,;", ','}, {"trennzeichen = ", ';'},
        {"trennzeichen = |", '|'},    {"trennzeichen = TAB", ';'}, {"trennzeichen = \"", ';'},
        {"trennzeichen = 7", ';'},    {"trennzeichen = \x7f", ';'}, {"trennzeichen = \xc3\xa4", ';'},
        {"trennzeichen = ~", '~'},    {"trennzeichen = !", '!'},
    };
    // A lowercase "tab" gives '\t', ",;" takes its first byte ',', and refused or empty values
    // give the default ';'.
    for (const Case& c : cases) {
        load_fresh(std::string(c.line) + "\r\n");
        EXPECT_EQ(settings().trennzeichen, c.expected) << c.line;
    }
}

TEST_F(SettingsTest, TabDelimiterIsWrittenAsTheWordAndReadBack) {
    load_fresh("trennzeichen = tab\r\n");
    ASSERT_TRUE(settings_save());
    // A tab delimiter is saved as the word "tab" and not as the raw byte; the reload below turns
    // the word back into '\t'.
    EXPECT_NE(saved_text().find("\r\ntrennzeichen = tab\r\n"), std::string::npos);
    settings_defaults(data_root);
    settings_load();
    EXPECT_EQ(settings().trennzeichen, '\t');
}

TEST_F(SettingsTest, LoadTakesOnlyTheTwoLanguagesAndMessagesFollow) {
    struct Case {
        std::string_view line;
        std::string expected;
    };
    // Only the exact lowercase codes "en" and "de" are accepted; anything else loads as empty.
    // Both "" and "de" make messages German.
    const Case cases[] = {
        {"sprache = EN", ""}, {"sprache = en", "en"}, {"sprache = de", "de"},
        {"sprache = fr", ""}, {"sprache = english", ""}, {"sprache = ", ""},
    };
    for (const Case& c : cases) {
        load_fresh(std::string(c.line) + "\r\n");
        EXPECT_EQ(settings().sprache, c.expected) << c.line;
        EXPECT_EQ(lang_pick(german, english), c.expected == "en" ? english : german) << c.line;
    }
}

TEST_F(SettingsTest, CommentsSectionsAndLinesWithoutEqualsAreSkippedEvenIndented) {
    // Lines starting with "#", ";" or "[" are skipped even after spaces or tabs. Keys are
    // case-sensitive ("Port" is unknown). A line without "=" or with an empty key is ignored, so
    // port keeps 8777.
    load_fresh(
        "# port = 1001\r\n"
        "; port = 1002\r\n"
        "[port = 1003]\r\n"
        "   # port = 1004\r\n"
        "\t; port = 1005\r\n"
        " \t[port = 1006]\r\n"
        "port 1007\r\n"
        "  port: 1008\r\n"
        "Port = 1009\r\n"
        "unbekannt = 1010\r\n"
        "=\r\n"
        "\r\n"
        " \t \r\n");
    EXPECT_EQ(settings().port, 8777);

    // Indentation before an ordinary key is trimmed, so this line is read, unlike the indented
    // comment lines above.
    load_fresh(" \t port = 1011\r\n");
    EXPECT_EQ(settings().port, 1011);
}

TEST_F(SettingsTest, LaterLineWinsAndBareLineFeedsWork) {
    // Bare LF ends a line as well as CRLF, a final line with no line break is still read, and for
    // a repeated key the last one wins.
    load_fresh("port = 2000\nsprache = en\nport = 3000");
    EXPECT_EQ(settings().port, 3000);
    EXPECT_EQ(settings().sprache, "en");
}

TEST_F(SettingsTest, TextValuesKeepEverythingAfterTheFirstEquals) {
    // The line is split at the first "=" only, so later "=" signs stay in the value. The value is
    // trimmed at both ends, and "0" stays as text.
    load_fresh(
        "filterfelder = regal=fach=genre\r\n"
        "master_passwort_sha256 = abc==\r\n"
        "abgleich_konto =   sammler mit leerzeichen  \r\n"
        "abgleich_ordner = 0\r\n");
    EXPECT_EQ(settings().filterfelder, "regal=fach=genre");
    EXPECT_EQ(settings().master_passwort_sha256, "abc==");
    EXPECT_EQ(settings().abgleich_konto, "sammler mit leerzeichen");
    EXPECT_EQ(settings().abgleich_ordner, "0");
}

TEST_F(SettingsTest, MissingOrUnreadableFileChangesNothing) {
    settings().port = 9000;
    settings().sprache = "en";
    // settings_load does not reset to defaults, so with no file the values in memory stay
    // untouched.
    settings_load();
    EXPECT_EQ(settings().port, 9000);
    EXPECT_EQ(settings().sprache, "en");

    // A folder at the file's path makes reading fail, which likewise changes nothing.
    ASSERT_TRUE(folder_create_path(ini()));  // a folder where the file should be
    settings_load();
    EXPECT_EQ(settings().port, 9000);
}

// --- saving ---

TEST_F(SettingsTest, SaveWritesTheWholeFileInItsFixedForm) {
    settings_record& s = settings();
    s.zweitsicherung = "/media/usb/sicherung";
    s.zweitsicherung_datentraeger = "8:17 /media/usb";
    s.sprache = "en";
    s.trennzeichen = '\t';
    s.port = 9000;
    s.backup_beim_start = false;
    s.backups_behalten = -1;
    s.abgleich_ordner = "0";
    s.abgleich_auto = true;
    s.fensterhoehe = 900;
    ASSERT_TRUE(settings_save());

    const std::string& d = data_root;
    // The text is fixed: two comment lines, a blank line, then every key in this order with " = "
    // and CRLF. Booleans are written as 0 or 1, a tab delimiter as "tab", an empty token as
    // nothing, and zweitsicherung_datentraeger comes last.
    EXPECT_EQ(saved_text(),
              "# Einstellungen von Korvanta\r\n"
              "# Pfade ohne Laufwerksbuchstaben gelten relativ zum Programmordner.\r\n"
              "\r\n"
              "db_pfad = " + d + "/Data/korvanta.db\r\n"
              "cover_ordner = " + d + "/Photos\r\n"
              "backup_ordner = " + d + "/Backups\r\n"
              "zweitsicherung = /media/usb/sicherung\r\n"
              "discogs_token = \r\n"
              "filterfelder = regal,fach,genre,bewertung,favorit\r\n"
              "sprache = en\r\n"
              "trennzeichen = tab\r\n"
              "port = 9000\r\n"
              "backup_beim_start = 0\r\n"
              "backups_behalten = -1\r\n"
              "abgleich_ordner = 0\r\n"
              "abgleich_konto = \r\n"
              "abgleich_auto = 1\r\n"
              "abgleich_regal = 0\r\n"
              "abgleich_voll = 1\r\n"
              "abgleich_offen = 0\r\n"
              "fensterbreite = 1280\r\n"
              "fensterhoehe = 900\r\n"
              "master_passwort_sha256 = \r\n"
              "zweitsicherung_datentraeger = 8:17 /media/usb\r\n");
    // settings_file_text yields the same text that settings_save writes.
    EXPECT_EQ(settings_file_text(), saved_text());
}

TEST_F(SettingsTest, EveryKeySurvivesSaveAndLoad) {
    settings_record& s = settings();
    s.db_pfad = "/mnt/a/k.db";
    s.cover_ordner = "/mnt/a/Bilder";
    s.backup_ordner = "/mnt/a/Sicherung";
    s.zweitsicherung = "/media/usb";
    s.discogs_token = "TokenAbc123";
    s.filterfelder = "genre";
    s.sprache = "de";
    s.trennzeichen = ',';
    s.port = 9100;
    s.backup_beim_start = false;
    s.backups_behalten = 7;
    s.abgleich_ordner = "3";
    s.abgleich_konto = "sammler";
    s.abgleich_auto = true;
    s.abgleich_regal = true;
    s.abgleich_voll = false;
    s.abgleich_offen = true;
    s.fensterbreite = 1600;
    s.fensterhoehe = 1000;
    // Sixty-four characters, the length of a hex SHA-256 digest.
    s.master_passwort_sha256 = std::string(64, 'a');
    // A copy is taken because save_and_reload resets the global record that s refers to.
    const settings_record before = s;

    save_and_reload();
    EXPECT_EQ(all_keys(settings()), all_keys(before));
}

TEST_F(SettingsTest, SaveCreatesTheFolderOfAFreshDataRootAndLeavesNoTempFile) {
    data_root = root + "/neu/tief";
    settings_defaults(data_root);
    // The save creates the missing folders "neu/tief/Data" on its own.
    ASSERT_TRUE(settings_save());
    EXPECT_TRUE(file_exists(ini()));
    // The ".tmp" file beside the target must be gone after a successful save.
    EXPECT_FALSE(file_exists(ini() + ".tmp"));
}

TEST_F(SettingsTest, FailedSaveKeepsThePreviousFile) {
    write_ini("port = 9000\r\n");
    // The temporary name is taken by a folder, so the new text cannot be written.
    ASSERT_TRUE(folder_create_path(ini() + ".tmp"));
    EXPECT_FALSE(settings_save());
    EXPECT_EQ(saved_text(), "port = 9000\r\n");
}

TEST_F(SettingsTest, FailedRenameLeavesNoTempFile) {
    ASSERT_TRUE(folder_create_path(ini()));
    // With a folder at the target path the save returns false, and no ".tmp" file remains.
    EXPECT_FALSE(settings_save());
    EXPECT_FALSE(file_exists(ini() + ".tmp"));
}

TEST_F(SettingsTest, SaveFailsWhereNoFolderCanBeMade) {
    ASSERT_TRUE(file_write_all(root + "/eine-datei", "x", 1));
    // A regular file used as a parent folder means no folder can be created beneath it.
    settings_defaults(root + "/eine-datei/programm");
    EXPECT_FALSE(settings_save());
}

TEST_F(SettingsTest, LineBreakInATextCannotAddAKeyToTheFile) {
    const char* fields[] = {"zweitsicherung", "filterfelder", "abgleich_ordner", "abgleich_konto"};
    for (const char* field : fields) {
        settings_defaults(data_root);
        // The decoded value is "wert", CR LF, then two key lines. If the line breaks went into the
        // file unchanged, the reload would pick up master_passwort_sha256 and port.
        settings_update_from_form(std::string(field) + "=wert%0D%0Amaster_passwort_sha256+%3D+abc%0Aport+%3D+1");
        settings_defaults(data_root);
        settings_load();
        EXPECT_EQ(settings().master_passwort_sha256, "") << field;
        EXPECT_EQ(settings().port, 8777) << field;
    }
    // Only the last field checked, abgleich_konto, is still in place after the final reset and
    // reload, and the text was cut at the first line break.
    EXPECT_EQ(settings().abgleich_konto, "wert");
}

TEST_F(SettingsTest, TextWithALineBreakIsCutInMemoryAsInTheFile) {
    struct Case {
        std::string_view body;
        std::string expected;
    };
    // The value is trimmed before it is cut. " /media \r\nrest" becomes "/media", a leading line
    // break is trimmed away so "/nur-danach" remains, and a lone CR also cuts ("/a \rb" gives
    // "/a").
    const Case cases[] = {
        {"zweitsicherung=%2Fmedia%2Fusb%0A%2Fanders", "/media/usb"},
        {"zweitsicherung=+%2Fmedia+%0D%0Arest", "/media"},
        {"zweitsicherung=%0D%0A%2Fnur-danach", "/nur-danach"},
        {"zweitsicherung=%2Fa+%0Db", "/a"},
    };
    for (const Case& c : cases) {
        settings_defaults(data_root);
        settings_update_from_form(c.body);
        // The value is captured before the reset, so the memory copy and the reloaded file copy
        // can be compared.
        const std::string in_memory = settings().zweitsicherung;
        settings_defaults(data_root);
        settings_load();
        EXPECT_EQ(in_memory, c.expected) << c.body;
        EXPECT_EQ(settings().zweitsicherung, in_memory) << c.body;
    }
}

// --- changes from the page ---

TEST_F(SettingsTest, UpdateChangesATextOnlyWhenTheBodyNamesIt) {
    struct Case {
        std::string_view body;
        std::string settings_record::*member;
        std::string expected;
    };
    // A text key changes only when the body names it with "=": an empty value clears it, a bare
    // "zweitsicherung" is ignored, "+" decodes to a space that is then trimmed, and "%2C" becomes
    // ",".
    const Case cases[] = {
        {"port=9000", &settings_record::zweitsicherung, "/alt"},
        {"zweitsicherung=", &settings_record::zweitsicherung, ""},
        {"port=9000&zweitsicherung=", &settings_record::zweitsicherung, ""},
        {"zweitsicherung=+%2Fmedia%2Fusb+", &settings_record::zweitsicherung, "/media/usb"},
        {"zweitsicherung", &settings_record::zweitsicherung, "/alt"},
        {"filterfelder=", &settings_record::filterfelder, ""},
        {"filterfelder=genre%2Cregal", &settings_record::filterfelder, "genre,regal"},
        {"abgleich_ordner=0", &settings_record::abgleich_ordner, "0"},
        {"sprache=de", &settings_record::abgleich_ordner, "/alt"},
        {"abgleich_konto=", &settings_record::abgleich_konto, ""},
    };
    for (const Case& c : cases) {
        settings_defaults(data_root);
        // A chained assignment sets both fields to "/alt", so that "unchanged" can be told apart
        // from "cleared".
        settings().zweitsicherung = settings().filterfelder = "/alt";
        settings().abgleich_ordner = settings().abgleich_konto = "/alt";
        settings_update_from_form(c.body);
        EXPECT_EQ(settings().*c.member, c.expected) << c.body;
    }
}

TEST_F(SettingsTest, UpdateNeverClearsTheToken) {
    struct Case {
        std::string_view body;
        std::string expected;
    };
    // An empty or whitespace-only token (" \t ") keeps the old one, while a non-blank token
    // replaces it after trimming.
    const Case cases[] = {
        {"discogs_token=", "alt"},
        {"discogs_token=+%09+", "alt"},
        {"port=9000", "alt"},
        {"discogs_token=+neu+", "neu"},
    };
    for (const Case& c : cases) {
        settings().discogs_token = "alt";
        settings_update_from_form(c.body);
        EXPECT_EQ(settings().discogs_token, c.expected) << c.body;
    }
}

TEST_F(SettingsTest, UpdateTakesNumbersFromTheirMinimumOn) {
    struct Case {
        std::string_view body;
        int settings_record::*member;
        int expected;
    };
    // From the page, port needs at least 1024 and has no upper bound, so 65536 is taken.
    // backups_behalten refuses -1, keeping the default 30, and reads "abc" as 0. "+" decodes to a
    // blank, which changes nothing.
    const Case cases[] = {
        {"port=80", &settings_record::port, 8777},
        {"port=1023", &settings_record::port, 8777},
        {"port=abc", &settings_record::port, 8777},
        {"port=", &settings_record::port, 8777},
        {"port=1024", &settings_record::port, 1024},
        {"port=65536", &settings_record::port, 65536},
        {"backups_behalten=-1", &settings_record::backups_behalten, 30},
        {"backups_behalten=0", &settings_record::backups_behalten, 0},
        {"backups_behalten=abc", &settings_record::backups_behalten, 0},
        {"backups_behalten=+", &settings_record::backups_behalten, 30},
        {"fensterbreite=599", &settings_record::fensterbreite, 1280},
        {"fensterbreite=600", &settings_record::fensterbreite, 600},
        {"fensterhoehe=399", &settings_record::fensterhoehe, 860},
        {"fensterhoehe=400", &settings_record::fensterhoehe, 400},
    };
    for (const Case& c : cases) {
        settings_defaults(data_root);
        settings_update_from_form(c.body);
        EXPECT_EQ(settings().*c.member, c.expected) << c.body;
    }
}

TEST_F(SettingsTest, StoredPortAboveRangeFallsBackAtTheNextLoad) {
    // The update saves by itself, so the file is read without calling settings_save.
    settings_update_from_form("port=65536");
    EXPECT_EQ(settings().port, 65536);
    EXPECT_NE(saved_text().find("\r\nport = 65536\r\n"), std::string::npos);
    settings_defaults(data_root);
    settings_load();
    // The stricter load range (at most 65535) refuses the stored 65536, so the next start uses
    // 8777.
    EXPECT_EQ(settings().port, 8777);
}

TEST_F(SettingsTest, UpdateReadsBooleansAsNumberOrTrue) {
    struct Case {
        std::string_view value;
        std::optional<bool> expected;  // none: unchanged
    };
    const Case cases[] = {
        {"0", false}, {"1", true}, {"5", true}, {"true", true}, {"false", false},
        {"ja", false}, {"TRUE", false}, {"", std::nullopt}, {"+", std::nullopt},
    };
    // Each boolean key is paired with its member pointer so that one loop covers all four keys.
    const std::pair<const char*, bool settings_record::*> fields[] = {
        {"backup_beim_start", &settings_record::backup_beim_start},
        {"abgleich_auto", &settings_record::abgleich_auto},
        {"abgleich_regal", &settings_record::abgleich_regal},
        {"abgleich_voll", &settings_record::abgleich_voll},
    };
    for (const auto& [field, member] : fields) {
        // Both starting values are tried, so a blank value that leaves the field unchanged can be
        // told apart from one that sets a fixed result.
        for (const bool before : {false, true}) {
            for (const Case& c : cases) {
                settings().*member = before;
                settings_update_from_form(std::string(field) + "=" + std::string(c.value));
                EXPECT_EQ(settings().*member, c.expected.value_or(before)) << field << "=" << c.value;
            }
        }
    }
}

TEST_F(SettingsTest, UpdateTakesTheLanguageUntrimmed) {
    struct Case {
        std::string_view body;
        std::string expected;
    };
    // Unlike loading, the page value is not trimmed ("+en" decodes to " en" and is refused). A
    // refused value keeps the previous "de" instead of clearing it.
    const Case cases[] = {
        {"sprache=en", "en"}, {"sprache=EN", "de"}, {"sprache=+en", "de"},
        {"sprache=", "de"},   {"port=9000", "de"},  {"sprache=fr", "de"},
    };
    for (const Case& c : cases) {
        settings().sprache = "de";
        settings_update_from_form(c.body);
        EXPECT_EQ(settings().sprache, c.expected) << c.body;
        EXPECT_EQ(lang_pick(german, english), c.expected == "en" ? english : german) << c.body;
    }
}

TEST_F(SettingsTest, UpdateTakesTheFirstByteOfANonBlankDelimiter) {
    struct Case {
        std::string_view body;
        char expected;
    };
    // The first byte of the decoded value is taken without trimming. A value made only of
    // whitespace ("%09", "+") counts as blank and changes nothing, but "%09x" is not blank and so
    // gives '\t'.
    const Case cases[] = {
        {"trennzeichen=%2C%3B", ','}, {"trennzeichen=%7C", '|'}, {"trennzeichen=%09", ';'},
        {"trennzeichen=", ';'},       {"trennzeichen=+", ';'},   {"port=9000", ';'},
        // Refused values keep the previous delimiter.
        {"trennzeichen=%22", ';'},    {"trennzeichen=a", ';'},   {"trennzeichen=%0A%0D", ';'},
        {"trennzeichen=%00", ';'},    {"trennzeichen=%C3%A4", ';'}, {"trennzeichen=%09x", '\t'},
    };
    for (const Case& c : cases) {
        settings().trennzeichen = ';';
        settings_update_from_form(c.body);
        EXPECT_EQ(settings().trennzeichen, c.expected) << c.body;
    }
}

TEST_F(SettingsTest, UpdateSavesTheFile) {
    // The update writes the file itself; no settings_save call is needed.
    settings_update_from_form("backups_behalten=12&sprache=en");
    EXPECT_NE(saved_text().find("\r\nbackups_behalten = 12\r\n"), std::string::npos);
    EXPECT_NE(saved_text().find("\r\nsprache = en\r\n"), std::string::npos);
}

TEST_F(SettingsTest, SetLanguageTrimsTakesOnlyTheTwoAndSaves) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // The text is trimmed, so " en \r\n" becomes "en". Any other code keeps "de", and the file is
    // saved even when the value is refused.
    const Case cases[] = {
        {" en \r\n", "en"}, {"de", "de"}, {"EN", "de"}, {"fr", "de"}, {"", "de"},
    };
    for (const Case& c : cases) {
        settings_defaults(data_root);
        settings().sprache = "de";
        settings_set_language(c.text);
        EXPECT_EQ(settings().sprache, c.expected) << c.text;
        EXPECT_EQ(lang_pick(german, english), c.expected == "en" ? english : german) << c.text;
        EXPECT_NE(saved_text().find("\r\nsprache = " + c.expected + "\r\n"), std::string::npos) << c.text;
    }
}

// --- the protected token ---

TEST_F(SettingsTest, TokenSurvivesSaveAndLoadButNeverInTheClear) {
    const std::string token = "QwErTyUiOpAsDfGhJkLzXcVbNm0123456789abcd";
    settings().discogs_token = token;
    ASSERT_TRUE(settings_save());

    const std::string text = saved_text();
    // The token must not appear anywhere in the file text; its line carries the "geschuetzt:"
    // prefix instead.
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find("\r\ndiscogs_token = geschuetzt:"), std::string::npos);
    struct stat key_info {};
    ASSERT_EQ(::stat(key_file().c_str(), &key_info), 0);
    // Only the owner may read or write the key file.
    EXPECT_EQ(key_info.st_mode & 0777, 0600u);

    settings_defaults(data_root);
    settings_load();
    EXPECT_EQ(settings().discogs_token, token);
}

TEST_F(SettingsTest, PlainTokenIsTakenAndProtectedAtTheNextSave) {
    // A plain token in the file is accepted as it is when loaded, and it is written protected at
    // the next save.
    load_fresh("discogs_token = KlarerToken123\r\n");
    EXPECT_EQ(settings().discogs_token, "KlarerToken123");

    ASSERT_TRUE(settings_save());
    EXPECT_EQ(saved_text().find("KlarerToken123"), std::string::npos);
    settings_defaults(data_root);
    settings_load();
    EXPECT_EQ(settings().discogs_token, "KlarerToken123");
}

TEST_F(SettingsTest, TokenThatCannotBeUnprotectedLoadsAsNone) {
    settings().discogs_token = "GeheimerToken";
    ASSERT_TRUE(settings_save());

    // Another user's key.
    {
        scoped_env other_user("XDG_CONFIG_HOME", root + "/anderer-nutzer");
        // Creates a different key under the other configuration folder, so the load below runs
        // with a key that exists but is not the one that protected the token.
        ASSERT_TRUE(platform_protect_secret("eigenes").has_value());
        settings_defaults(data_root);
        settings_load();
        EXPECT_EQ(settings().discogs_token, "");
    }
    // No key at all.
    ASSERT_TRUE(file_delete(key_file()));
    settings_defaults(data_root);
    settings_load();
    EXPECT_EQ(settings().discogs_token, "");
    EXPECT_FALSE(file_exists(key_file()));

    // Damaged values.
    for (const char* line : {"discogs_token = geschuetzt:", "discogs_token = geschuetzt:!!!",
                             "discogs_token = geschuetzt:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        // Each of these damaged values loads as no token; the rest of the load goes ahead.
        load_fresh(std::string(line) + "\r\n");
        EXPECT_EQ(settings().discogs_token, "") << line;
    }
}

TEST_F(SettingsTest, TokenThatCannotBeProtectedIsNeitherWrittenNorKept) {
    ASSERT_TRUE(file_write_all(root + "/eine-datei", "x", 1));
    // The configuration folder lies beneath a regular file, so no key can be stored.
    scoped_env blocked("XDG_CONFIG_HOME", root + "/eine-datei/config");
    settings().discogs_token = "NurImSpeicher";
    ASSERT_TRUE(settings_save());
    // Anchoring on the next key proves that the token line was written with an empty value.
    EXPECT_NE(saved_text().find("\r\ndiscogs_token = \r\nfilterfelder = "), std::string::npos);
    EXPECT_EQ(saved_text().find("NurImSpeicher"), std::string::npos);
    // The unprotected token is dropped from memory as well, not only from the file.
    EXPECT_EQ(settings().discogs_token, "");

    // From the page: the caller learns that the token was not kept; the other values were.
    EXPECT_EQ(settings_update_from_form("discogs_token=NeuerToken&backups_behalten=7"), token_outcome::not_protected);
    // Only the token is refused; backups_behalten from the same body is still applied.
    EXPECT_EQ(settings().discogs_token, "");
    EXPECT_EQ(settings().backups_behalten, 7);
    // A body that does not name the token reports kept, even though the token stays empty.
    EXPECT_EQ(settings_update_from_form("backups_behalten=8"), token_outcome::kept);
}

}  // namespace
