// What both halves of the HTTPS client share (libcurl on Linux, WinHTTP on Windows), so they
// wait as long, send the same and word their failures the same.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "base/version.h"

// Connecting covers name resolution and the TLS handshake.
constexpr int https_connect_timeout_ms = 8000;
// A total time-out would cut a slow download that still flows; a stall is what counts.
constexpr int https_stall_limit_ms = 20000;
constexpr int https_max_redirects = 10;
constexpr size_t https_content_type_max_bytes = 255;

constexpr const char* https_api_user_agent = "Korvanta/" KORVANTA_VERSION " +https://korvanta.de";
constexpr const char* https_browser_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36 Korvanta/" KORVANTA_VERSION;

// Test-only: connect to 127.0.0.1 at this port whatever the host, keeping the host name for
// SNI, the Host header and the certificate check.
constexpr const char* https_test_connect_port_variable = "KORVANTA_TEST_CONNECT_PORT";
// Test-only: a PEM file with the CA that signed the test server's certificate.
constexpr const char* https_test_ca_file_variable = "KORVANTA_TEST_CA_FILE";

// The port of the connect switch when it holds a usable one (1 to 65535 in plain digits).
[[nodiscard]] std::optional<int> https_test_connect_port();
// Test-only: while the connect switch is set, names under .invalid never resolve, as the
// reserved name says, without asking the machine's resolver (which may still answer them).
[[nodiscard]] bool https_test_name_never_resolves(const std::string& host);

constexpr const char* https_request_not_made_text = "Anfrage konnte nicht erstellt werden.";

// Cuts an incomplete multi-byte character off the end, so a cut text stays UTF-8.
void https_drop_partial_utf8_tail(std::string& text);

// An error text from a format with the host's %s and, where the format has one, the code's %lu;
// at most 255 bytes.
std::string https_host_message(const char* format, const std::string& host, unsigned long code = 0);
