// HTTPS GET on libcurl.
#include "online/https_client.h"

// Makes no request: every call answers status 0, no body and a German error text.
https_response https_get(const std::string&, const std::string&, const std::optional<std::string>&) {
    https_response response;
    response.error = "Netzwerk konnte nicht geöffnet werden.";
    return response;
}
