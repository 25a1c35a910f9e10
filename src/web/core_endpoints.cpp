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

// One piece of the object text followed by its value as a JSON string.
void append_text_member(strbuf& out, const char* piece, std::string_view value) {
    strbuf_append(out, piece);
    json_append_string(out, value);
}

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
    append_text_member(out, "{\"version\":", "1.0");
    append_text_member(out, ",\"datenordner\":", s.data_root);
    append_text_member(out, ",\"db_pfad\":", s.db_pfad);
    append_text_member(out, ",\"cover_ordner\":", s.cover_ordner);
    append_text_member(out, ",\"backup_ordner\":", s.backup_ordner);
    append_text_member(out, ",\"zweitsicherung\":", s.zweitsicherung);
    strbuf_appendf(out, ",\"zweitsicherung_ok\":%s", json_bool(false));
    append_text_member(out, ",\"zweitsicherung_stand\":", "");
    strbuf_appendf(out, ",\"ordnerdialog\":%s", json_bool(true));
    append_text_member(out, ",\"ini_pfad\":", s.ini_path);
    append_text_member(out, ",\"trennzeichen\":", std::string_view(delimiter, 1));
    strbuf_appendf(out, ",\"port\":%d,\"backup_beim_start\":%s,\"backups_behalten\":%d", s.port,
                   json_bool(s.backup_beim_start), s.backups_behalten);
    strbuf_appendf(out, ",\"token_gesetzt\":%s", json_bool(!text_is_blank(s.discogs_token)));
    append_text_member(out, ",\"filterfelder\":", s.filterfelder);
    append_text_member(out, ",\"abgleich_ordner\":", s.abgleich_ordner);
    append_text_member(out, ",\"abgleich_konto\":", s.abgleich_konto);
    strbuf_appendf(out, ",\"abgleich_auto\":%s,\"abgleich_regal\":%s,\"abgleich_voll\":%s", json_bool(s.abgleich_auto),
                   json_bool(s.abgleich_regal), json_bool(s.abgleich_voll));
    append_text_member(out, ",\"sprache\":", s.sprache);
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

void record_apply_form(record& target, std::string_view body) { apply_form_fields(target, body); }
