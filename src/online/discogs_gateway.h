// The page's way to Discogs: seven endpoints that check their input, add the user's token
// and pass Discogs' JSON back unchanged, or say in the user's language what went wrong.
#pragma once
#include <string>

#include "web/http_server.h"

// Each handler takes the application lock itself, only to copy the token, never while it waits.
void handle_discogs_me(const http_request& request, http_reply& reply);
void handle_discogs_folders(const http_request& request, http_reply& reply);
void handle_discogs_fields(const http_request& request, http_reply& reply);
void handle_discogs_collection(const http_request& request, http_reply& reply);
void handle_discogs_search(const http_request& request, http_reply& reply);
void handle_discogs_price(const http_request& request, http_reply& reply);
void handle_discogs_release(const http_request& request, http_reply& reply);

// Sends one GET for the finished Discogs path (encoded, from "/" on) with the user's token
// and turns the answer into the reply. Must be called without the application lock.
void discogs_forward(http_reply& reply, const std::string& discogs_path);
