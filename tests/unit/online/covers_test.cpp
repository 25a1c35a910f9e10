// Unit tests for cover file names, extensions, writing and removal, in a temporary cover folder.
// Name collisions, unsafe names and covers shared by several records are what can lose a user's image.
#include "online/covers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "collection/record.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

// Each test gets its own folder from mkdtemp, settings reset to defaults under it, and an empty
// collection. Cover files and records from one test therefore never affect another. TearDown
// empties the collection again and deletes the whole tree, ignoring any error.
class CoverFolderTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-covers-XXXXXX";
        // mkdtemp replaces the X's in pattern in place, so root is read from pattern after the
        // call. The ASSERT ends the test when no folder could be made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // in_covers and put_cover read settings().cover_ordner, so they rely on this reset having
        // placed the cover folder under root.
        settings_defaults(root);
        collection_clear();
    }
    void TearDown() override {
        collection_clear();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static std::string in_covers(const std::string& name) { return settings().cover_ordner + "/" + name; }
    // The cover folder is created on demand, so tests can put files before anything else has made
    // it. The default contents only matter where a test reads a file back.
    static void put_cover(const std::string& name, std::string_view bytes = "img") {
        ASSERT_TRUE(folder_create_path(settings().cover_ordner));
        ASSERT_TRUE(file_write_all(in_covers(name), bytes.data(), bytes.size()));
    }
    // Each record carries only an id and a cover file name, the two fields cover_remove is shown
    // to weigh.
    static void add_record(const std::string& id, const std::string& cover) {
        record& rec = record_new();
        rec.fields[field_id] = id;
        rec.fields[field_cover_datei] = cover;
    }

    std::string root;
};

// --- names ---

TEST_F(CoverFolderTest, TakenNamesGetTheNextNumber) {
    // SetUp does not create the cover folder; the next two checks show that cover_file_name does.
    EXPECT_FALSE(folder_exists(settings().cover_ordner));
    EXPECT_EQ(cover_file_name("ABBA", "Gold", "42", ".jpg"), "42_abba-gold.jpg");
    EXPECT_TRUE(folder_exists(settings().cover_ordner)) << "naming creates the cover folder";

    // Each taken name moves the next call one number up, inserted before the extension. The base
    // name counts as 1, so the first clash gives -2.
    put_cover("42_abba-gold.jpg");
    EXPECT_EQ(cover_file_name("ABBA", "Gold", "42", ".jpg"), "42_abba-gold-2.jpg");
    put_cover("42_abba-gold-2.jpg");
    EXPECT_EQ(cover_file_name("ABBA", "Gold", "42", ".jpg"), "42_abba-gold-3.jpg");
    EXPECT_EQ(cover_file_name("ABBA", "Gold", "42", ".png"), "42_abba-gold.png") << "another extension is free";
}

TEST_F(CoverFolderTest, AFolderOfThatNameDoesNotTakeIt) {
    // A directory with exactly the wanted name leaves that name free: only files count as taken.
    ASSERT_TRUE(folder_create_path(in_covers("42_abba-gold.jpg")));
    EXPECT_EQ(cover_file_name("ABBA", "Gold", "42", ".jpg"), "42_abba-gold.jpg");
}

// The slug is lower-cased, with runs of other characters turned into single hyphens and "Ä"
// written as "a". It is prefixed by the id, or by "neu" when the id is blank, whitespace or could
// leave the folder. "cover" stands in when nothing of the title remains. The long artist is cut to
// its first 40 characters, "a-very-long-artist-name-that-goes-on-and".
TEST_F(CoverFolderTest, NamesFromArtistAlbumAndId) {
    struct Case {
        const char* artist;
        const char* album;
        const char* id;
        const char* expected;
    };
    const Case cases[] = {
        {"ABBA", "Gold", "", "neu_abba-gold.jpg"},
        {"ABBA", "Gold", "   ", "neu_abba-gold.jpg"},
        {"", "", "42", "42_cover.jpg"},
        {"", "Gold", "42", "42_gold.jpg"},
        {"ABBA", "", "42", "42_abba.jpg"},
        // The slug's fallback and a real title of that name both count as no title.
        {"!!!", "Gold", "42", "42_gold.jpg"},
        {"Platte", "Gold", "42", "42_gold.jpg"},
        {"PLATTE", "platte", "42", "42_cover.jpg"},
        {"Die Ärzte", "Jazz ist anders", "7", "7_die-arzte-jazz-ist-anders.jpg"},
        {"A very long artist name that goes on and on", "B", "1",
         "1_a-very-long-artist-name-that-goes-on-and-b.jpg"},
        // Ids that could lead out of the cover folder are treated as no id at all.
        {"ABBA", "Gold", "../42", "neu_abba-gold.jpg"},
        {"ABBA", "Gold", "..", "neu_abba-gold.jpg"},
        {"ABBA", "Gold", "4/2", "neu_abba-gold.jpg"},
        {"ABBA", "Gold", "4\\2", "neu_abba-gold.jpg"},
        {"ABBA", "Gold", "4.2", "4.2_abba-gold.jpg"},
    };
    // The streamed artist, album and id name the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(cover_file_name(c.artist, c.album, c.id, ".jpg"), c.expected)
            << c.artist << " / " << c.album << " / " << c.id;
    }
}

// The base name and -2 through -198 fill 198 names, so -199 is the last one offered.
TEST_F(CoverFolderTest, TheLastNumberIs199ThenThereIsNoName) {
    put_cover("42_cover.jpg", "first");
    for (int n = 2; n <= 198; ++n) put_cover("42_cover-" + std::to_string(n) + ".jpg");
    EXPECT_EQ(cover_file_name("", "", "42", ".jpg"), "42_cover-199.jpg");

    put_cover("42_cover-199.jpg");
    // With -199 taken there is no name at all. Nothing is created at -200, and the first file
    // keeps its contents rather than being overwritten.
    EXPECT_EQ(cover_file_name("", "", "42", ".jpg"), std::nullopt);
    EXPECT_FALSE(file_exists(in_covers("42_cover-200.jpg")));
    EXPECT_EQ(file_read_all(in_covers("42_cover.jpg")), "first");
}

// --- extensions ---

TEST(CoverExtension, ContentTypeWinsOverTheName) {
    // Each case pairs a content type with a file name that points to another format, so the result
    // shows which one was used.
    struct Case {
        std::optional<std::string> content_type;
        std::optional<std::string> file_name;
        const char* expected;
    };
    const Case cases[] = {
        {"image/png", "https://i.discogs.com/x.jpg", ".png"},
        {"image/gif", "x.png", ".gif"},
        {"image/webp", "x.png", ".webp"},
        {"image/bmp", "x.png", ".bmp"},
        {"image/jpeg", "x.png", ".jpg"},
        {"image/jpg", "x.gif", ".jpg"},
        // The first hit counts, in the order png, gif, webp, bmp, jpeg.
        {"image/gif; alt=png", std::nullopt, ".png"},
        // Substrings are matched as written: an upper-case type names nothing.
        {"IMAGE/PNG", "x.gif", ".gif"},
        // A type that names none of the kept formats falls back to the name.
        {"image/avif", "https://img.example.test/a/b.webp", ".webp"},
        {"image/avif", "https://img.example.test/a/b.jpg?size=600", ".jpg"},
        {"image/avif", std::nullopt, ".jpg"},
        {"", "x.gif", ".gif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cover_extension(c.content_type, c.file_name), c.expected)
            << c.content_type.value_or("(none)") << " / " << c.file_name.value_or("(none)");
    }
}

// The name is read case-insensitively from its last dot. Text of four or five bytes from that dot
// is an extension, and it is matched by its start. ".jpeg" maps to ".jpg", and every other ending
// falls back to ".jpg".
TEST(CoverExtension, FromTheNameAlone) {
    struct Case {
        std::optional<std::string> file_name;
        const char* expected;
    };
    const Case cases[] = {
        {"SCAN.PNG", ".png"},
        {"scan.Gif", ".gif"},
        {"scan.WebP", ".webp"},
        {"scan.jpeg", ".jpg"},
        {"scan.bmp", ".jpg"},  // only a content type can give .bmp
        {"scan", ".jpg"},
        {"", ".jpg"},
        {std::nullopt, ".jpg"},
        {"scan.png?x", ".jpg"},  // six bytes from the dot on are no extension
        {"scan.pngx", ".png"},   // five bytes are, and only their start is compared
        {"scan.pn", ".jpg"},
        {"www.example.test/scan", ".jpg"},
        {"archiv.png.tif", ".jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cover_extension(std::nullopt, c.file_name), c.expected) << c.file_name.value_or("(none)");
    }
}

// --- image addresses ---

// What a browser sends for an address: the cases a user pastes from a page or a file manager.
TEST(CoverAddress, IsEscapedAsABrowserWould) {
    // The host is lower-cased. Spaces, quotes, angle brackets, backticks, braces, carets,
    // non-ASCII bytes and control bytes in the path become upper-case %XX, while existing escapes
    // stay. The query escapes spaces, apostrophes, quotes, angle brackets and non-ASCII bytes but
    // keeps backticks, braces and carets. The fragment is dropped. Backslashes become slashes only
    // before the query. Tabs and line breaks are removed, trailing blanks are trimmed, and a
    // missing path becomes "/".
    struct Case {
        const char* url;
        const char* host;
        const char* target;
    };
    const Case cases[] = {
        {"https://img.example.test/my cover.jpg", "img.example.test", "/my%20cover.jpg"},
        {"HTTPS://IMG.Example.TEST/X.jpg", "img.example.test", "/X.jpg"},
        {"http://img.example.test", "img.example.test", "/"},
        {"https://img.example.test?size=600", "img.example.test", "/?size=600"},
        {"https://img.example.test/a\"<>`{}^.jpg", "img.example.test", "/a%22%3C%3E%60%7B%7D%5E.jpg"},
        {"https://img.example.test/a|b[1]~!$&'()*+,;=:@.jpg", "img.example.test", "/a|b[1]~!$&'()*+,;=:@.jpg"},
        {"https://img.example.test/\xc3\xa4rzte.jpg", "img.example.test", "/%C3%A4rzte.jpg"},
        {"https://img.example.test/a%20b.jpg", "img.example.test", "/a%20b.jpg"},  // already escaped stays
        {"https://img.example.test/x.jpg?s=6 0&t='a'&u=<\"\xc3\xa4\">`{^}", "img.example.test",
         "/x.jpg?s=6%200&t=%27a%27&u=%3C%22%C3%A4%22%3E`{^}"},
        {"https://img.example.test/x.jpg#top", "img.example.test", "/x.jpg"},
        {"https://img.example.test/x y.jpg?q#frag ment", "img.example.test", "/x%20y.jpg?q"},
        {"https://img.example.test\\dir\\x.jpg?a\\b", "img.example.test", "/dir/x.jpg?a\\b"},
        {"https://img.example.test/a\tb\nc\r.jpg  \n", "img.example.test", "/abc.jpg"},
        {"https://img.example.test/a\x01\x7f.jpg", "img.example.test", "/a%01%7F.jpg"},
    };
    for (const Case& c : cases) {
        const std::optional<cover_address> address = cover_parse_address(c.url);
        // ASSERT stops here, because the next lines dereference the optional.
        ASSERT_TRUE(address.has_value()) << c.url;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->target, c.target) << c.url;
    }
}

TEST(CoverAddress, OnlyHttpAndHttpsWithAPlainHostAreTaken) {
    // Each address is refused: empty, another scheme, a single slash, no scheme, a leading blank,
    // an empty host, or a host with a space. So are a user part, a port, an IPv6 literal, a
    // percent escape in the host and a bar in the host.
    for (const char* url : {"", "ftp://host/x.jpg", "https:/host/x.jpg", "//host/x.jpg", " https://host/x.jpg",
                            "https://", "https:///x.jpg", "https://?x", "https://#x", "https://my host/x.jpg",
                            "https://user@host/x.jpg", "https://host:8443/x.jpg", "https://[::1]/x.jpg",
                            "https://ho%73t/x.jpg", "https://host|x/y.jpg"}) {
        EXPECT_FALSE(cover_parse_address(url).has_value()) << url;
    }
}

// --- writing ---

TEST_F(CoverFolderTest, SaveWritesEveryByteAndReplacesAFileOfThatName) {
    // The old file is longer than the new bytes, so a leftover tail would show if the file were
    // not fully replaced.
    put_cover("1_a.png", "an older and longer picture");
    // The length argument keeps the two trailing NUL bytes, which a C-string constructor would
    // drop.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0", 10);
    ASSERT_TRUE(cover_save("1_a.png", bytes));
    EXPECT_EQ(file_read_all(in_covers("1_a.png")), bytes);
}

TEST_F(CoverFolderTest, SaveFailsWhenTheFolderIsMissing) {
    // Unlike cover_file_name, cover_save does not create the missing cover folder.
    EXPECT_FALSE(cover_save("1_a.png", "x"));
}

// --- removal ---

TEST_F(CoverFolderTest, RemoveRefusesBlankAndUnsafeNames) {
    // A file outside the cover folder that an unsafe name would reach.
    ASSERT_TRUE(file_write_all(root + "/x.jpg", "keep", 4));
    put_cover("a");
    ASSERT_TRUE(folder_create_path(in_covers("sub")));
    put_cover("sub/b.jpg");
    // Every name is refused, including "sub/b.jpg", which does lie inside the cover folder. The
    // two files checked below survive.
    for (const char* name : {"", "   ", "..", "../x.jpg", "sub/b.jpg", "sub\\b.jpg", "a.."}) {
        EXPECT_FALSE(cover_remove(name, "")) << name;
    }
    EXPECT_TRUE(file_exists(root + "/x.jpg"));
    EXPECT_TRUE(file_exists(in_covers("sub/b.jpg")));
}

TEST_F(CoverFolderTest, RemoveKeepsAFileAnotherRecordNames) {
    put_cover("7_a.jpg");
    add_record("7", "7_a.jpg");
    add_record("8", "7_a.jpg");
    // Record 8 still names the file, so removal on behalf of record 7 is refused and the file
    // stays.
    EXPECT_FALSE(cover_remove("7_a.jpg", "7"));
    EXPECT_TRUE(file_exists(in_covers("7_a.jpg")));

    // Dropping the last record, id 8, leaves only record 7, which names the file itself.
    collection().records.pop_back();
    EXPECT_TRUE(cover_remove("7_a.jpg", "7")) << "the record's own use does not count";
    EXPECT_FALSE(file_exists(in_covers("7_a.jpg")));
    // The file is already gone, so there is nothing to delete and the call returns false.
    EXPECT_FALSE(cover_remove("7_a.jpg", "7")) << "a missing file was not deleted";
}

TEST_F(CoverFolderTest, RemoveWithABlankIdExceptsNobody) {
    put_cover("7_a.jpg");
    add_record("", "7_a.jpg");
    add_record("  ", "7_a.jpg");
    for (const char* id : {"", "  "}) {
        // A blank or whitespace id matches no record, not even the records with those same ids, so
        // both still keep the file.
        EXPECT_FALSE(cover_remove("7_a.jpg", id)) << "id '" << id << "'";
    }
    EXPECT_TRUE(file_exists(in_covers("7_a.jpg")));
}

TEST_F(CoverFolderTest, RemoveComparesIdsAndNamesExactly) {
    put_cover("7_a.jpg");
    add_record("07", "7_a.jpg");
    // Ids are compared as text, so "07" is another record that still keeps the file.
    EXPECT_FALSE(cover_remove("7_a.jpg", "7")) << "record 07 is not record 7";

    // Clearing drops record 07, so only records with look-alike cover names remain.
    collection_clear();
    add_record("8", "7_A.jpg");
    add_record("9", " 7_a.jpg");
    // A name differing in letter case or by a leading blank is not a match, so no record keeps the
    // file and it is removed.
    EXPECT_TRUE(cover_remove("7_a.jpg", "")) << "names that only look alike do not keep the file";
}

}  // namespace
