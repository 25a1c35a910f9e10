// The one way out of the program: a single HTTPS GET to a host and path, answered with the
// status, the content type and the whole body, or with a German error text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The public Discogs API and web site.
constexpr const char* discogs_api_host = "api.discogs.com";
constexpr const char* discogs_web_host = "www.discogs.com";

// Reading stops once the body holds more than this (40 MiB); what arrived is still the answer.
constexpr uint64_t https_body_limit = 41943040;
// Header fields kept per answer, and the bytes of one kept field line.
constexpr size_t https_header_limit = 100;
constexpr size_t https_header_line_limit = 1024;

struct https_response {
    int status = 0;                           // 0 when no answer was received
    std::optional<std::string> content_type;  // at most 255 bytes; none without the header
    std::optional<std::string> body;          // none when no answer came
    std::string error;                        // empty when an answer was received
    // The answer came, but its body ended before its announced end or was cut at the size
    // limit: the body holds only what arrived.
    bool body_cut = false;
    // The header fields of the final answer as "name", "value" pairs, the name as sent, the
    // value trimmed; at most https_header_limit of them.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Blocks for up to the time-outs; never call it while holding the application lock.
// host is a bare host name and path the encoded target from "/" on; the request always goes
// over TLS to port 443 with the certificate checked. Status 0 always comes with an error.
https_response https_get(const std::string& host, const std::string& path,
                         const std::optional<std::string>& referrer = std::nullopt);

// The same with extra request header lines ("Name: value"), e.g. credentials that must stay
// out of the address. libcurl drops an Authorization line when a redirect leaves the host.
https_response https_get_with_headers(const std::string& host, const std::string& path,
                                      const std::optional<std::string>& referrer,
                                      const std::vector<std::string>& extra_headers);

// The user agent sent to host: the product's own for the Discogs API, a browser's elsewhere,
// since some image hosts refuse clients that do not look like one.
const char* https_user_agent(const std::string& host);
