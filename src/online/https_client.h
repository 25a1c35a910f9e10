// The one way out of the program: a single HTTPS GET to a host and path, answered with the
// status, the content type and the whole body, or with a German error text.
#pragma once
#include <optional>
#include <string>

// The public Discogs API and web site.
constexpr const char* discogs_api_host = "api.discogs.com";
constexpr const char* discogs_web_host = "www.discogs.com";

struct https_response {
    int status = 0;                           // 0 when no answer was received
    std::optional<std::string> content_type;  // at most 255 bytes; none without the header
    std::optional<std::string> body;          // none when no answer came
    std::string error;                        // empty when an answer was received
};

// Blocks for up to the time-outs; never call it while holding the application lock.
https_response https_get(const std::string& host, const std::string& path,
                         const std::optional<std::string>& referrer = std::nullopt);
