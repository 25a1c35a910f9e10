// Unit tests for the parts of the HTTPS client that need no server: the user agent by host,
// host texts that would reach another port or user, and failures that never leave the machine.
// Names under .invalid go through the test connect switch, which never asks the resolver.
#include "online/https_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

constexpr const char* browser_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36 Korvanta/1.0";

// The switches would send every request to a test server instead of failing here.
void without_test_switches() {
    unsetenv("KORVANTA_TEST_CONNECT_PORT");
    unsetenv("KORVANTA_TEST_CA_FILE");
}

bool is_utf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

TEST(HttpsUserAgent, TheApiHostGetsTheProductAgentEveryOtherHostABrowsersOne) {
    struct Case {
        const char* host;
        const char* agent;
    };
    const Case cases[] = {
        {"api.discogs.com", "Korvanta/1.0 +https://korvanta.de"},
        {"www.discogs.com", browser_agent},
        {"i.discogs.com", browser_agent},
        {"img.example.test", browser_agent},
        {"discogs.com", browser_agent},
    };
    for (const Case& c : cases) EXPECT_STREQ(https_user_agent(c.host), c.agent) << c.host;
}

TEST(HttpsGet, AHostTextWithAPortUserOrPathIsRefusedWithoutClaimingAConnection) {
    without_test_switches();
    for (const std::string host : {"example.org:8443", "user@example.org", "example.org/elsewhere", "example.org?x=1"}) {
        const https_response response = https_get(host, "/");
        EXPECT_EQ(response.status, 0) << host;
        EXPECT_EQ(response.error, "Anfrage konnte nicht erstellt werden.") << host;
        EXPECT_FALSE(response.body.has_value()) << host;
        EXPECT_FALSE(response.content_type.has_value()) << host;
    }
}

TEST(HttpsGet, AHostThatDoesNotResolveGivesStatusZeroAndTheUnreachableText) {
    without_test_switches();
    // Port 1 is never reached: the name is settled before any connection.
    scoped_env connect_port("KORVANTA_TEST_CONNECT_PORT", "1");
    for (const std::string host : {"nohost.invalid", "IMG.Example.INVALID"}) {
        const https_response response = https_get(host, "/cover.jpg");
        EXPECT_EQ(response.status, 0) << host;
        EXPECT_EQ(response.error, host + " ist nicht erreichbar (keine Internetverbindung?).");
        EXPECT_FALSE(response.body.has_value()) << host;
        EXPECT_FALSE(response.content_type.has_value()) << host;
        EXPECT_FALSE(response.body_cut) << host;
    }
}

TEST(HttpsGet, TheTestsSeeNoProxyOfTheMachine) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"}) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
}

// A host of two-byte letters puts the 255-byte cut inside a letter.
TEST(HttpsGet, AnErrorTextIsCutTo255BytesWithoutSplittingACharacter) {
    without_test_switches();
    scoped_env connect_port("KORVANTA_TEST_CONNECT_PORT", "1");
    std::string host;
    for (int i = 0; i < 150; ++i) host += "\xc3\xa4";
    const https_response response = https_get(host + ".invalid", "/");
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.error.empty());
    EXPECT_LE(response.error.size(), 255u);
    EXPECT_GE(response.error.size(), 250u);
    EXPECT_TRUE(is_utf8(response.error)) << response.error;
}

}  // namespace
