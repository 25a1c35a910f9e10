// Cover images.
#include "online/covers.h"

#include "base/lang.h"

namespace {
void not_yet(http_reply& reply) { reply_error(reply, 404, lang_pick("Unbekannte Adresse.", "Unknown address.")); }
}  // namespace

std::string cover_extension(const std::optional<std::string>&, const std::optional<std::string>&) { return ".jpg"; }
std::optional<std::string> cover_file_name(std::string_view, std::string_view, std::string_view, std::string_view) {
    return std::nullopt;
}
bool cover_save(const std::string&, const std::string&) { return false; }
bool cover_remove(std::string_view, std::string_view) { return false; }
void handle_cover_download(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_cover_upload(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_cover_remove(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_cover_serve(const http_request&, http_reply& reply) { not_yet(reply); }
