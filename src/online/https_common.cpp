// The plain GET, the user agent choice and the error-text helpers that both halves of the HTTPS client use.
// Kept apart from either half so their wording cannot drift.
#include "online/https_common.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "online/https_client.h"
#include "platform/system.h"

namespace {

// Error texts are built in a 256-byte buffer and trimmed so a cut leaves no half character. The
// plain GET hands over to the header-taking one with no extra lines. The test switches read the
// connect port from the environment, and that port also gates the .invalid rule.
constexpr size_t error_text_buffer = 256;

}  // namespace

void https_drop_partial_utf8_tail(std::string& text) {
    size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    if (lead < 0xC0) return;
    // Walks back over continuation bytes to the lead byte and counts the bytes it announces. For a
    // text ending in 0xE2 0x82, lead 0xE2 needs 3 bytes but only 2 remain, so both are erased.
    const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (text.size() - (start - 1) < needed) text.erase(start - 1);
}

std::string https_host_message(const char* format, const std::string& host, unsigned long code) {
    char buffer[error_text_buffer];
    std::snprintf(buffer, sizeof buffer, format, host.c_str(), code);
    std::string text = buffer;
    https_drop_partial_utf8_tail(text);
    return text;
}

https_response https_get(const std::string& host, const std::string& path, const std::optional<std::string>& referrer) {
    return https_get_with_headers(host, path, referrer, {});
}

const char* https_user_agent(const std::string& host) {
    // A substring match, so any host containing api.discogs.com gets the product's agent.
    return host.find(discogs_api_host) != std::string::npos ? https_api_user_agent : https_browser_user_agent;
}

std::optional<int> https_test_connect_port() {
    const std::string value = platform_env(https_test_connect_port_variable);
    // Five digits at most keeps atol in range; "0" and "70000" still fail the next check.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const long port = std::atol(value.c_str());
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<int>(port);
}

bool https_test_name_never_resolves(const std::string& host) {
    if (!https_test_connect_port()) return false;
    constexpr std::string_view reserved = ".invalid";
    std::string lower = host;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    // Matches the bare name "invalid" and any name ending in ".invalid", in any letter case.
    return lower == reserved.substr(1) || lower.ends_with(reserved);
}
