// The checks that run before every handler. A request without Origin and Sec-Fetch-Site
// (a local tool) passes them; a browser always names both for a foreign page.
#include "web/request_guard.h"

#include <string>

#include "base/lang.h"
#include "base/text.h"

namespace {

bool host_is_ours(const http_request& request, int port) {
    std::vector<std::string> hosts = http_header_values(request, "Host");
    if (hosts.size() != 1) return false;
    std::string suffix = ":" + std::to_string(port);
    return text_equals_ignoring_case(hosts[0], "127.0.0.1" + suffix) ||
           text_equals_ignoring_case(hosts[0], "localhost" + suffix);
}

bool origin_is_ours(const std::string& origin, int port) {
    std::string suffix = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

// rfind at position 0 is a prefix test: "/api/x" matches, "/apix" does not.
bool path_needs_same_site(const std::string& path) {
    return path.rfind("/api/", 0) == 0 || path.rfind("/cover/", 0) == 0;
}

}  // namespace

bool request_guard_allows(const http_request& request, int port) {
    if (!host_is_ours(request, port)) return false;
    std::vector<std::string> fetch_sites = http_header_values(request, "Sec-Fetch-Site");
    std::vector<std::string> origins = http_header_values(request, "Origin");
    // A repeated Sec-Fetch-Site or Origin is refused outright rather than judged by one of its
    // copies.
    if (fetch_sites.size() > 1 || origins.size() > 1) return false;
    // Only cross-site and same-site are refused here. Same-origin, none and any other value pass
    // on these paths.
    if (!fetch_sites.empty() && path_needs_same_site(request.path)) {
        const std::string& site = fetch_sites[0];
        if (text_equals_ignoring_case(site, "cross-site") || text_equals_ignoring_case(site, "same-site")) return false;
    }
    // POST is stricter: a stated fetch site must be same-origin (even "none" is refused), and a
    // stated Origin must be ours.
    if (request.method == "POST") {
        if (!fetch_sites.empty() && !text_equals_ignoring_case(fetch_sites[0], "same-origin")) return false;
        if (!origins.empty() && !origin_is_ours(origins[0], port)) return false;
    }
    return true;
}

void request_guard_reply_refused(http_reply& reply) {
    reply_error(reply, 403, lang_pick("Zugriff verweigert.", "Access denied."));
}
