// Unit tests for the per-user secret protection, each with its own config folder in a temp folder.
// What matters: only this key opens the bytes, tampering is caught, and the key file stays private.
#include "platform/protect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "test_support.h"

namespace {

constexpr size_t overhead = 12 + 16;  // nonce and tag

// Each test gets its own mkdtemp folder, with XDG_CONFIG_HOME pointed at its config subfolder so
// the key file lands at key_path.
class ProtectTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvanta-protect-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        config.emplace("XDG_CONFIG_HOME", root + "/config");
    }
    void TearDown() override {
        // config is reset first so its variable setting ends before the folder it names is
        // deleted.
        config.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string key_path() const { return root + "/config/korvanta/token.key"; }

    std::string root;
    std::optional<scoped_env> config;
};

TEST_F(ProtectTest, RoundTripsSecretsOfEveryShape) {
    const std::string secrets[] = {
        "",
        "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789abcd",
        std::string("\0\r\n\xff", 4),
        std::string(5000, 'x'),
    };
    for (const std::string& secret : secrets) {
        const std::optional<std::string> bytes = platform_protect_secret(secret);
        ASSERT_TRUE(bytes.has_value()) << secret.size();
        // Output is always 28 bytes longer than the secret: the empty secret gives 28 bytes, the
        // 5000-byte one 5028.
        EXPECT_EQ(bytes->size(), secret.size() + overhead);
        // The empty secret is found at position 0 in any string and a short one could match random
        // bytes by chance, so only longer secrets are searched for.
        if (secret.size() > 8) {
            EXPECT_EQ(bytes->find(secret), std::string::npos);
        }
        EXPECT_EQ(platform_unprotect_secret(*bytes), secret);
    }
}

TEST_F(ProtectTest, SameSecretProtectsDifferentlyEachTime) {
    const auto first = platform_protect_secret("token");
    const auto second = platform_protect_secret("token");
    ASSERT_TRUE(first && second);
    // Two protections of the same secret must differ, yet both must open.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(platform_unprotect_secret(*first), "token");
    EXPECT_EQ(platform_unprotect_secret(*second), "token");
}

TEST_F(ProtectTest, KeyFileIsPrivateAndKeptAcrossCalls) {
    ASSERT_TRUE(platform_protect_secret("token").has_value());
    struct stat key_info {};
    ASSERT_EQ(::lstat(key_path().c_str(), &key_info), 0);
    EXPECT_TRUE(S_ISREG(key_info.st_mode));
    // Mode 0600 gives only the owner read and write; the folder may grant nothing to group or
    // others, and the key holds 32 bytes.
    EXPECT_EQ(key_info.st_mode & 0777, 0600u);
    EXPECT_EQ(key_info.st_size, 32);
    struct stat folder_info {};
    ASSERT_EQ(::stat((root + "/config/korvanta").c_str(), &folder_info), 0);
    EXPECT_EQ(folder_info.st_mode & 0077, 0u);

    const auto key = file_read_all(key_path());
    ASSERT_TRUE(platform_protect_secret("again").has_value());
    // A second call reuses the key file instead of writing a new one.
    EXPECT_EQ(file_read_all(key_path()), key);
    // Nothing but the key is left behind in the folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/config/korvanta")) {
        EXPECT_EQ(entry.path().filename(), "token.key");
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(ProtectTest, WithoutUsableConfigVariableTheKeyGoesBelowHome) {
    const std::string home = root + "/home";
    ASSERT_TRUE(folder_create_path(home));
    scoped_env home_env("HOME", home);
    // An empty or relative XDG_CONFIG_HOME is passed over and the key goes to
    // HOME/.config/korvanta instead.
    for (const char* value : {"", "relativ/config"}) {
        scoped_env relative("XDG_CONFIG_HOME", value);
        const auto bytes = platform_protect_secret("token");
        ASSERT_TRUE(bytes.has_value()) << value;
        EXPECT_TRUE(file_exists(home + "/.config/korvanta/token.key")) << value;
        EXPECT_EQ(platform_unprotect_secret(*bytes), "token");
    }
    EXPECT_FALSE(file_exists(key_path()));
}

TEST_F(ProtectTest, UnprotectWithoutKeyFailsAndCreatesNone) {
    const auto bytes = platform_protect_secret("token");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(file_delete(key_path()));

    EXPECT_FALSE(platform_unprotect_secret(*bytes).has_value());
    // Unprotecting only reads the key; with it deleted, it fails and makes no new one.
    EXPECT_FALSE(file_exists(key_path()));
}

TEST_F(ProtectTest, AnotherKeyCannotOpenTheBytes) {
    const auto bytes = platform_protect_secret("token");
    ASSERT_TRUE(bytes.has_value());
    {
        // Another config folder gets its own key, which cannot open bytes sealed with the first;
        // once this scope ends the first key opens them again.
        scoped_env other("XDG_CONFIG_HOME", root + "/anderer-nutzer");
        ASSERT_TRUE(platform_protect_secret("eigenes").has_value());
        EXPECT_FALSE(platform_unprotect_secret(*bytes).has_value());
    }
    EXPECT_EQ(platform_unprotect_secret(*bytes), "token");
}

TEST_F(ProtectTest, AnyChangedOrMissingByteIsRejected) {
    const std::string secret = "geheimes-token";
    const auto bytes = platform_protect_secret(secret);
    ASSERT_TRUE(bytes.has_value());
    // With the 12-byte nonce first and the 16-byte tag last, the 14-byte secret gives 42 bytes,
    // and these positions are the edges of each part: 0 and 11, 12 and 25, 26 and 41.
    const size_t positions[] = {0, 11, 12, 12 + secret.size() - 1, 12 + secret.size(), bytes->size() - 1};
    for (size_t at : positions) {
        std::string changed = *bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(platform_unprotect_secret(changed).has_value()) << at;
    }
    EXPECT_FALSE(platform_unprotect_secret(bytes->substr(0, bytes->size() - 1)).has_value());
    EXPECT_FALSE(platform_unprotect_secret(*bytes + "x").has_value());
    EXPECT_FALSE(platform_unprotect_secret("").has_value());
    // 27 bytes are too short to hold nonce and tag; 28 are long enough but their tag does not
    // match.
    EXPECT_FALSE(platform_unprotect_secret(std::string(overhead - 1, 'a')).has_value());
    EXPECT_FALSE(platform_unprotect_secret(std::string(overhead, 'a')).has_value());
}

TEST_F(ProtectTest, DamagedKeyFileIsNeitherUsedNorReplaced) {
    const auto bytes = platform_protect_secret("token");
    ASSERT_TRUE(bytes.has_value());
    // Overwriting the key with 4 bytes makes it unusable; protect then fails rather than making a
    // new key, and the damaged file stays as written.
    ASSERT_TRUE(file_write_all(key_path(), "kurz", 4));

    EXPECT_FALSE(platform_unprotect_secret(*bytes).has_value());
    EXPECT_FALSE(platform_protect_secret("token").has_value());
    EXPECT_EQ(file_read_all(key_path()), "kurz");
}

TEST_F(ProtectTest, KeyFileThatIsALinkIsNotFollowed) {
    // Someone who could plant a link would know the key it points to.
    const std::string planted = root + "/bekannter-schluessel";
    ASSERT_TRUE(file_write_all(planted, std::string(32, 'k').data(), 32));
    ASSERT_TRUE(folder_create_path(root + "/config/korvanta"));
    // The key path is a symlink to a file of 32 known bytes.
    ASSERT_EQ(::symlink(planted.c_str(), key_path().c_str()), 0);

    EXPECT_FALSE(platform_protect_secret("token").has_value());
    // Protect fails and the planted file's content is unchanged.
    EXPECT_EQ(file_read_all(planted), std::string(32, 'k'));
}

TEST_F(ProtectTest, ProtectFailsWhereNoKeyCanBeMade) {
    ASSERT_TRUE(file_write_all(root + "/eine-datei", "x", 1));
    // The config folder would lie beneath a regular file, so no key folder can be made.
    scoped_env blocked("XDG_CONFIG_HOME", root + "/eine-datei/config");
    EXPECT_FALSE(platform_protect_secret("token").has_value());
}

}  // namespace
