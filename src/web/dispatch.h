// The one entry for every request: heartbeat, the guard, then the endpoint table walked
// from top to bottom; the first row whose path and method fit handles the request.
#pragma once
#include "web/http_server.h"

void dispatch(const http_request& request, http_reply& reply);
