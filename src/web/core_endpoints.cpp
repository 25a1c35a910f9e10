// Handlers for records, status and settings. All but the heartbeat and the goodbye run under
// the application lock: the dispatch holds it around them, except the list, which takes it only
// to pick up the prepared list text and copies that out after releasing it.
#include "web/core_endpoints.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/heartbeat.h"
#include "base/clock.h"
#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/text.h"
#include "base/version.h"
#include "backup/second_location.h"
#include "collection/record.h"
#include "collection/record_list.h"
#include "collection/store.h"
#include "online/covers.h"
#include "online/run_lock.h"
#include "platform/folders.h"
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

// A write the database refused; memory and file still agree.
void reply_change_not_saved(http_reply& reply) {
    reply_error(reply, 500, lang_pick("Die Änderung konnte nicht gespeichert werden.", "The change could not be saved."));
}

}  // namespace

const char* database_problem() {
    switch (store_health()) {
    case store_condition::fine:
        return "";
    case store_condition::unread:
        return lang_pick(
            "Die Datenbank konnte nicht vollständig gelesen werden. Änderungen werden nicht gespeichert, "
            "bis das Neuladen gelingt.",
            "The database could not be read completely. Changes are not saved until a reload succeeds.");
    case store_condition::damaged:
        return lang_pick(
            "Die Datenbank ist beschädigt. Korvanta schreibt nicht hinein, damit sie aus einer Sicherung "
            "wiederhergestellt werden kann.",
            "The database is damaged. Korvanta does not write to it, so that it can be restored from a backup.");
    }
    return "";
}

namespace {

// True when the change was refused and the reply says why.
bool refuse_while_database_unsafe(http_reply& reply) {
    if (store_health() == store_condition::fine) return false;
    reply_error(reply, 500, database_problem());
    return true;
}

void reply_with_status(http_reply& reply) {
    strbuf out;
    status_json(out);
    reply_json(reply, out.view());
}

// The form reading stops a value at a zero byte, which would turn "1%00x" into the id 1; the
// raw text of the first field of that name shows whether one was sent.
bool raw_value_holds_zero_byte(std::string_view body, std::string_view name) {
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view segment = body.substr(start, end - start);
        const size_t equals = segment.find('=');
        if (equals != std::string_view::npos && segment.substr(0, equals) == name) {
            const std::string_view raw = segment.substr(equals + 1);
            return raw.find('\0') != std::string_view::npos || raw.find("%00") != std::string_view::npos;
        }
        start = end + 1;
    }
    return false;
}

// The record id a save or a delete names; an id holding a zero byte names no record, so it
// comes back as an id that cannot match ("\0" is never a stored id).
std::string requested_id(std::string_view body) {
    if (raw_value_holds_zero_byte(body, "id")) return std::string(1, '\0');
    return form_param(body, "id");
}

// Fields the page may set; the id names the record and the two time stamps are the server's.
bool field_taken_from_request(int index) {
    return index != field_id && index != field_erfasst_am && index != field_geaendert_am;
}

// After a failed save the record goes back to what the database holds: a new one is removed,
// a changed one gets its previous fields. A vanished file has emptied the collection already.
void undo_unsaved_change(const std::string& id, const std::optional<record>& before) {
    record* current = record_find(id);
    if (current == nullptr) return;
    if (before) {
        record_set_fields(*current, *before);
    } else {
        (void)record_remove(id);
    }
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
    append_text_member(out, "{\"version\":", program_version);
    append_text_member(out, ",\"datenordner\":", s.data_root);
    append_text_member(out, ",\"db_pfad\":", s.db_pfad);
    append_text_member(out, ",\"cover_ordner\":", s.cover_ordner);
    append_text_member(out, ",\"backup_ordner\":", s.backup_ordner);
    append_text_member(out, ",\"zweitsicherung\":", s.zweitsicherung);
    const second_backup_status second = second_backup_status_now();
    strbuf_appendf(out, ",\"zweitsicherung_ok\":%s", json_bool(second.ok));
    append_text_member(out, ",\"zweitsicherung_stand\":", second.stand);
    strbuf_appendf(out, ",\"ordnerdialog\":%s", json_bool(folder_chooser_available()));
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
    strbuf_appendf(out, ",\"anzahl\":%d", static_cast<int>(collection().records.size()));
    strbuf_appendf(out, ",\"datenbank_ok\":%s", json_bool(store_health() == store_condition::fine));
    append_text_member(out, ",\"datenbank_meldung\":", database_problem());
    strbuf_appendf(out, ",\"abgleich_laeuft\":%s", json_bool(discogs_run_active()));
    strbuf_append_char(out, '}');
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
    const token_outcome outcome = settings_update_from_form(request.body);
    if (outcome == token_outcome::not_saved) {
        // In force until the program ends, but the next start would not know them.
        reply_error(reply, 500,
                    lang_pick("Die Einstellungen gelten jetzt, konnten aber nicht in die Einstellungsdatei geschrieben "
                              "werden und gehen beim nächsten Start verloren. Ist der Datenordner schreibgeschützt "
                              "oder voll?",
                              "The settings are in force now but could not be written to the settings file and will "
                              "be lost at the next start. Is the data folder read-only or full?"));
        return;
    }
    if (outcome == token_outcome::not_protected) {
        // The other settings are in force; only the token is missing, and the user must know why.
        reply_error(reply, 500,
                    lang_pick("Der Discogs-Token wurde nicht übernommen: Er lässt sich für dieses Benutzerkonto nicht "
                              "geschützt speichern (kein Schlüssel verfügbar). Die übrigen Einstellungen sind "
                              "gespeichert.",
                              "The Discogs token was not kept: it cannot be stored protected for this user account "
                              "(no key available). The other settings are saved."));
        return;
    }
    reply_with_status(reply);
}

void handle_record_list(const http_request&, http_reply& reply) {
    std::shared_ptr<const record_list_text> list;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        (void)store_follow_file();
        if (collection_drop_missing_covers() > 0) (void)collection_save_all();
        list = record_list_current();
    }
    // The prepared text is sent as it is kept: many readers at once share one copy of it.
    reply_head(reply, 200, "OK", "application/json; charset=utf-8");
    reply.shared_tail = record_list_parts(*list);
}

void handle_record_save(const http_request& request, http_reply& reply) {
    if (refuse_while_database_unsafe(reply)) return;
    std::string id = requested_id(request.body);
    record* target;
    std::optional<record> before;  // none for a new record
    if (text_is_blank(id)) {
        target = &record_new_with_id();
    } else {
        target = record_find(id);
        if (!target) {
            reply_record_not_found(reply);
            return;
        }
        before = *target;
    }
    const std::string old_cover = target->fields[field_cover_datei];
    apply_form_fields(*target, request.body);
    // The save may empty the collection when the database file vanished, so work on a copy.
    record saved = *target;
    if (!collection_save_record(saved)) {
        undo_unsaved_change(saved.fields[field_id], before);
        reply_change_not_saved(reply);
        return;
    }
    // Only after the row is written: after a failed save the database still names the old file.
    if (saved.fields[field_cover_datei] != old_cover) (void)cover_remove(old_cover, saved.fields[field_id]);
    strbuf out;
    record_to_json(out, saved);
    reply_json(reply, out.view());
}

void handle_record_delete(const http_request& request, http_reply& reply) {
    if (refuse_while_database_unsafe(reply)) return;
    std::string id = requested_id(request.body);
    const record* target = record_find(id);
    if (target == nullptr) {
        reply_record_not_found(reply);
        return;
    }
    std::optional<std::string> old_cover;
    if (!text_is_blank(id)) old_cover = target->fields[field_cover_datei];
    // A refused deletion keeps the record in memory as in the file.
    if (!collection_delete_record(id)) {
        reply_change_not_saved(reply);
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
