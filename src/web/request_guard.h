// Who may talk to the server: only our own page on 127.0.0.1 or localhost at our port.
// Stops DNS rebinding through Host and cross-site requests through Origin and Sec-Fetch-Site.
#pragma once
#include "web/http_server.h"

// Whether a request may reach its handler; port is the one the server listens on. Needs only
// the request line and the header, so the server asks before it receives any body.
[[nodiscard]] bool request_guard_allows(const http_request& request, int port);
// The 403 reply a refused request gets.
void request_guard_reply_refused(http_reply& reply);
