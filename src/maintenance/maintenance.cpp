// Cover folder emptying, collection and settings reset, and the delivery clean-up. Only files this
// program makes are ever deleted, whatever folder a setting names; the database goes last to none.
#include "maintenance/maintenance.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "app/startup.h"
#include "backup/backup.h"
#include "backup/second_location.h"
#include "base/form.h"
#include "base/lang.h"
#include "base/text.h"
#include "collection/csv.h"
#include "collection/record.h"
#include "collection/store.h"
#include "online/run_lock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/protect.h"
#include "reports/inventory.h"
#include "settings/settings.h"

namespace {

constexpr size_t digest_size = 32;
constexpr const char* reason_before_reset = "vor-zuruecksetzen";
constexpr const char* reason_before_delivery = "vor-auslieferung";
constexpr const char* database_side_suffixes[] = {"-journal", "-wal", "-shm"};
constexpr const char* image_extensions[] = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
constexpr const char* inventory_prefixes[] = {"Korvanta-Inventar_", "Korvanta-Inventory_"};
// Files of earlier versions that a start takes over or moves into the backup folder, relative
// to the data folder ("Data/") or the data root.
constexpr const char* legacy_in_data_folder[] = {"murelo.csv", "murelo.db", "murelo.db-journal", "murelo.db-wal",
                                                 "murelo.db-shm", "murelo.ini", "murelo.port"};
constexpr const char* legacy_in_root[] = {"murelo.csv",     "schallplatten.csv",     "murelo.csv.bak",
                                          "murelo.csv.tmp", "schallplatten.csv.bak", "murelo.ini",
                                          "schallplatten.ini", "murelo.port"};
// The leftovers a start moved into the backup folder under their own names.
constexpr const char* legacy_leftovers[] = {"murelo.csv.bak", "murelo.csv.tmp", "schallplatten.csv.bak"};
// What a start renames a taken-over collection file to when it cannot move it away.
constexpr const char* taken_over_suffix = ".uebernommen";

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    return text.size() > tail.size() && text_equals_ignoring_case(text.substr(text.size() - tail.size()), tail);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool digits_only(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<unsigned char, digest_size>> digest_from_hex(std::string_view hex) {
    if (hex.size() != digest_size * 2) return std::nullopt;
    std::array<unsigned char, digest_size> bytes{};
    for (size_t i = 0; i < digest_size; i++) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

// "name" itself or "name-2", "name-3", ...: the names a start gives a file when the first is taken.
bool is_name_or_numbered(std::string_view candidate, std::string_view name) {
    if (candidate == name) return true;
    if (candidate.size() < name.size() + 2 || candidate.substr(0, name.size()) != name) return false;
    return candidate[name.size()] == '-' && digits_only(candidate.substr(name.size() + 1));
}

// --- files that must survive every sweep ---

struct file_identity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The database, its side files, the settings file and the port file, by path and by identity,
// so that neither another name nor a hard link in a swept folder can reach them.
struct protected_files {
    std::vector<std::string> paths;
    std::vector<file_identity> identities;

    bool covers(const std::string& path) const {
        for (const std::string& p : paths) {
            if (p == path) return true;
        }
        const std::optional<entry_info> info = entry_info_followed(path);
        if (!info) return false;
        for (const file_identity& id : identities) {
            if (id.device == info->device && id.inode == info->inode) return true;
        }
        return false;
    }
};

protected_files program_files() {
    const settings_record& s = settings();
    protected_files kept;
    kept.paths = {s.db_pfad, s.ini_path, startup_port_file(s.data_root)};
    for (const char* suffix : database_side_suffixes) kept.paths.push_back(s.db_pfad + suffix);
    for (const std::string& path : kept.paths) {
        if (const std::optional<entry_info> info = entry_info_followed(path)) {
            kept.identities.push_back({info->device, info->inode});
        }
    }
    return kept;
}

// Deletes one file; an absent file counts as gone, one that stays is listed.
bool delete_file(const std::string& path, maintenance_outcome& outcome) {
    if (!entry_info_of(path)) return true;
    if (file_delete(path) || !entry_info_of(path)) return true;
    outcome.kept.push_back(path);
    return false;
}

// Deletes the plain files of the folder whose names pass the test; returns how many went.
int sweep_folder(const std::string& folder, bool (*own)(std::string_view), const protected_files& kept,
                 maintenance_outcome& outcome) {
    if (folder.empty()) return 0;
    std::vector<std::string> names;
    folder_list_files(folder, [&](const std::string& name) {
        if (own(name)) names.push_back(name);
    });
    int deleted = 0;
    for (const std::string& name : names) {
        const std::string path = path_join(folder, name);
        const std::optional<entry_info> info = entry_info_of(path);
        // Only plain files: a link may lead anywhere, and the program never makes one.
        if (!info || !info->regular || kept.covers(path)) continue;
        if (file_delete(path)) {
            deleted++;
        } else {
            outcome.kept.push_back(path);
        }
    }
    return deleted;
}

bool is_backup_name(std::string_view name) { return backup_name_follows_pattern(name); }

// Every backup of the folder but the one named, which is the raw copy of a damaged database
// made for this clean-up: the only place left where its records could be had back.
int sweep_backups(const std::string& folder, std::string_view spared, const protected_files& kept,
                  maintenance_outcome& outcome) {
    protected_files with_spared = kept;
    if (!spared.empty()) with_spared.paths.push_back(path_join(folder, spared));
    return sweep_folder(folder, is_backup_name, with_spared, outcome);
}

bool is_legacy_leftover_name(std::string_view name) {
    for (const char* leftover : legacy_leftovers) {
        if (is_name_or_numbered(name, leftover)) return true;
    }
    return false;
}

bool is_taken_over_name(std::string_view name) {
    for (const char* legacy : {"murelo.csv", "schallplatten.csv"}) {
        if (is_name_or_numbered(name, std::string(legacy) + taken_over_suffix)) return true;
    }
    return false;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The keys a reset returns to their defaults; paths, the second place, the sync keys and the
// maintenance password stay.
bool settings_back_to_defaults() {
    settings_record& s = settings();
    const settings_record defaults;
    s.discogs_token = defaults.discogs_token;
    s.filterfelder = defaults.filterfelder;
    s.sprache = defaults.sprache;
    s.trennzeichen = defaults.trennzeichen;
    s.port = defaults.port;
    s.backup_beim_start = defaults.backup_beim_start;
    s.backups_behalten = defaults.backups_behalten;
    s.fensterbreite = defaults.fensterbreite;
    s.fensterhoehe = defaults.fensterhoehe;
    lang_set_ui_language(s.sprache);
    return settings_save();
}

// Empties the collection in the database first: when that fails, the collection comes back and
// nothing is deleted.
bool empty_the_store() {
    collection_data kept = std::move(collection());
    collection_clear();
    if (store_save_all()) return true;
    collection_replace(std::move(kept));
    return false;
}

// Deletes the database and its side files after closing it. When the database file itself
// stays, the connection is opened on it again and nothing else may be deleted.
bool delete_database(maintenance_outcome& outcome) {
    const std::string database = settings().db_pfad;
    collection_clear();
    store_close();
    if (!delete_file(database, outcome)) {
        (void)store_ensure_open();
        (void)store_reload();
        return false;
    }
    for (const char* suffix : database_side_suffixes) (void)delete_file(database + suffix, outcome);
    folder_sync(folder_of(database));
    return true;
}

void delete_legacy_files(maintenance_outcome& outcome) {
    const settings_record& s = settings();
    const std::string data_folder = folder_of(s.db_pfad);
    for (const char* name : legacy_in_data_folder) (void)delete_file(path_join(data_folder, name), outcome);
    for (const char* name : legacy_in_root) (void)delete_file(path_join(s.data_root, name), outcome);
    const protected_files kept = program_files();
    (void)sweep_folder(s.backup_ordner, is_legacy_leftover_name, kept, outcome);
    (void)sweep_folder(data_folder, is_taken_over_name, kept, outcome);
    if (data_folder != s.data_root) (void)sweep_folder(s.data_root, is_taken_over_name, kept, outcome);
}

const char* message_store_failed() {
    return lang_pick("Die Sammlung konnte nicht gespeichert werden. Es wurde nichts gelöscht.",
                     "The collection could not be saved. Nothing was deleted.");
}

const char* message_settings_failed() {
    return lang_pick("Die Einstellungsdatei konnte nicht geschrieben werden.", "The settings file could not be written.");
}

void reply_ok_with_count(http_reply& reply, int count) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"ok\":true,\"geloescht\":%d}", count);
    reply_json(reply, text);
}

// The message for an outcome that is not ok, in the language chosen when the request came.
std::string failure_text(const maintenance_outcome& outcome, bool english) {
    const auto pick = [english](const char* german, const char* en) { return english ? en : german; };
    if (outcome.refused_for_run) return outcome.failed_step;
    std::string text = outcome.failed_step;
    if (!outcome.kept.empty()) {
        if (!text.empty()) text += " ";
        char line[160];
        std::snprintf(line, sizeof line,
                      pick("%zu Dateien ließen sich nicht löschen (%d gelöscht), zum Beispiel: ",
                           "%zu files could not be deleted (%d deleted), for example: "),
                      outcome.kept.size(), outcome.deleted);
        text += line;
        text += outcome.kept.front();
    }
    return text;
}

bool language_is_english() { return std::string_view(lang_pick("de", "en")) == "en"; }

// The store refuses writes (an unread or damaged database): nothing is touched.
bool store_refuses(maintenance_outcome& outcome) {
    if (store_health() == store_condition::fine) return false;
    outcome.failed_step = message_store_failed();
    return true;
}

bool refused_for_run(maintenance_outcome& outcome) {
    if (!discogs_run_active()) return false;
    outcome.refused_for_run = true;
    outcome.failed_step = discogs_run_refusal();
    return true;
}

void reply_outcome(http_reply& reply, const maintenance_outcome& outcome, bool english, bool with_count) {
    if (outcome.refused_for_run) {
        reply_error(reply, 409, outcome.failed_step.c_str());
        return;
    }
    if (!outcome.ok()) {
        reply_error(reply, 500, failure_text(outcome, english).c_str());
        return;
    }
    if (with_count) {
        reply_ok_with_count(reply, outcome.deleted);
    } else {
        reply_json(reply, "{\"ok\":true}");
    }
}

const char* message_backup_failed() {
    return lang_pick("Die Sicherung vorher ist misslungen. Es wurde nichts gelöscht.",
                     "The backup beforehand failed. Nothing was deleted.");
}

void handle_covers_clear(http_reply& reply) {
    const bool english = language_is_english();
    maintenance_outcome outcome;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        outcome = covers_clear();
    }
    reply_outcome(reply, outcome, english, true);
}

void handle_reset(http_reply& reply) {
    const bool english = language_is_english();
    maintenance_outcome outcome;
    bool backup_made = false;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        if (!refused_for_run(outcome)) {
            backup_made = file_exists(settings().db_pfad);
            if (!maintenance_backup_before(reason_before_reset)) {
                outcome.failed_step = message_backup_failed();
                        } else {
                outcome = collection_reset();
            }
        }
    }
    if (backup_made) second_backup_wait();
    reply_outcome(reply, outcome, english, false);
}

void handle_delivery(const http_request& request, http_reply& reply) {
    const bool english = language_is_english();
    std::string expected;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        expected = settings().master_passwort_sha256;
    }
    if (!maintenance_password_ok(form_param(request.body, "passwort"), expected)) {
        // Without the lock: a guess must not hold up every other request.
        pause_ms(maintenance_refusal_pause_ms);
        reply_error(reply, 403, lang_pick("Falsches Master-Passwort.", "Wrong master password."));
        return;
    }
    maintenance_outcome outcome;
    bool backup_made = false;
    bool database_damaged = false;
    std::string backup_before;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        if (!refused_for_run(outcome)) {
            backup_made = file_exists(settings().db_pfad);
            database_damaged = store_health() == store_condition::damaged;
            if (!maintenance_backup_before(reason_before_delivery, &backup_before)) {
                outcome.failed_step = message_backup_failed();
                        }
        }
    }
    if (!outcome.ok()) {
        reply_outcome(reply, outcome, english, true);
        return;
    }
    // The copy to the second place reads the new backup, which the clean-up deletes.
    if (backup_made) second_backup_wait();
    {
        std::lock_guard<std::mutex> hold(app_lock());
        if (!refused_for_run(outcome)) outcome = delivery_cleanup(database_damaged ? backup_before : std::string());
    }
    reply_outcome(reply, outcome, english, true);
}

}  // namespace

bool maintenance_password_ok(std::string_view password, std::string_view expected_hex) {
    if (password.empty()) return false;
    const std::optional<std::array<unsigned char, digest_size>> expected = digest_from_hex(expected_hex);
    if (!expected) return false;
    const std::optional<std::array<unsigned char, 32>> digest = platform_sha256(password);
    return digest && platform_digests_equal(*digest, *expected);
}

bool maintenance_is_image_name(std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    for (const char* extension : image_extensions) {
        if (ends_with_ignoring_case(name, extension)) return true;
    }
    return false;
}

bool maintenance_is_inventory_name(std::string_view name) {
    // Prefix, "%Y-%m-%d_%H%M", ".pdf".
    for (const std::string_view prefix : inventory_prefixes) {
        if (name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = name.substr(prefix.size());
        if (rest.size() != 19 || rest.substr(15) != ".pdf") return false;
        return digits_only(rest.substr(0, 4)) && rest[4] == '-' && digits_only(rest.substr(5, 2)) && rest[7] == '-' &&
               digits_only(rest.substr(8, 2)) && rest[10] == '_' && digits_only(rest.substr(11, 4));
    }
    return false;
}

bool maintenance_backup_before(std::string_view reason, std::string* name_out) {
    return backup_before_replacing(reason, name_out) == backup_failure::none;
}

maintenance_outcome covers_clear() {
    maintenance_outcome outcome;
    collection_data& records = collection();
    if (!records.records.empty()) {
        if (store_refuses(outcome)) return outcome;
        // The records stop naming their covers before the files go, so a failed write leaves
        // every cover in place and named.
        std::vector<std::string> names;
        names.reserve(records.records.size());
        for (record& rec : records.records) {
            names.push_back(rec.fields[field_cover_datei]);
            record_set_field(rec, field_cover_datei, "");
        }
        if (!collection_save_all()) {
            for (size_t i = 0; i < names.size() && i < collection().records.size(); i++) {
                record_set_field(collection().records[i], field_cover_datei, names[i]);
            }
            outcome.failed_step = message_store_failed();
                    return outcome;
        }
    }
    outcome.deleted = sweep_folder(settings().cover_ordner, maintenance_is_image_name, program_files(), outcome);
    return outcome;
}

maintenance_outcome collection_reset() {
    maintenance_outcome outcome;
    // Picked now: the reset empties the language setting.
    const char* settings_failed = message_settings_failed();
    // The store writes nothing into a damaged file; its raw copy is kept by now, so it makes way
    // for a new, empty database.
    if (store_health() == store_condition::damaged) {
        if (!delete_database(outcome) || !store_ensure_open()) {
            outcome.failed_step = message_store_failed();
            return outcome;
        }
    }
    if (store_refuses(outcome)) return outcome;
    if (!empty_the_store()) {
        outcome.failed_step = message_store_failed();
            return outcome;
    }
    outcome.deleted = sweep_folder(settings().cover_ordner, maintenance_is_image_name, program_files(), outcome);
    (void)delete_file(csv_export_path(), outcome);
    if (!settings_back_to_defaults()) outcome.failed_step = settings_failed;
    (void)store_reload();
    return outcome;
}

maintenance_outcome delivery_cleanup(std::string_view kept_backup) {
    maintenance_outcome outcome;
    const settings_record& s = settings();
    // Picked now: the clean-up empties the language setting.
    const char* settings_failed = message_settings_failed();
    const char* database_failed = lang_pick("Die neue, leere Datenbank konnte nicht angelegt werden.",
                                            "The new, empty database could not be created.");
    if (!delete_database(outcome)) {
        outcome.failed_step = lang_pick("Die Datenbank ließ sich nicht löschen. Sonst wurde nichts gelöscht.",
                                        "The database could not be deleted. Nothing else was deleted.");
            return outcome;
    }
    const protected_files kept = program_files();
    (void)delete_file(csv_export_path(), outcome);
    outcome.deleted += sweep_folder(s.cover_ordner, maintenance_is_image_name, kept, outcome);
    outcome.deleted += sweep_backups(s.backup_ordner, kept_backup, kept, outcome);
    (void)sweep_folder(inventory_folder(), maintenance_is_inventory_name, kept, outcome);
    delete_legacy_files(outcome);
    const bool settings_written = settings_back_to_defaults();
    const bool database_ready = store_ensure_open() && file_exists(settings().db_pfad);
    (void)store_reload();
    if (!settings_written) {
        outcome.failed_step = settings_failed;
    } else if (!database_ready || store_health() != store_condition::fine) {
        outcome.failed_step = database_failed;
    }
    return outcome;
}

void handle_maintenance(const http_request& request, http_reply& reply) {
    if (request.method != "POST") {
        reply_error(reply, 405, lang_pick("Nur als Formular aufrufbar.", "Form submission required."));
        return;
    }
    if (request.path == "/api/master/photos-leeren") {
        handle_covers_clear(reply);
    } else if (request.path == "/api/master/zuruecksetzen") {
        handle_reset(reply);
    } else if (request.path == "/api/master/auslieferung") {
        handle_delivery(request, reply);
    } else {
        reply_error(reply, 404, lang_pick("Unbekannte Verwaltungsfunktion.", "Unknown maintenance function."));
    }
}
