// The endpoint table and its walk. A row names its method test, exact or prefix path, its
// handler and whether the dispatch holds the application lock around it.
#include "web/dispatch.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/heartbeat.h"
#include "backup/backup.h"
#include "backup/second_location.h"
#include "base/form.h"
#include "base/lang.h"
#include "collection/csv.h"
#include "maintenance/maintenance.h"
#include "online/covers.h"
#include "online/discogs_gateway.h"
#include "online/run_lock.h"
#include "reports/inventory.h"
#include "reports/statistics.h"
#include "web/core_endpoints.h"
#include "web/embedded.h"
#include "web/request_guard.h"

namespace {

// Rows with not_post answer every method except POST; in the table only the record list uses it,
// so a POST to "/api/platten" fits no row and gets the 404 reply.
enum class method_test { any, post, not_post };
enum class path_test { exact, prefix };
// Only dispatch_holds makes dispatch take app_lock; for none and handler_takes dispatch calls the
// handler bare, so the two differ only as a marker in the table.
enum class lock_rule { none, dispatch_holds, handler_takes };

using handler_fn = void (*)(const http_request&, http_reply&);

// One row of the table; path is compared whole for exact rows, and as the required start of the
// request path for prefix rows.
struct endpoint {
    method_test method;
    path_test test;
    const char* path;
    handler_fn handler;
    lock_rule lock;
};

// Serves the embedded page; two rows point here, so "/" and "/index.html" give the same bytes.
void handle_page(const http_request&, http_reply& reply) {
    reply_bytes(reply, "text/html; charset=utf-8", embedded_page_html, embedded_page_html_size);
}

void handle_favicon(const http_request&, http_reply& reply) {
    reply_bytes(reply, "image/x-icon", embedded_favicon_ico, embedded_favicon_ico_size);
}

void handle_logo(const http_request&, http_reply& reply) {
    reply_bytes(reply, "image/png", embedded_logo_png, embedded_logo_png_size);
}

void handle_symbol(const http_request&, http_reply& reply) {
    reply_bytes(reply, "image/png", embedded_symbol_png, embedded_symbol_png_size);
}

// Reached when no row fits both path and method, so a known path asked with the wrong method also
// ends here with 404.
void handle_unknown(const http_request&, http_reply& reply) {
    reply_error(reply, 404, lang_pick("Unbekannte Adresse.", "Unknown address."));
}

// Walked top to bottom and the first fitting row wins, so a prefix row placed above an exact path
// it covers would take that path. Prefix rows match anything starting with their text:
// "/api/master/login" fits "/api/master/", while "/api/master" without the slash fits no row.
const endpoint endpoints[] = {
    {method_test::any, path_test::exact, "/api/lebt", handle_heartbeat, lock_rule::none},
    {method_test::any, path_test::exact, "/api/tschuess", handle_goodbye, lock_rule::none},
    {method_test::any, path_test::exact, "/", handle_page, lock_rule::none},
    {method_test::any, path_test::exact, "/index.html", handle_page, lock_rule::none},
    {method_test::any, path_test::exact, "/favicon.ico", handle_favicon, lock_rule::none},
    {method_test::any, path_test::exact, "/logo.png", handle_logo, lock_rule::none},
    {method_test::any, path_test::exact, "/symbol.png", handle_symbol, lock_rule::none},
    {method_test::any, path_test::exact, "/api/status", handle_status, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/sprache", handle_language, lock_rule::dispatch_holds},
    // Every method: the maintenance functions answer anything but POST themselves. They take the
    // lock themselves, so the pause after a wrong password holds up no one else.
    {method_test::any, path_test::prefix, "/api/master/", handle_maintenance, lock_rule::handler_takes},
    {method_test::not_post, path_test::exact, "/api/platten", handle_record_list, lock_rule::handler_takes},
    {method_test::post, path_test::exact, "/api/platten/speichern", handle_record_save, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/platten/loeschen", handle_record_delete, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/neu-laden", handle_reload, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/config", handle_config, lock_rule::dispatch_holds},
    {method_test::any, path_test::exact, "/api/discogs/ich", handle_discogs_me, lock_rule::handler_takes},
    {method_test::any, path_test::exact, "/api/discogs/ordner", handle_discogs_folders, lock_rule::handler_takes},
    {method_test::any, path_test::exact, "/api/discogs/felder", handle_discogs_fields, lock_rule::handler_takes},
    {method_test::any, path_test::exact, "/api/discogs/sammlung", handle_discogs_collection, lock_rule::handler_takes},
    {method_test::any, path_test::prefix, "/api/discogs/suche", handle_discogs_search, lock_rule::handler_takes},
    {method_test::any, path_test::prefix, "/api/discogs/preis/", handle_discogs_price, lock_rule::handler_takes},
    {method_test::any, path_test::prefix, "/api/discogs/release/", handle_discogs_release, lock_rule::handler_takes},
    {method_test::post, path_test::exact, "/api/cover", handle_cover_download, lock_rule::handler_takes},
    {method_test::post, path_test::exact, "/api/cover/hochladen", handle_cover_upload, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/cover/entfernen", handle_cover_remove, lock_rule::dispatch_holds},
    {method_test::any, path_test::prefix, "/cover/", handle_cover_serve, lock_rule::dispatch_holds},
    {method_test::any, path_test::exact, "/api/backups", handle_backup_list, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/csv-export", handle_csv_export, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/backup", handle_backup_make, lock_rule::handler_takes},
    {method_test::post, path_test::exact, "/api/backup/wiederherstellen", handle_backup_restore, lock_rule::handler_takes},
    {method_test::post, path_test::exact, "/api/backup/loeschen", handle_backup_delete, lock_rule::dispatch_holds},
    {method_test::any, path_test::exact, "/api/ordner", handle_folder_open, lock_rule::handler_takes},
    {method_test::any, path_test::exact, "/api/laufwerke", handle_drive_list, lock_rule::none},
    {method_test::post, path_test::exact, "/api/ordnerwahl", handle_folder_choose, lock_rule::none},
    {method_test::post, path_test::exact, "/api/backup/extern", handle_backup_external, lock_rule::handler_takes},
    {method_test::post, path_test::exact, "/api/backup/zielpruefen", handle_backup_target_check, lock_rule::none},
    {method_test::post, path_test::exact, "/api/statistik", handle_statistics, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/inventar", handle_inventory, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/abgleich/sperre", handle_run_lock, lock_rule::dispatch_holds},
    {method_test::post, path_test::exact, "/api/abgleich/von-vorn", handle_sync_start_over, lock_rule::dispatch_holds},
};

// Endpoints that keep what their form says: in the collection, the settings, or a file they write
// or name by it. A value read cut short at a 0 byte would be kept as something never sent.
const char* const paths_keeping_form_values[] = {
    "/api/platten/speichern", "/api/config", "/api/sprache", "/api/cover", "/api/cover/hochladen",
    "/api/backup", "/api/backup/extern", "/api/inventar", "/api/abgleich/sperre",
};

// Applies only to POST and compares the decoded path exactly, so a GET to a listed path or a
// longer path under it is not checked.
bool keeps_form_values(const http_request& request) {
    if (request.method != "POST") return false;
    for (const char* path : paths_keeping_form_values) {
        if (request.path == path) return true;
    }
    return false;
}

// True when a kept field holds a 0 byte and the reply refuses the request.
bool refuse_zero_byte_field(const http_request& request, http_reply& reply) {
    // Runs only for paths in the list above; for a refused request the 400 message names the field
    // that form_field_with_zero_byte reports, appended to the localized prefix.
    if (!keeps_form_values(request)) return false;
    const std::optional<std::string_view> field = form_field_with_zero_byte(request.body);
    if (!field) return false;
    std::string message = lang_pick("Ungültige Zeichen im Feld ", "Invalid characters in field ");
    message += *field;
    reply_error(reply, 400, message.c_str());
    return true;
}

// The final return is reached only by a value outside the three enumerators, which then fits
// nothing.
bool method_fits(method_test test, bool is_post) {
    switch (test) {
        case method_test::any: return true;
        case method_test::post: return is_post;
        case method_test::not_post: return !is_post;
    }
    return false;
}

// rfind with start position 0 can only find a match at position 0, so this is a starts-with test:
// "/cover/a.jpg" against "/cover/" gives 0 and fits.
bool path_fits(const endpoint& row, const std::string& path) {
    switch (row.test) {
        case path_test::exact: return path == row.path;
        case path_test::prefix: return path.rfind(row.path, 0) == 0;
    }
    return false;
}

// The path is tested before the method; null means no row fits both, and the caller answers 404
// rather than naming the allowed methods.
const endpoint* find_endpoint(const http_request& request) {
    bool is_post = request.method == "POST";
    for (const endpoint& row : endpoints) {
        if (path_fits(row, request.path) && method_fits(row.method, is_post)) return &row;
    }
    return nullptr;
}

}  // namespace

// The heartbeat is touched before any check, so refused and unknown requests count as signs of
// life too.
void dispatch(const http_request& request, http_reply& reply) {
    heartbeat_touch();
    // The same guard that receive_request applies after the head; here its refusal is answered
    // with 403 in the current language.
    if (!request_guard_allows(request, server_port())) {
        reply_error(reply, 403, lang_pick("Zugriff verweigert.", "Access denied."));
        return;
    }
    // An unknown path is answered before the zero-byte check, so it gets 404 even when its body
    // holds a 0 byte.
    const endpoint* row = find_endpoint(request);
    if (!row) {
        handle_unknown(request, reply);
        return;
    }
    // Checked before any lock is taken, so a refused form never waits behind another request
    // holding app_lock.
    if (refuse_zero_byte_field(request, reply)) return;
    // The lock covers the handler's whole run, building the reply included; serve_connection sends
    // the reply only after dispatch returns, so slow sending never holds the lock. Handlers marked
    // handler_takes or none must not be wrapped here, since the maintenance row relies on taking
    // the lock itself.
    if (row->lock == lock_rule::dispatch_holds) {
        std::lock_guard<std::mutex> hold(app_lock());
        row->handler(request, reply);
    } else {
        row->handler(request, reply);
    }
}
