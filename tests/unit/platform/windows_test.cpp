// Unit tests of the Windows half alone: UTF-8 names at the wide calls, drive-letter and UNC
// paths, the backslash, case-insensitive names, the per-user token protection, the drive list.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/startup.h"
#include "base/strbuf.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/protect.h"
#include "platform/system.h"
#include "platform/wide.h"
#include "settings/settings.h"

namespace {

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "\\korvanta-win-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    std::string folder_;
};

TEST(WindowsText, Utf8AndUtf16ConvertBothWaysAndBrokenUtf8IsRefused) {
    const std::string name = "Die \xc3\x84rzte \xe2\x82\xac \xf0\x9f\x8e\xb5";  // Ä, €, and a letter beyond 16 bits
    const std::optional<std::wstring> wide = utf8_to_wide(name);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ((*wide)[4], L'\u00c4');
    EXPECT_EQ(wide_to_utf8(*wide), name);
    EXPECT_FALSE(utf8_to_wide("abc\xc3").has_value());
    EXPECT_EQ(wide_to_utf8(L""), "");
}

TEST_F(WindowsTest, FilesWithUmlautsUnderBackslashPathsAreWrittenReadMovedAndFoundInAnyCase) {
    const std::string file = folder_ + "\\Sch\xc3\xa4tze.txt";
    ASSERT_TRUE(file_write_all(file, "abc", 3));
    EXPECT_EQ(file_read_all(file).value_or(""), "abc");
    EXPECT_EQ(file_size(file), 3u);
    EXPECT_GT(file_mtime(file), 0);
    // Windows names ignore case; "/" works as a separator too.
    EXPECT_TRUE(file_exists(folder_ + "/SCH\xc3\x84TZE.TXT"));
    const std::string moved = folder_ + "\\neu.txt";
    ASSERT_TRUE(file_move_replace(file, moved));
    EXPECT_FALSE(file_exists(file));
    EXPECT_TRUE(file_delete(moved));
    EXPECT_EQ(file_size(moved), 4294967295u);
    EXPECT_EQ(file_mtime(moved), 0);
}

TEST_F(WindowsTest, FolderPathsAreCreatedLevelByLevelAndAFolderIsNoFile) {
    const std::string deep = folder_ + "\\a\\b/c";
    EXPECT_TRUE(folder_create_path(deep));
    EXPECT_TRUE(folder_exists(folder_ + "\\a\\b\\c"));
    EXPECT_TRUE(folder_create_path(deep));  // already there
    EXPECT_FALSE(file_exists(deep));
    EXPECT_FALSE(file_open(deep, "rb"));
    EXPECT_TRUE(folder_write_probe(deep));
    int files = 0;
    folder_list_files(deep, [&](const std::string&) { files++; });
    EXPECT_EQ(files, 0) << "the probe leaves no file behind";
    EXPECT_GT(folder_free_space(deep), 0);
}

TEST_F(WindowsTest, ExclusiveCreationAndRenamesNeverReplaceAFile) {
    const std::string first = folder_ + "\\eins.db";
    const std::string second = folder_ + "\\zwei.db";
    ASSERT_TRUE(file_write_all(first, "1", 1));
    ASSERT_TRUE(file_write_all(second, "2", 1));
    EXPECT_FALSE(file_open(first, "wbx"));
    EXPECT_EQ(raw_file_create_new(first), raw_file_invalid);
    EXPECT_EQ(file_rename_no_replace(first, second), rename_result::target_exists);
    EXPECT_EQ(file_read_all(second).value_or(""), "2");
    const std::optional<entry_info> a = entry_info_of(first);
    const std::optional<entry_info> b = entry_info_followed(first);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->regular);
    EXPECT_EQ(a->inode, b->inode);
    EXPECT_EQ(a->size, 1);
}

TEST(WindowsPaths, DriveLettersAndUncPathsAreAbsoluteAndJoinedWithABackslash) {
    EXPECT_TRUE(path_is_absolute("D:\\Sammlung"));
    EXPECT_TRUE(path_is_absolute("d:relative-to-drive"));
    EXPECT_TRUE(path_is_absolute("\\\\server\\share\\x"));
    EXPECT_TRUE(path_is_absolute("/x"));
    EXPECT_FALSE(path_is_absolute("Sammlung\\test.db"));
    EXPECT_EQ(path_join("C:\\Korvanta", "Photos"), "C:\\Korvanta\\Photos");
    EXPECT_EQ(path_join("C:\\", "Photos"), "C:\\Photos");
    settings_defaults("C:\\Program Files\\Korvanta");
    EXPECT_EQ(settings().db_pfad, "C:\\Program Files\\Korvanta\\Data\\korvanta.db");
    EXPECT_EQ(settings_resolve_path("Sammlung\\test.db").value_or(""), "C:\\Program Files\\Korvanta\\Sammlung\\test.db");
    EXPECT_EQ(settings_resolve_path("\\\\nas\\musik\\k.db").value_or(""), "\\\\nas\\musik\\k.db");
    EXPECT_EQ(startup_port_file("C:\\K"), "C:\\K\\Data\\korvanta.port");
    EXPECT_EQ(startup_fallback_root("C:\\Users\\J\xc3\xbcrgen\\Documents"), "C:\\Users\\J\xc3\xbcrgen\\Documents\\Korvanta");
}

TEST(WindowsDesktop, TheProgramFolderAndDocumentsAreFullWindowsPaths) {
    const std::string program = platform_program_folder();
    ASSERT_GE(program.size(), 3u);
    EXPECT_EQ(program[1], ':') << program;
    const std::string documents = platform_documents_folder();
    ASSERT_FALSE(documents.empty());
    EXPECT_TRUE(path_is_absolute(documents)) << documents;
}

TEST(WindowsProtect, ATokenReadsBackForThisUserAndAlteredBytesDoNot) {
    const std::optional<std::string> sealed = platform_protect_secret("geheimes-token-\xc3\xa4");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->find("geheimes"), std::string::npos);
    EXPECT_EQ(platform_unprotect_secret(*sealed).value_or(""), "geheimes-token-\xc3\xa4");
    std::string altered = *sealed;
    altered[altered.size() / 2] ^= 0x55;
    EXPECT_FALSE(platform_unprotect_secret(altered).has_value());
    EXPECT_FALSE(platform_unprotect_secret("not protected").has_value());
}

TEST(WindowsInstance, TheSessionMutexIsHeldOnceAndASecondTakerIsTold) {
    const std::string name = "KorvantaTest_" + std::to_string(platform_process_number());
    EXPECT_EQ(platform_instance_lock(name), instance_lock_result::acquired);
    EXPECT_EQ(platform_instance_lock(name), instance_lock_result::held_elsewhere);
}

// The app window's browser comes from the registry's App Paths entries: Edge before Chrome, an
// entry whose file is missing is passed over. The test writes the user's entries and removes them.
class WindowsBrowserTest : public WindowsTest {
protected:
    static constexpr const wchar_t* edge_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    static constexpr const wchar_t* chrome_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";

    void SetUp() override {
        WindowsTest::SetUp();
        HKEY installed = nullptr;
        for (const wchar_t* key : {edge_key, chrome_key}) {
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &installed) == ERROR_SUCCESS) {
                RegCloseKey(installed);
                GTEST_SKIP() << "a browser is installed for the whole machine here";
            }
        }
    }
    void TearDown() override {
        for (const wchar_t* key : {edge_key, chrome_key}) RegDeleteKeyW(HKEY_CURRENT_USER, key);
    }
    void enter(const wchar_t* key, const std::string& path) {
        const std::wstring value = utf8_to_wide(path).value_or(L"");
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
};

TEST_F(WindowsBrowserTest, EdgesAppPathsEntryWinsOverChromesAndAMissingFileIsPassedOver) {
    const std::string edge = folder_ + "\\Microsoft Edge \xc3\x84\\msedge.exe";
    const std::string chrome = folder_ + "\\chrome.exe";
    ASSERT_TRUE(folder_create_path(folder_ + "\\Microsoft Edge \xc3\x84"));
    ASSERT_TRUE(file_write_all(chrome, "MZ", 2));
    enter(chrome_key, chrome);
    enter(edge_key, edge);  // not there yet
    EXPECT_EQ(platform_find_browser().value_or(""), chrome);
    ASSERT_TRUE(file_write_all(edge, "MZ", 2));
    EXPECT_EQ(platform_find_browser().value_or(""), edge);
    enter(edge_key, "\"" + edge + "\"");  // a quoted value names no file
    EXPECT_EQ(platform_find_browser().value_or(""), chrome);
}

// The folder chooser (SHBrowseForFolderW) opens on the folder it is given, and OK gives back the
// folder chosen. A thread plays the user. Under Wine the dialog needs an X server: DISPLAY, which
// scripts/test-windows.sh gives the unit tests through Xvfb when it is installed. The folder lies
// directly on C:, since Wine's chooser cannot select one beneath the user's profile folder.
TEST_F(WindowsTest, TheFolderChooserOpensOnTheGivenFolderAndOkGivesItBack) {
    if (platform_env("DISPLAY").empty()) GTEST_SKIP() << "under Wine: a dialog needs an X server (DISPLAY)";
    const std::string start = "C:\\Sch\xc3\xa4tze-" + std::to_string(platform_process_number());
    ASSERT_TRUE(folder_create_path(start));
    std::atomic<bool> seen{false};
    std::thread user([&seen] {
        for (int look = 0; look < 300; look++) {
            if (HWND dialog = FindWindowW(L"#32770", nullptr)) {
                seen = true;
                Sleep(500);  // the dialog selects the start folder as it opens
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(100);
        }
    });
    const std::optional<std::string> chosen = folder_choose_dialog("Ordner f\xc3\xbcr die zweite Sicherung", start);
    user.join();
    RemoveDirectoryW(utf8_to_wide(start).value_or(L"").c_str());
    // Seen in some runs on a fresh prefix: Wine could not make the dialog on the X server given.
    if (!seen) GTEST_SKIP() << "under Wine the dialog could not be made on this X server";
    EXPECT_EQ(chosen.value_or("(none)"), start);
}

TEST(WindowsDrives, TheDriveListHasTheSystemDriveAsAFixedReachableOne) {
    strbuf out{};
    drive_list_json(out);
    const std::string json = strbuf_detach(out);
    EXPECT_EQ(json.front(), '[');
    EXPECT_NE(json.find("{\"laufwerk\":\"C:\",\"name\":"), std::string::npos) << json;
    EXPECT_NE(json.find("\"art\":\"fest\",\"erreichbar\":true"), std::string::npos) << json;
}

}  // namespace
#endif
