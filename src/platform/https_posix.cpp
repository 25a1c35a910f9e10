// HTTPS GET on libcurl: one easy handle per call and nothing shared between calls except
// libcurl's one-time set-up. Two test switches can aim every connection at a local server.
#include "online/https_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/strbuf.h"
#include "online/https_common.h"
#include "platform/system.h"

namespace {

// Covers first: the cover download takes whatever image the host prefers to send.
constexpr const char* accepted_media_types[] = {"image/avif", "image/webp", "image/*", "application/json", "*/*"};
// Identity keeps the body exactly as sent, so the size limit counts the bytes the caller gets.
constexpr const char* fixed_headers[] = {"Accept-Language: de,en;q=0.8", "Accept-Encoding: identity"};

struct easy_cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using easy_handle = std::unique_ptr<CURL, easy_cleanup>;

struct slist_cleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using header_list = std::unique_ptr<curl_slist, slist_cleanup>;

// What the callbacks learn while one transfer runs.
struct transfer_state {
    strbuf body;
    bool cut_at_limit = false;
    long block_status = 0;       // status line of the header block being read
    long final_header_blocks = 0;  // complete header blocks of non-1xx answers
    bool socket_opened = false;    // a connection was tried
    std::vector<std::pair<std::string, std::string>> headers;  // of the header block being read
};

void curl_setup_once() {
    static std::once_flag done;
    std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A line that cannot be added is left out; the request still goes without it.
void header_list_add(header_list& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return;
    list.release();
    list.reset(head);
}

std::string accept_header() {
    std::string line = "Accept: ";
    for (const char* type : accepted_media_types) {
        if (line.size() > 8) line += ", ";
        line += type;
    }
    return line;
}

header_list request_headers(const std::vector<std::string>& extra_headers) {
    header_list list;
    header_list_add(list, accept_header());
    for (const char* line : fixed_headers) header_list_add(list, line);
    for (const std::string& line : extra_headers) header_list_add(list, line);
    return list;
}

size_t on_body_bytes(char* bytes, size_t size, size_t count, void* user) {
    transfer_state& state = *static_cast<transfer_state*>(user);
    const size_t n = size * count;
    strbuf_append_bytes(state.body, bytes, n);
    if (state.body.length <= https_body_limit) return n;
    // The short count ends the transfer; the chunk that crossed the limit is kept.
    state.cut_at_limit = true;
    return 0;
}

// Called for every socket made to connect with, so a failure can tell whether one was tried.
int on_socket_made(void* user, curl_socket_t, curlsocktype) {
    static_cast<transfer_state*>(user)->socket_opened = true;
    return CURL_SOCKOPT_OK;
}

std::string_view trimmed_view(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

void keep_header_field(transfer_state& state, std::string_view line) {
    if (state.headers.size() >= https_header_limit || line.size() > https_header_line_limit) return;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    state.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed_view(line.substr(colon + 1))));
}

size_t on_header_line(char* bytes, size_t size, size_t count, void* user) {
    transfer_state& state = *static_cast<transfer_state*>(user);
    const std::string_view line(bytes, size * count);
    if (line.starts_with("HTTP/")) {
        const size_t space = line.find(' ');
        state.block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        // A redirect's or an interim answer's fields are not the final answer's.
        state.headers.clear();
    } else if ((line == "\r\n" || line == "\n") && state.block_status >= 200) {
        ++state.final_header_blocks;
    } else {
        keep_header_field(state, line);
    }
    return size * count;
}

// "::127.0.0.1:<port>" when the switch holds a usable port.
std::optional<std::string> test_connect_target() {
    const std::optional<int> port = https_test_connect_port();
    if (!port) return std::nullopt;
    return "::127.0.0.1:" + std::to_string(*port);
}

// The URL must name exactly the given host with no port or user part, so a host text like
// "example.org:8080" or "user@example.org" cannot lead anywhere but port 443 of a host.
bool url_names_only_host(const std::string& url, const std::string& host) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool fits = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* parsed_host = nullptr;
        char* port = nullptr;
        char* user = nullptr;
        fits = curl_url_get(parsed, CURLUPART_HOST, &parsed_host, 0) == CURLUE_OK && parsed_host && host == parsed_host &&
               curl_url_get(parsed, CURLUPART_PORT, &port, 0) == CURLUE_NO_PORT &&
               curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_NO_USER;
        curl_free(parsed_host);
        curl_free(port);
        curl_free(user);
    }
    curl_url_cleanup(parsed);
    return fits;
}

// A failure before any connection was tried must not read as a failed connection.
std::string network_error_text(CURLcode code, const std::string& host, bool tried = true) {
    if (code == CURLE_OPERATION_TIMEDOUT) return https_host_message("%s antwortet nicht (Zeitüberschreitung).", host);
    if (code == CURLE_COULDNT_RESOLVE_HOST) return https_host_message("%s ist nicht erreichbar (keine Internetverbindung?).", host);
    if (!tried) return https_request_not_made_text;
    return https_host_message("Verbindung zu %s fehlgeschlagen (Code %lu).", host, static_cast<unsigned long>(code));
}

void set_request_options(CURL* handle, const std::string& url, const std::string& host,
                         const std::optional<std::string>& referrer, curl_slist* headers) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Connection threads must not get libcurl's time-out signals.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(https_connect_timeout_ms));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(https_stall_limit_ms / 1000));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, https_user_agent(host));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (referrer) curl_easy_setopt(handle, CURLOPT_REFERER, referrer->c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(https_max_redirects));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Both switches are read on every call so a test can aim one program run at its server.
// The CA file replaces the system's list, which only the tests' own certificate needs.
void apply_test_switches(CURL* handle, header_list& connect_to) {
    if (const std::optional<std::string> target = test_connect_target()) {
        header_list_add(connect_to, *target);
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
    }
    const std::string ca_file = platform_env(https_test_ca_file_variable);
    if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
}

void set_receivers(CURL* handle, transfer_state& state) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, on_socket_made);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &state);
}

// The headers of the last answer arrived: every followed redirect used up one header block.
// A redirect past the limit is a failure, even though its own headers did arrive.
bool final_answer_arrived(CURL* handle, CURLcode result, const transfer_state& state) {
    if (result == CURLE_TOO_MANY_REDIRECTS) return false;
    long redirects = 0;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    return state.final_header_blocks > redirects;
}

void take_answer(CURL* handle, transfer_state& state, https_response& response) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
        response.content_type = std::string(content_type).substr(0, https_content_type_max_bytes);
    }
    response.body = strbuf_detach(state.body);
    response.headers = std::move(state.headers);
}

}  // namespace

https_response https_get_with_headers(const std::string& host, const std::string& path,
                                      const std::optional<std::string>& referrer,
                                      const std::vector<std::string>& extra_headers) {
    curl_setup_once();
    https_response response;
    easy_handle handle(curl_easy_init());
    if (!handle) {
        response.error = "Netzwerk konnte nicht geöffnet werden.";
        return response;
    }
    const std::string url = "https://" + host + path;
    if (!url_names_only_host(url, host)) {
        response.error = https_request_not_made_text;
        return response;
    }
    if (https_test_name_never_resolves(host)) {
        response.error = network_error_text(CURLE_COULDNT_RESOLVE_HOST, host);
        return response;
    }
    header_list headers = request_headers(extra_headers);
    header_list connect_to;
    transfer_state state;
    set_request_options(handle.get(), url, host, referrer, headers.get());
    apply_test_switches(handle.get(), connect_to);
    set_receivers(handle.get(), state);

    const CURLcode result = curl_easy_perform(handle.get());
    const bool answered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && state.cut_at_limit) ||
                          final_answer_arrived(handle.get(), result, state);
    if (answered) {
        // A body cut short after the headers is still the answer, with what did arrive.
        take_answer(handle.get(), state, response);
        response.body_cut = result != CURLE_OK;
    } else {
        response.error = network_error_text(result, host, state.socket_opened);
    }
    if (response.status == 0 && response.error.empty()) {
        // No status line means no answer, whatever libcurl made of it.
        response.content_type.reset();
        response.body.reset();
        response.error = network_error_text(result, host, state.socket_opened);
    }
    return response;
}
