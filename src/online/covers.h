// Cover images in the cover folder: downloaded from an address or uploaded by the page,
// named after the record, served under /cover/ and removed when no record needs them.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "web/http_server.h"

// Where an image address leads, made ready to send as a browser would send it.
struct cover_address {
    std::string host;    // lower-case, without port or user part
    std::string target;  // path and query from "/" on, percent-encoded; no fragment
};
// None unless the address is http or https with a usable host. Characters a browser escapes
// (a space, quotes, angle brackets, bytes beyond ASCII, ...) are percent-encoded; tabs and line
// breaks are dropped, a backslash counts as a slash, and "%" sequences stay as they are.
std::optional<cover_address> cover_parse_address(std::string_view url);

// ".jpg", ".png", ".gif", ".webp" or ".bmp" from a content type or a file name.
std::string cover_extension(const std::optional<std::string>& content_type, const std::optional<std::string>& file_name);
// A name that is free in the cover folder, or none when all candidates are taken.
std::optional<std::string> cover_file_name(std::string_view artist, std::string_view album, std::string_view id,
                                           std::string_view extension);
[[nodiscard]] bool cover_save(const std::string& file_name, const std::string& bytes);
// Deletes the file unless the name is unsafe or a record other than `id` still names it.
bool cover_remove(std::string_view file_name, std::string_view id);

void handle_cover_download(const http_request& request, http_reply& reply);  // takes the lock itself
void handle_cover_upload(const http_request& request, http_reply& reply);
void handle_cover_remove(const http_request& request, http_reply& reply);
void handle_cover_serve(const http_request& request, http_reply& reply);
