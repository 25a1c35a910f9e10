// Unit tests for the POSIX file and folder calls, run inside a fresh temporary folder.
// Missing files, folders in place of files and binary content are the cases that matter to callers.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Each test gets its own mkdtemp folder, removed with its contents in TearDown.
class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/korvanta-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string path(const std::string& name) const { return root + "/" + name; }
    void write(const std::string& name, std::string_view bytes) const {
        ASSERT_TRUE(file_write_all(path(name), bytes.data(), bytes.size()));
    }

    std::string root;
};

TEST_F(FilesTest, MissingFileReportsFailureValues) {
    const std::string missing = path("nicht-da.csv");
    EXPECT_FALSE(file_exists(missing));
    EXPECT_FALSE(folder_exists(missing));
    // A missing file's size is 4294967295 rather than 0, which keeps it apart from an empty file,
    // whose size is 0 further below.
    EXPECT_EQ(file_size(missing), 4294967295u);
    EXPECT_EQ(file_mtime(missing), 0);
    EXPECT_FALSE(file_read_all(missing).has_value());
    EXPECT_FALSE(file_open(missing, "rb"));
    // Deleting or moving a missing file fails, and the failed move must not leave a target behind.
    EXPECT_FALSE(file_delete(missing));
    EXPECT_FALSE(file_move_replace(missing, path("ziel.csv")));
    EXPECT_FALSE(file_exists(path("ziel.csv")));
}

TEST_F(FilesTest, BinaryRoundTripKeepsEveryByte) {
    std::string bytes;
    // Every byte value 0 to 255, then NUL, CR, LF and Ctrl-Z, so newline translation or stopping
    // at NUL or Ctrl-Z would show in the size or the content read back.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    bytes += std::string("\0\r\n\x1a\0", 5);
    write("cover.png", bytes);

    EXPECT_TRUE(file_exists(path("cover.png")));
    EXPECT_EQ(file_size(path("cover.png")), bytes.size());
    const auto read = file_read_all(path("cover.png"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, bytes);
}

TEST_F(FilesTest, WriteTruncatesAndEmptyWriteLeavesEmptyFile) {
    write("platten.csv", "a much longer first version");
    // The second write must truncate: writing over the first version in place would read back as
    // "shorth longer first version".
    write("platten.csv", "short");
    EXPECT_EQ(file_read_all(path("platten.csv")), "short");

    // A null pointer with length 0 gives an existing empty file; with length 3 it fails further
    // down.
    ASSERT_TRUE(file_write_all(path("platten.csv"), nullptr, 0));
    EXPECT_TRUE(file_exists(path("platten.csv")));
    EXPECT_EQ(file_size(path("platten.csv")), 0u);
    EXPECT_EQ(file_read_all(path("platten.csv")), "");
}

TEST_F(FilesTest, WriteFailsWhereNoFileCanBe) {
    ASSERT_TRUE(folder_create_path(path("ordner")));
    // Writing fails on a folder's path and where the parent folder is missing, so file_write_all
    // makes no folders.
    EXPECT_FALSE(file_write_all(path("ordner"), "x", 1));
    EXPECT_FALSE(file_write_all(path("fehlt/datei.txt"), "x", 1));
    EXPECT_FALSE(file_write_all(path("ohne-bytes.txt"), nullptr, 3));
}

TEST_F(FilesTest, FoldersAreNotFiles) {
    ASSERT_TRUE(folder_create_path(path("ordner")));
    EXPECT_TRUE(folder_exists(path("ordner")));
    // file_exists is false for a folder, and file_delete leaves a folder in place.
    EXPECT_FALSE(file_exists(path("ordner")));
    EXPECT_FALSE(file_open(path("ordner"), "rb"));
    EXPECT_FALSE(file_read_all(path("ordner")).has_value());
    EXPECT_FALSE(file_delete(path("ordner")));
    EXPECT_TRUE(folder_exists(path("ordner")));

    write("datei.txt", "x");
    EXPECT_TRUE(file_exists(path("datei.txt")));
    EXPECT_FALSE(folder_exists(path("datei.txt")));
}

TEST_F(FilesTest, FolderCreatePathMakesEveryMissingLevel) {
    const std::string deep = path("a/b/c");
    EXPECT_TRUE(folder_create_path(deep));
    EXPECT_TRUE(folder_exists(path("a")));
    EXPECT_TRUE(folder_exists(path("a/b")));
    EXPECT_TRUE(folder_exists(deep));

    // Already there counts as success, with or without a closing slash or doubled slashes.
    EXPECT_TRUE(folder_create_path(deep));
    EXPECT_TRUE(folder_create_path(deep + "/"));
    EXPECT_TRUE(folder_create_path(path("a//b")));
    EXPECT_TRUE(folder_create_path(path("x//y/")));
    EXPECT_TRUE(folder_exists(path("x/y")));
}

TEST_F(FilesTest, FolderCreatePathFailsWhenAFileIsInTheWay) {
    write("datei", "x");
    EXPECT_FALSE(folder_create_path(path("datei")));
    // A regular file blocks both the path itself and any path beneath it; an empty path also
    // fails.
    EXPECT_FALSE(folder_create_path(path("datei/unter")));
    EXPECT_FALSE(folder_create_path(""));
}

TEST_F(FilesTest, MoveReplacesAnExistingTarget) {
    write("neu.tmp", "new content");
    write("platten.csv", "old");
    ASSERT_TRUE(file_move_replace(path("neu.tmp"), path("platten.csv")));
    EXPECT_FALSE(file_exists(path("neu.tmp")));
    EXPECT_EQ(file_read_all(path("platten.csv")), "new content");

    ASSERT_TRUE(folder_create_path(path("alt")));
    // The target's folder must already exist; the test makes alt before moving into it.
    ASSERT_TRUE(file_move_replace(path("platten.csv"), path("alt/platten.csv")));
    EXPECT_EQ(file_read_all(path("alt/platten.csv")), "new content");
}

TEST_F(FilesTest, DeleteRemovesTheFile) {
    write("weg.txt", "x");
    EXPECT_TRUE(file_delete(path("weg.txt")));
    EXPECT_FALSE(file_exists(path("weg.txt")));
    EXPECT_FALSE(file_delete(path("weg.txt")));
}

TEST_F(FilesTest, MtimeIsSecondsSinceEpoch) {
    write("alt.csv", "x");
    const time_t now = std::time(nullptr);
    // Five seconds of slack covers the time between the write and the clock reading.
    EXPECT_LE(std::llabs(file_mtime(path("alt.csv")) - static_cast<long long>(now)), 5);

    // A known past time set explicitly, so time zone or clock offsets cannot hide an error.
    utimbuf times{};
    times.actime = 1000000000;
    times.modtime = 1000000000;  // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(utime(path("alt.csv").c_str(), &times), 0);
    EXPECT_EQ(file_mtime(path("alt.csv")), 1000000000);
}

TEST_F(FilesTest, OpenedHandleReadsAndClosesByItself) {
    write("zeilen.txt", "eins\nzwei\n");
    file_stream file = file_open(path("zeilen.txt"), "rb");
    ASSERT_TRUE(file);
    char line[16];
    // file.get() hands the stream to plain stdio calls; the buffer of 16 holds the 5 bytes of
    // "eins\n" plus the NUL.
    ASSERT_NE(std::fgets(line, sizeof line, file.get()), nullptr);
    EXPECT_STREQ(line, "eins\n");
    // A null mode gives an empty handle rather than an open stream.
    EXPECT_FALSE(file_open(path("zeilen.txt"), nullptr));
}

TEST_F(FilesTest, Utf8NamesWorkAsGiven) {
    // The name carries spaces, a two-byte UTF-8 umlaut and a three-byte dash, passed through
    // unchanged.
    const std::string name = path("Die Ärzte – Planet Punk.jpg");
    ASSERT_TRUE(file_write_all(name, "jpg", 3));
    EXPECT_TRUE(file_exists(name));
    EXPECT_EQ(file_read_all(name), "jpg");
}

}  // namespace
