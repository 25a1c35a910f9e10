// The Discogs endpoints: each checks its own input first, then the token, then forwards one
// request and hands Discogs' body back byte for byte, or maps the failure to a message.
#include "online/discogs_gateway.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/form.h"
#include "base/lang.h"
#include "base/strbuf.h"
#include "base/text.h"
#include "online/https_client.h"
#include "settings/settings.h"

namespace {

constexpr size_t user_name_max_bytes = 63;
constexpr size_t status_message_buffer = 128;
constexpr const char* json_content_type = "application/json; charset=utf-8";
constexpr const char* price_prefix = "/api/discogs/preis/";
constexpr const char* release_prefix = "/api/discogs/release/";

bool is_user_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Only bytes that need no encoding, so the name can go into the Discogs path as it is.
std::optional<std::string> checked_user_name(const http_request& request) {
    std::string name = form_param(request.query, "benutzer");
    text_trim(name);
    if (name.empty() || name.size() > user_name_max_bytes) return std::nullopt;
    for (char c : name) {
        if (!is_user_name_byte(c)) return std::nullopt;
    }
    return name;
}

void refuse_user_name(http_reply& reply) {
    reply_error(reply, 400, lang_pick("Kein gültiger Discogs-Benutzername.", "Not a valid Discogs user name."));
}

// An empty number passes: Discogs answers that itself, as a rule with 404.
std::optional<std::string> checked_number(const http_request& request, const char* prefix) {
    std::string number = request.path.substr(std::string(prefix).size());
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return number;
}

void refuse_number(http_reply& reply) {
    reply_error(reply, 400, lang_pick("Ungültige Discogs-Nummer.", "Invalid Discogs number."));
}

// Leading white space and a sign are allowed and reading stops at the first other byte, so
// "12abc" is 12 and "abc" is 0.
long whole_number_or(const http_request& request, const char* name, long if_blank) {
    const std::string text = form_param(request.query, name);
    if (text_is_blank(text)) return if_blank;
    return std::strtol(text.c_str(), nullptr, 10);
}

std::string copy_of_token() {
    std::lock_guard<std::mutex> hold(app_lock());
    return settings().discogs_token;
}

// A line break in the token would end the header early and start one of the token's making.
bool token_fits_header(const std::string& token) {
    for (char c : token) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

void reply_token_rejected(http_reply& reply) {
    reply_error(reply, 502,
                lang_pick("Discogs lehnt den Token ab. Bitte in den Einstellungen prüfen.",
                          "Discogs rejected the token. Please check it in the settings."));
}

void reply_from_discogs(http_reply& reply, const https_response& answer) {
    if (answer.status <= 0) {
        reply_error(reply, 502,
                    answer.error.empty() ? lang_pick("Discogs nicht erreichbar.", "Discogs cannot be reached.")
                                         : answer.error.c_str());
    } else if (answer.status == 401) {
        reply_token_rejected(reply);
    } else if (answer.status == 404) {
        reply_error(reply, 502, lang_pick("Bei Discogs nicht gefunden.", "Not found on Discogs."));
    } else if (answer.status == 429) {
        reply_error(reply, 502,
                    lang_pick("Zu viele Anfragen an Discogs. Bitte kurz warten.",
                              "Too many requests to Discogs. Please wait a moment."));
    } else if (answer.status >= 400) {
        char message[status_message_buffer];
        std::snprintf(message, sizeof message, "Discogs meldet Fehler %d.", answer.status);
        reply_error(reply, 502, message);
    } else {
        // Whatever Discogs declared, the page reads the body as JSON.
        reply_head(reply, 200, "OK", json_content_type);
        if (answer.body) strbuf_append_bytes(reply.body, answer.body->data(), answer.body->size());
    }
}

// Discogs' rate-limit fields (and a Retry-After) go on to the page, which paces all its Discogs
// requests by them. Only whole numbers pass, so nothing of Discogs' choosing reaches our header.
constexpr const char* passed_header_names[] = {"X-Discogs-Ratelimit", "X-Discogs-Ratelimit-Used",
                                               "X-Discogs-Ratelimit-Remaining", "Retry-After"};
constexpr size_t passed_value_max_bytes = 9;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

bool is_whole_number(std::string_view value) {
    if (value.empty() || value.size() > passed_value_max_bytes) return false;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void pass_rate_limit_headers(http_reply& reply, const https_response& answer) {
    for (const char* name : passed_header_names) {
        for (const auto& [field, value] : answer.headers) {
            if (!same_name(field, name) || !is_whole_number(value)) continue;
            strbuf_appendf(reply.head, "%s: %s\r\n", name, value.c_str());
            break;
        }
    }
}

}  // namespace

void discogs_forward(http_reply& reply, const std::string& discogs_path) {
    const std::string token = copy_of_token();
    if (text_is_blank(token)) {
        reply_error(reply, 400,
                    lang_pick("Kein Discogs-Token hinterlegt. Bitte in den Einstellungen eintragen.",
                              "No Discogs token stored. Please add one in the settings."));
        return;
    }
    if (!token_fits_header(token)) {
        reply_token_rejected(reply);
        return;
    }
    // In a header the token never shows up in an address, a redirect target or a log.
    const https_response answer =
        https_get_with_headers(discogs_api_host, discogs_path, std::nullopt, {"Authorization: Discogs token=" + token});
    reply_from_discogs(reply, answer);
    pass_rate_limit_headers(reply, answer);
}

void handle_discogs_me(const http_request&, http_reply& reply) {
    discogs_forward(reply, "/oauth/identity");
}

void handle_discogs_folders(const http_request& request, http_reply& reply) {
    const std::optional<std::string> user = checked_user_name(request);
    if (!user) {
        refuse_user_name(reply);
        return;
    }
    discogs_forward(reply, "/users/" + *user + "/collection/folders");
}

void handle_discogs_fields(const http_request& request, http_reply& reply) {
    const std::optional<std::string> user = checked_user_name(request);
    if (!user) {
        refuse_user_name(reply);
        return;
    }
    discogs_forward(reply, "/users/" + *user + "/collection/fields");
}

void handle_discogs_collection(const http_request& request, http_reply& reply) {
    const std::optional<std::string> user = checked_user_name(request);
    if (!user) {
        refuse_user_name(reply);
        return;
    }
    long folder = whole_number_or(request, "ordner", 0);
    if (folder < 0) folder = 0;
    long page = whole_number_or(request, "seite", 1);
    if (page < 1) page = 1;
    strbuf path;
    strbuf_appendf(path, "/users/%s/collection/folders/%ld/releases?page=%ld&per_page=100&sort=added&sort_order=desc",
                   user->c_str(), folder, page);
    discogs_forward(reply, strbuf_detach(path));
}

// The page builds the query from Discogs' own search parameters, so it goes on as it came,
// still encoded; only a token of the page's making is refused.
void handle_discogs_search(const http_request& request, http_reply& reply) {
    if (request.query.find("token=") != std::string::npos) {
        reply_error(reply, 400, lang_pick("Ungültige Anfrage.", "Invalid request."));
        return;
    }
    discogs_forward(reply, "/database/search?" + request.query);
}

void handle_discogs_price(const http_request& request, http_reply& reply) {
    const std::optional<std::string> number = checked_number(request, price_prefix);
    if (!number) {
        refuse_number(reply);
        return;
    }
    discogs_forward(reply, "/marketplace/stats/" + *number + "?curr_abbr=EUR");
}

void handle_discogs_release(const http_request& request, http_reply& reply) {
    const std::optional<std::string> number = checked_number(request, release_prefix);
    if (!number) {
        refuse_number(reply);
        return;
    }
    discogs_forward(reply, "/releases/" + *number);
}
