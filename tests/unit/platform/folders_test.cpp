// Unit tests for the folder calls: listing, free space, the write probe with its creation rule,
// timed probes that share one thread per path, and renames that never replace.
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "platform/keyed_task.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own mkdtemp folder, removed with its contents in TearDown.
class FoldersTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-folders-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Names directly in the folder, one level only; files, folders and links alike.
    std::set<std::string> names_in(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
    std::string root;
};

}  // namespace

TEST_F(FoldersTest, ListingGivesFilesHiddenOnesTooButNoFolders) {
    std::ofstream(root + "/a.db") << "x";
    std::ofstream(root + "/.versteckt") << "x";
    fs::create_directory(root + "/unter");
    // A link to a folder, like the folder itself, must not be reported.
    fs::create_symlink(root + "/unter", root + "/verweis");
    std::set<std::string> seen;
    folder_list_files(root, [&](const std::string& name) { seen.insert(name); });
    EXPECT_EQ(seen, (std::set<std::string>{"a.db", ".versteckt"}));
    int calls = 0;
    folder_list_files(root + "/fehlt", [&](const std::string&) { calls++; });
    EXPECT_EQ(calls, 0);
}

TEST_F(FoldersTest, FreeSpaceIsKnownForAFolderAndMinusOneOtherwise) {
    EXPECT_GT(folder_free_space(root), 0);
    // -1 marks a missing folder or an empty path; a real folder must report more than 0 bytes.
    EXPECT_EQ(folder_free_space(root + "/fehlt"), -1);
    EXPECT_EQ(folder_free_space(""), -1);
}

TEST_F(FoldersTest, ProbeCreatesOnlyTheLastPartAndLeavesNothingBehind) {
    EXPECT_TRUE(folder_write_probe(root));
    // Probing an existing folder leaves nothing in it.
    EXPECT_TRUE(names_in(root).empty());

    // With a closing slash, only the last level neu is made, and it too is left empty.
    EXPECT_TRUE(folder_write_probe(root + "/neu/"));
    EXPECT_TRUE(fs::is_directory(root + "/neu"));
    EXPECT_TRUE(names_in(root + "/neu").empty());

    // An absent drive: its folder's parent is missing too, so nothing is made on this disk.
    EXPECT_FALSE(folder_write_probe(root + "/laufwerk/Backups"));
    EXPECT_FALSE(fs::exists(root + "/laufwerk"));

    // Empty, blank and relative paths fail, as does a path that is a regular file.
    EXPECT_FALSE(folder_write_probe(""));
    EXPECT_FALSE(folder_write_probe("   "));
    EXPECT_FALSE(folder_write_probe("relativ/ordner"));
    std::ofstream(root + "/datei") << "x";
    EXPECT_FALSE(folder_write_probe(root + "/datei"));
}

TEST_F(FoldersTest, NoFolderIsMadeWhereDrivesAreMounted) {
    for (const char* path : {"/media/korvanta-test-absent", "/mnt/korvanta-test-absent",
                             "/media/korvanta-user-absent/STICK", "/run/media/korvanta-user-absent/STICK"}) {
        // Each path lies under a place where drives are mounted; folder_create_last must refuse it
        // and leave nothing there, whether or not the parent exists.
        EXPECT_FALSE(folder_create_last(path)) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }
}

TEST_F(FoldersTest, TimedProbeAnswersWithinItsLimit) {
    EXPECT_TRUE(folder_probe_timed(root, 5000));
    // Two missing levels fail within the limit rather than being made.
    EXPECT_FALSE(folder_probe_timed(root + "/a/b", 5000));
    EXPECT_FALSE(folder_probe_timed("", 5000));
}

// hanging blocks on the shared future until release is set, so its thread stays busy for the key
// /dead.
TEST(KeyedTask, OneThreadPerKeyWhileItRuns) {
    keyed_task_runner<int> runner;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    auto hanging = [&] {
        started++;
        released.wait();
        return 7;
    };
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(runner.run("/dead", 50, hanging).has_value());
    EXPECT_FALSE(runner.run("/dead", 50, hanging).has_value());
    // The repeat calls for /dead time out without a second start, and all three together take
    // under 2 seconds, so none waits for the blocked thread.
    EXPECT_FALSE(runner.run("/dead", -5, hanging).has_value());  // a negative limit is no wait
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    // Another key is not held up by /dead and returns its value within the limit.
    EXPECT_EQ(runner.run("/other", 2000, [] { return 3; }), 3);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(runner.running(), 1);

    release.set_value();
    // The hanging one comes back; the next caller for that key joins or restarts it.
    EXPECT_EQ(runner.run("/dead", 2000, hanging), 7);
    // Polls up to 100 times 10 ms, about one second, for the finished thread to be counted out.
    for (int i = 0; i < 100 && runner.running() != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runner.running(), 0);
}

TEST_F(FoldersTest, RenameNeverReplaces) {
    std::ofstream(root + "/a") << "neu";
    std::ofstream(root + "/b") << "alt";
    // The existing target keeps its content alt, checked by reading it back.
    EXPECT_EQ(file_rename_no_replace(root + "/a", root + "/b"), rename_result::target_exists);
    std::ifstream kept(root + "/b");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "alt");
    EXPECT_EQ(file_rename_no_replace(root + "/a", root + "/c"), rename_result::done);
    // After the rename to c, a is gone and b is untouched.
    EXPECT_EQ(names_in(root), (std::set<std::string>{"b", "c"}));
}

TEST_F(FoldersTest, EntryInfoDoesNotFollowLinks) {
    std::ofstream(root + "/datei") << "12345";
    fs::create_symlink(root + "/datei", root + "/verweis");
    const auto file = entry_info_of(root + "/datei");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->regular);
    EXPECT_EQ(file->size, 5);
    // entry_info_of looks at the link itself, so it is not regular; entry_info_followed sees the
    // file behind it.
    EXPECT_FALSE(entry_info_of(root + "/verweis")->regular);
    EXPECT_TRUE(entry_info_followed(root + "/verweis")->regular);
    EXPECT_FALSE(entry_info_of(root + "/fehlt").has_value());
}
