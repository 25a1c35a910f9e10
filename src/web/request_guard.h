// Who may talk to the server: only our own page on 127.0.0.1 or localhost at our port.
// Stops DNS rebinding through Host and cross-site requests through Origin and Sec-Fetch-Site.
#pragma once
#include "web/http_server.h"

// Whether a request may reach its handler; port is the one the server listens on.
[[nodiscard]] bool request_guard_allows(const http_request& request, int port);
