// The Discogs endpoints.
#include "online/discogs_gateway.h"

#include "base/lang.h"

namespace {
void not_yet(http_reply& reply) { reply_error(reply, 404, lang_pick("Unbekannte Adresse.", "Unknown address.")); }
}  // namespace

void handle_discogs_me(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_discogs_folders(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_discogs_fields(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_discogs_collection(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_discogs_search(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_discogs_price(const http_request&, http_reply& reply) { not_yet(reply); }
void handle_discogs_release(const http_request&, http_reply& reply) { not_yet(reply); }
