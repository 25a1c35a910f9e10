// The endpoints through which the page reads and changes the collection and the settings,
// learns the program's state and keeps the program alive.
#pragma once
#include "base/strbuf.h"
#include "web/http_server.h"

// Appends the status object the page keeps as its picture of the program.
void status_json(strbuf& out);
// Why the database is not written to, worded for the user in the current language; empty while
// it may be written. Handlers whose writes the store refused reply with it.
const char* database_problem();

void handle_heartbeat(const http_request& request, http_reply& reply);
void handle_goodbye(const http_request& request, http_reply& reply);
void handle_status(const http_request& request, http_reply& reply);
void handle_language(const http_request& request, http_reply& reply);
void handle_record_list(const http_request& request, http_reply& reply);
void handle_record_save(const http_request& request, http_reply& reply);
void handle_record_delete(const http_request& request, http_reply& reply);
void handle_reload(const http_request& request, http_reply& reply);
void handle_config(const http_request& request, http_reply& reply);

struct record;
// Sets every field the save form names (trimmed; not the id or the time stamps) and stamps the
// change time; the save handler's own step, open to tests and fuzzing.
void record_apply_form(record& target, std::string_view body);
