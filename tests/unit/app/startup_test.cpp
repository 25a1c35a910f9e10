// Unit tests for where a start puts the data when the program folder cannot be written:
// the folder must be absolute, or the paths kept in the settings would drift from start to start.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "settings/settings.h"
#include "test_support.h"

namespace {

// Runs a test in another working folder and goes back to the old one afterwards.
class scoped_working_folder {
public:
    explicit scoped_working_folder(const std::string& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~scoped_working_folder() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }

private:
    std::filesystem::path old_;
};

TEST(StartupFallbackRoot, IsKorvantaBeneathTheDocumentsFolder) {
    EXPECT_EQ(startup_fallback_root("/home/ines/Dokumente"), "/home/ines/Dokumente/Korvanta");
}

// Three starts from the same working folder, each saving and loading its settings, as a start does.
TEST(StartupFallbackRoot, WithoutADocumentsFolderIsAbsoluteSoThePathsStayTheSameAtEveryStart) {
    char pattern[] = "/tmp/korvanta-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::filesystem::canonical(pattern).string();
    {
        scoped_working_folder inside(folder);
        const std::string root = startup_fallback_root("");
        EXPECT_EQ(root, folder + "/Korvanta");
        for (int start = 0; start < 3; ++start) {
            settings_defaults(startup_fallback_root(""));
            settings_load();
            ASSERT_TRUE(settings_save());
            EXPECT_EQ(settings().db_pfad, root + "/Data/korvanta.db") << "start " << start;
            EXPECT_EQ(settings().cover_ordner, root + "/Photos") << "start " << start;
            EXPECT_EQ(settings().backup_ordner, root + "/Backups") << "start " << start;
        }
        EXPECT_FALSE(std::filesystem::exists(root + "/Korvanta"));
    }
    {
        scoped_working_folder at_top("/");
        EXPECT_EQ(startup_fallback_root(""), "/Korvanta");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// An installed program must not put Data/ beside itself, even as root; a copy in a folder of
// the user's own (a name that only begins like a system folder) keeps its data beside it.
TEST(StartupSystemFolder, OnlyUsrAndTheOldBinFoldersCount) {
    const struct {
        const char* folder;
        bool system;
    } cases[] = {
        {"/usr/bin", true},        {"/usr/local/bin", true}, {"/usr", true},
        {"/bin", true},            {"/sbin", true},          {"/usr/lib/korvanta", true},
        {"/usrdata/korvanta", false}, {"/binaries", false},  {"/home/ines/Korvanta", false},
        {"/home/ines/usr/bin", false}, {"/opt/korvanta", false}, {"/", false},
        {".", false},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_is_system_folder(c.folder), c.system) << c.folder;
}

}  // namespace
