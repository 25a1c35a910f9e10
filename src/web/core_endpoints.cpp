// Handlers for records, status and settings. All but the heartbeat and the goodbye run under
// the application lock, which the dispatch holds around them.
#include "web/core_endpoints.h"

#include <optional>
#include <string>

#include "app/heartbeat.h"
#include "base/clock.h"
#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/text.h"
#include "collection/record.h"
#include "collection/store.h"
#include "online/covers.h"
#include "settings/settings.h"

namespace {

const char* json_bool(bool value) { return value ? "true" : "false"; }

void reply_record_not_found(http_reply& reply) {
    reply_error(reply, 404, lang_pick("Platte nicht gefunden.", "Record not found."));
}

void reply_with_status(http_reply& reply) {
    strbuf out;
    status_json(out);
    reply_json(reply, out.view());
}

// Fields the page may set; the id names the record and the two time stamps are the server's.
bool field_taken_from_request(int index) {
    return index != field_id && index != field_erfasst_am && index != field_geaendert_am;
}

void apply_form_fields(record& target, std::string_view body) {
    for (int index = 0; index < field_count; index++) {
        if (!field_taken_from_request(index)) continue;
        const char* name = field_table[index].name;
        if (!form_has_param(body, name)) continue;
        std::string value = form_param(body, name);
        text_trim(value);
        record_set_field(target, index, value);
    }
    record_set_field(target, field_geaendert_am, time_stamp());
}

}  // namespace

void status_json(strbuf& out) {
    const settings_record& s = settings();
    const char delimiter[2] = {s.trennzeichen, 0};
    strbuf_append(out, "{\"version\":");
    json_append_string(out, "1.0");
    strbuf_append(out, ",\"datenordner\":");
    json_append_string(out, s.data_root);
    strbuf_append(out, ",\"db_pfad\":");
    json_append_string(out, s.db_pfad);
    strbuf_append(out, ",\"cover_ordner\":");
    json_append_string(out, s.cover_ordner);
    strbuf_append(out, ",\"backup_ordner\":");
    json_append_string(out, s.backup_ordner);
    strbuf_append(out, ",\"zweitsicherung\":");
    json_append_string(out, s.zweitsicherung);
    strbuf_appendf(out, ",\"zweitsicherung_ok\":%s", json_bool(false));
    strbuf_append(out, ",\"zweitsicherung_stand\":");
    json_append_string(out, "");
    strbuf_appendf(out, ",\"ordnerdialog\":%s", json_bool(true));
    strbuf_append(out, ",\"ini_pfad\":");
    json_append_string(out, s.ini_path);
    strbuf_append(out, ",\"trennzeichen\":");
    json_append_string(out, std::string_view(delimiter, 1));
    strbuf_appendf(out, ",\"port\":%d,\"backup_beim_start\":%s,\"backups_behalten\":%d", s.port,
                   json_bool(s.backup_beim_start), s.backups_behalten);
    strbuf_appendf(out, ",\"token_gesetzt\":%s", json_bool(!text_is_blank(s.discogs_token)));
    strbuf_append(out, ",\"filterfelder\":");
    json_append_string(out, s.filterfelder);
    strbuf_append(out, ",\"abgleich_ordner\":");
    json_append_string(out, s.abgleich_ordner);
    strbuf_append(out, ",\"abgleich_konto\":");
    json_append_string(out, s.abgleich_konto);
    strbuf_appendf(out, ",\"abgleich_auto\":%s,\"abgleich_regal\":%s,\"abgleich_voll\":%s", json_bool(s.abgleich_auto),
                   json_bool(s.abgleich_regal), json_bool(s.abgleich_voll));
    strbuf_append(out, ",\"sprache\":");
    json_append_string(out, s.sprache);
    strbuf_appendf(out, ",\"anzahl\":%d}", static_cast<int>(collection().records.size()));
}

void handle_heartbeat(const http_request&, http_reply& reply) { reply_json(reply, "{\"ok\":true}"); }

void handle_goodbye(const http_request&, http_reply& reply) {
    heartbeat_goodbye();
    reply_json(reply, "{\"ok\":true}");
}

void handle_status(const http_request&, http_reply& reply) { reply_with_status(reply); }

void handle_language(const http_request& request, http_reply& reply) {
    settings_set_language(form_param(request.body, "sprache"));
    reply_with_status(reply);
}

void handle_config(const http_request& request, http_reply& reply) {
    settings_update_from_form(request.body);
    reply_with_status(reply);
}

void handle_record_list(const http_request&, http_reply& reply) {
    (void)store_follow_file();
    if (collection_drop_missing_covers() > 0) (void)collection_save_all();
    reply_head(reply, 200, "OK", "application/json; charset=utf-8");
    strbuf& out = reply.body;
    strbuf_append(out, "{\"platten\":[");
    bool first = true;
    for (const record& each : collection().records) {
        if (!first) strbuf_append_char(out, ',');
        first = false;
        record_to_json(out, each);
    }
    strbuf_append(out, "]}");
}

void handle_record_save(const http_request& request, http_reply& reply) {
    std::string id = form_param(request.body, "id");
    record* target;
    if (text_is_blank(id)) {
        target = &record_new_with_id();
    } else {
        target = record_find(id);
        if (!target) {
            reply_record_not_found(reply);
            return;
        }
    }
    const std::string old_cover = target->fields[field_cover_datei];
    apply_form_fields(*target, request.body);
    // The save may empty the collection when the database file vanished, so work on a copy.
    record saved = *target;
    if (!collection_save_record(saved)) {
        reply_error(reply, 500,
                    lang_pick("Die Änderung konnte nicht gespeichert werden.", "The change could not be saved."));
        return;
    }
    // Only after the row is written: after a failed save the database still names the old file.
    if (saved.fields[field_cover_datei] != old_cover) (void)cover_remove(old_cover, saved.fields[field_id]);
    strbuf out;
    record_to_json(out, saved);
    reply_json(reply, out.view());
}

void handle_record_delete(const http_request& request, http_reply& reply) {
    std::string id = form_param(request.body, "id");
    std::optional<std::string> old_cover;
    if (!text_is_blank(id)) {
        if (const record* target = record_find(id)) old_cover = target->fields[field_cover_datei];
    }
    if (!collection_delete_record(id)) {
        reply_record_not_found(reply);
        return;
    }
    // The record is gone, so no id is excepted: any record still naming the file keeps it.
    if (old_cover) (void)cover_remove(*old_cover, "");
    reply_json(reply, "{\"ok\":true}");
}

void handle_reload(const http_request&, http_reply& reply) {
    (void)store_reload();
    strbuf out;
    strbuf_appendf(out, "{\"ok\":true,\"anzahl\":%d}", static_cast<int>(collection().records.size()));
    reply_json(reply, out.view());
}
