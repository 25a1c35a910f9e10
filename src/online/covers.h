// Cover images in the cover folder: downloaded from an address or uploaded by the page,
// named after the record, served under /cover/ and removed when no record needs them.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "web/http_server.h"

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
