// The page's way to Discogs: seven endpoints that check their input, add the user's token
// and pass Discogs' JSON back unchanged, or say in the user's language what went wrong.
#pragma once
#include "web/http_server.h"

void handle_discogs_me(const http_request& request, http_reply& reply);
void handle_discogs_folders(const http_request& request, http_reply& reply);
void handle_discogs_fields(const http_request& request, http_reply& reply);
void handle_discogs_collection(const http_request& request, http_reply& reply);
void handle_discogs_search(const http_request& request, http_reply& reply);
void handle_discogs_price(const http_request& request, http_reply& reply);
void handle_discogs_release(const http_request& request, http_reply& reply);
