// Cover image files: naming, writing, removal and serving, plus the download and upload
// endpoints. Records are never changed here except by the removal, which clears the name it removed.
#include "online/covers.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/base64.h"
#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/slug.h"
#include "base/strbuf.h"
#include "base/text.h"
#include "collection/record.h"
#include "collection/store.h"
#include "online/https_client.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

constexpr std::string_view serve_prefix = "/cover/";
constexpr int last_candidate = 199;
// The buffer the slug is meant for, and the longest slug taken from one title.
constexpr size_t slug_buffer_size = 64;
constexpr size_t slug_max_len = 40;
constexpr std::string_view slug_fallback_name = "platte";

bool starts_with_ignoring_case(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && text_equals_ignoring_case(text.substr(0, start.size()), start);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A name or id with any of these could reach outside the cover folder.
bool escapes_folder(std::string_view text) { return contains(text, "/") || contains(text, "\\") || contains(text, ".."); }

std::string path_in(const std::string& folder, std::string_view file_name) {
    std::string path = folder;
    path += path_separator;
    path += file_name;
    return path;
}

// The extension a content type names, or empty when it names none we keep.
std::string_view extension_of_type(std::string_view content_type) {
    struct type_rule {
        std::string_view part;
        std::string_view extension;
    };
    static constexpr type_rule rules[] = {
        {"png", ".png"}, {"gif", ".gif"}, {"webp", ".webp"}, {"bmp", ".bmp"}, {"jpeg", ".jpg"}, {"jpg", ".jpg"},
    };
    for (const type_rule& rule : rules) {
        if (contains(content_type, rule.part)) return rule.extension;
    }
    return {};
}

// Addresses end in queries and host names often enough that only a short tail counts as an extension.
std::string_view extension_of_name(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return ".jpg";
    const std::string_view tail = file_name.substr(dot);
    if (tail.size() >= 6) return ".jpg";
    if (starts_with_ignoring_case(tail, ".png")) return ".png";
    if (starts_with_ignoring_case(tail, ".gif")) return ".gif";
    if (starts_with_ignoring_case(tail, ".webp")) return ".webp";
    return ".jpg";
}

const char* content_type_for(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view tail = file_name.substr(dot);
    if (text_equals_ignoring_case(tail, ".png")) return "image/png";
    if (text_equals_ignoring_case(tail, ".gif")) return "image/gif";
    if (text_equals_ignoring_case(tail, ".webp")) return "image/webp";
    if (text_equals_ignoring_case(tail, ".bmp")) return "image/bmp";
    if (text_equals_ignoring_case(tail, ".ico")) return "image/x-icon";
    return "image/jpeg";
}

// Empty when the title leaves nothing usable: the slug's fallback would name every such cover alike.
std::string title_slug(std::string_view title) {
    std::string made = slug(title, slug_buffer_size, slug_max_len);
    if (made == slug_fallback_name) made.clear();
    return made;
}

std::string name_base(std::string_view artist, std::string_view album) {
    const std::string artist_slug = title_slug(artist);
    const std::string album_slug = title_slug(album);
    if (!artist_slug.empty() && !album_slug.empty()) return artist_slug + "-" + album_slug;
    if (!artist_slug.empty()) return artist_slug;
    if (!album_slug.empty()) return album_slug;
    return "cover";
}

std::string name_prefix(std::string_view id) {
    if (text_is_blank(id) || escapes_folder(id)) return "neu";
    return std::string(id);
}

std::string candidate_name(const std::string& prefix, const std::string& base, int n, std::string_view extension) {
    std::string name = prefix + "_" + base;
    if (n > 1) name += "-" + std::to_string(n);
    name += extension;
    return name;
}

std::optional<std::string> free_name_in(const std::string& folder, std::string_view artist, std::string_view album,
                                        std::string_view id, std::string_view extension) {
    (void)folder_create_path(folder);
    const std::string prefix = name_prefix(id);
    const std::string base = name_base(artist, album);
    for (int n = 1; n <= last_candidate; ++n) {
        std::string name = candidate_name(prefix, base, n, extension);
        if (!file_exists(path_in(folder, name))) return name;
    }
    return std::nullopt;
}

bool save_in(const std::string& folder, const std::string& file_name, const std::string& bytes) {
    return file_write_all(path_in(folder, file_name), bytes.data(), bytes.size());
}

bool named_by_another_record(std::string_view file_name, std::string_view id) {
    const bool except_id = !text_is_blank(id);
    for (const record& rec : collection().records) {
        if (except_id && rec.fields[field_id] == id) continue;
        if (rec.fields[field_cover_datei] == file_name) return true;
    }
    return false;
}

void reply_saved(http_reply& reply, const std::string& file_name, size_t length) {
    strbuf out;
    strbuf_append(out, "{\"datei\":");
    json_append_string(out, file_name);
    strbuf_appendf(out, ",\"groesse\":%zu}", length);
    reply_json(reply, out.view());
}

void reply_bad_address(http_reply& reply) {
    reply_error(reply, 400, lang_pick("Ungültige Bildadresse.", "Invalid image address."));
}

void reply_download_not_saved(http_reply& reply) {
    reply_error(reply, 500, lang_pick("Cover konnte nicht gespeichert werden.", "The cover could not be saved."));
}

void reply_upload_not_saved(http_reply& reply) {
    reply_error(reply, 500, lang_pick("Bild konnte nicht gespeichert werden.", "The image could not be saved."));
}

// Browsers drop these before reading an address: tabs and line breaks anywhere, and control
// characters or spaces at the end.
std::string without_browser_ignored_bytes(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') kept += c;
    }
    while (!kept.empty() && static_cast<unsigned char>(kept.back()) <= 0x20) kept.pop_back();
    return kept;
}

// The bytes a browser percent-encodes in a path and in the query of an http(s) address: controls,
// everything beyond ASCII, and a few marks that would end or change the address.
bool escaped_in_path(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("\"#<>?^`{}").find(static_cast<char>(c)) != std::string_view::npos;
}
bool escaped_in_query(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("\"#<>'").find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escaped(std::string& out, std::string_view part, bool (*escaped)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : part) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (!escaped(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
}

// A host a browser would take as a plain domain name. A port or a user part is refused as
// well: the fetch always goes to port 443 without credentials.
bool usable_host(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
        if (std::string_view("\"#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

// Image hosts refuse hot-linking from unknown pages, so the fetch looks as if it came from the web site.
std::string discogs_referrer() { return std::string("https://") + discogs_web_host + "/"; }

// The network texts of the client and these three exist in German only.
void reply_not_fetched(http_reply& reply, const https_response& response) {
    if (response.status == 0) {
        reply_error(reply, 502, response.error.empty() ? "Cover konnte nicht geladen werden." : response.error.c_str());
        return;
    }
    if (response.body_cut) {
        reply_error(reply, 502, "Cover konnte nicht vollständig geladen werden.");
        return;
    }
    char message[128];
    std::snprintf(message, sizeof message, "Cover konnte nicht geladen werden (Fehler %d).", response.status);
    reply_error(reply, 502, message);
}

bool fetched_an_image(const https_response& response) {
    // A body that ended early or at the size limit would be a damaged image shown as a cover.
    return response.status != 0 && response.status < 400 && response.body && !response.body->empty() &&
           !response.body_cut;
}

std::string upload_base64(const std::string& data) {
    const size_t comma = data.find(',');
    return comma == std::string::npos ? data : data.substr(comma + 1);
}

}  // namespace

std::optional<cover_address> cover_parse_address(std::string_view url) {
    std::string_view after_scheme;
    if (starts_with_ignoring_case(url, "https://")) {
        after_scheme = url.substr(8);
    } else if (starts_with_ignoring_case(url, "http://")) {
        after_scheme = url.substr(7);
    } else {
        return std::nullopt;
    }
    const std::string rest = without_browser_ignored_bytes(after_scheme);
    // As in a browser, a backslash ends the host like a slash, and the fragment stays behind.
    const size_t host_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    const std::string_view host = std::string_view(rest).substr(0, host_end);
    if (!usable_host(host)) return std::nullopt;
    const std::string_view target = std::string_view(rest).substr(host_end, rest.find('#') - host_end);
    const size_t query_start = std::min(target.find('?'), target.size());
    std::string path(target.substr(0, query_start));
    std::replace(path.begin(), path.end(), '\\', '/');

    cover_address address;
    address.host = lower_ascii(host);
    if (path.empty()) path = "/";
    append_escaped(address.target, path, escaped_in_path);
    append_escaped(address.target, target.substr(query_start), escaped_in_query);
    return address;
}

std::string cover_extension(const std::optional<std::string>& content_type, const std::optional<std::string>& file_name) {
    if (content_type) {
        const std::string_view by_type = extension_of_type(*content_type);
        if (!by_type.empty()) return std::string(by_type);
    }
    if (!file_name) return ".jpg";
    return std::string(extension_of_name(*file_name));
}

std::optional<std::string> cover_file_name(std::string_view artist, std::string_view album, std::string_view id,
                                           std::string_view extension) {
    return free_name_in(settings().cover_ordner, artist, album, id, extension);
}

bool cover_save(const std::string& file_name, const std::string& bytes) {
    return save_in(settings().cover_ordner, file_name, bytes);
}

bool cover_remove(std::string_view file_name, std::string_view id) {
    if (text_is_blank(file_name) || escapes_folder(file_name)) return false;
    if (named_by_another_record(file_name, id)) return false;
    return file_delete(path_in(settings().cover_ordner, file_name));
}

void handle_cover_download(const http_request& request, http_reply& reply) {
    const std::string url = form_param(request.body, "url");
    const std::optional<cover_address> address = cover_parse_address(url);
    if (!address) {
        reply_bad_address(reply);
        return;
    }
    // Settings may only be read under the lock, and the lock must not be held while the host is slow.
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        folder = settings().cover_ordner;
    }
    const https_response response = https_get(address->host, address->target, discogs_referrer());
    if (!fetched_an_image(response)) {
        reply_not_fetched(reply, response);
        return;
    }
    const std::string extension = cover_extension(response.content_type, url);
    // Naming and writing under one hold, so two downloads at once cannot pick the same free name.
    std::lock_guard<std::mutex> hold(app_lock());
    const std::optional<std::string> name = free_name_in(folder, form_param(request.body, "kuenstler"),
                                                         form_param(request.body, "album"),
                                                         form_param(request.body, "id"), extension);
    if (!name || !save_in(folder, *name, *response.body)) {
        reply_download_not_saved(reply);
        return;
    }
    reply_saved(reply, *name, response.body->size());
}

void handle_cover_upload(const http_request& request, http_reply& reply) {
    const std::string bytes = base64_decode(upload_base64(form_param(request.body, "daten")));
    if (bytes.empty()) {
        reply_error(reply, 400,
                    lang_pick("Die Bilddatei konnte nicht gelesen werden.", "The image file could not be read."));
        return;
    }
    const std::string extension = cover_extension(std::nullopt, form_param(request.body, "dateiname"));
    const std::optional<std::string> name = cover_file_name(
        form_param(request.body, "kuenstler"), form_param(request.body, "album"), form_param(request.body, "id"),
        extension);
    if (!name || !cover_save(*name, bytes)) {
        reply_upload_not_saved(reply);
        return;
    }
    reply_saved(reply, *name, bytes.size());
}

void handle_cover_remove(const http_request& request, http_reply& reply) {
    const std::string file_name = form_param(request.body, "datei");
    const std::string id = form_param(request.body, "id");
    const bool deleted = cover_remove(file_name, id);
    if (!text_is_blank(id)) {
        record* owner = record_find(id);
        if (owner && owner->fields[field_cover_datei] == file_name) {
            record_set_field(*owner, field_cover_datei, "");
            // The save may empty the collection when the database file vanished, so it gets a copy.
            const record cleared = *owner;
            (void)collection_save_record(cleared);
        }
    }
    reply_json(reply, deleted ? "{\"ok\":true,\"geloescht\":true}" : "{\"ok\":true,\"geloescht\":false}");
}

void handle_cover_serve(const http_request& request, http_reply& reply) {
    std::string_view file_name = request.path;
    file_name.remove_prefix(std::min(file_name.size(), serve_prefix.size()));
    if (file_name.empty() || escapes_folder(file_name)) {
        reply_error(reply, 400, lang_pick("Ungültiger Dateiname.", "Invalid file name."));
        return;
    }
    const std::optional<std::string> bytes = file_read_all(path_in(settings().cover_ordner, file_name));
    if (!bytes) {
        reply_not_found_plain(reply);
        return;
    }
    reply_bytes(reply, content_type_for(file_name), bytes->data(), bytes->size());
}
