// Backups in the backup folder: the name rule, making, rotating, listing, restoring, deleting.
// Files are only ever created under a temporary name and renamed; only pattern names are removed.
#include "backup/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "backup/second_location.h"
#include "base/clock.h"
#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/slug.h"
#include "base/text.h"
#include "collection/csv.h"
#include "collection/record.h"
#include "collection/store.h"
#include "online/run_lock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/system.h"
#include "settings/settings.h"


namespace {

constexpr size_t reason_slug_buffer = 40;
constexpr size_t reason_slug_max = 30;
constexpr size_t backup_name_max = 255;
constexpr const char* backup_prefix = "korvanta_";
constexpr const char* temporary_suffix = ".part";
constexpr const char* reason_before_restore = "vor-wiederherstellung";

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text_equals_ignoring_case(text.substr(text.size() - tail.size()), tail);
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool digits_at(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) return false;
    for (size_t i = at; i < at + count; i++) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

// "%Y-%m-%d_%H%M" at the given place.
bool time_stamp_at(std::string_view text, size_t at) {
    return digits_at(text, at, 4) && text.size() > at + 15 && text[at + 4] == '-' && digits_at(text, at + 5, 2) &&
           text[at + 7] == '-' && digits_at(text, at + 8, 2) && text[at + 10] == '_' && digits_at(text, at + 11, 4);
}

std::string backup_folder() { return settings().backup_ordner; }

std::string path_in_backup_folder(std::string_view name) { return path_join(backup_folder(), name); }

// The live database, whatever name or link leads to it.
bool is_live_database(const std::string& path) {
    const std::optional<entry_info> file = entry_info_followed(path);
    const std::optional<entry_info> database = entry_info_followed(settings().db_pfad);
    return file && database && file->device == database->device && file->inode == database->inode;
}

std::string unique_temporary_suffix() {
    static std::atomic<unsigned> counter{0};
    return "." + std::to_string(platform_process_number()) + "-" + std::to_string(counter.fetch_add(1)) + temporary_suffix;
}

void remove_temporary(const std::string& path) {
    (void)file_delete(path);
    (void)file_delete(path + "-journal");
}

// Writes the database into the folder under a temporary name, then renames it to the first
// free name; a name taken meanwhile makes it try the next one instead of replacing it.
std::optional<std::string> write_backup_file(const std::string& folder, std::string_view reason) {
    std::optional<std::string> name = backup_free_name(folder, reason);
    if (!name) return std::nullopt;
    const std::string temporary = path_join(folder, *name + unique_temporary_suffix());
    if (!store_copy_to_file(temporary)) {
        remove_temporary(temporary);
        return std::nullopt;
    }
    (void)file_delete(temporary + "-journal");
    for (;;) {
        const rename_result renamed = file_rename_no_replace(temporary, path_join(folder, *name));
        if (renamed == rename_result::done) break;
        if (renamed == rename_result::target_exists) name = backup_free_name(folder, reason);
        if (renamed == rename_result::failed || !name) {
            remove_temporary(temporary);
            return std::nullopt;
        }
    }
    folder_sync(folder);
    return name;
}

void rotate(const std::string& folder, const std::set<std::string>& protect) {
    const int keep = settings().backups_behalten;
    if (keep <= 0) return;
    for (const std::string& name : backup_rotation_victims(backup_list_in(folder), keep, protect)) {
        (void)file_delete(path_join(folder, name));
    }
}

bool make_backup(std::string_view reason, std::string* name_out, const std::set<std::string>& protect) {
    const std::string folder = backup_folder();
    if (folder.empty()) return false;
    (void)folder_create_path(folder);
    const std::optional<std::string> name = write_backup_file(folder, reason);
    if (!name) return false;
    if (name_out) *name_out = *name;
    std::set<std::string> kept = protect;
    kept.insert(*name);
    rotate(folder, kept);
    second_backup_step(path_join(folder, *name), reason);
    return true;
}

// --- checking a backup before anything changes ---

struct db_closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

struct stmt_finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// A database of this program that reads without damage: opened read-only, with the records
// table, passing SQLite's quick integrity check.
bool database_backup_usable(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, db_closer> db(raw);
    if (rc != SQLITE_OK) return false;
    auto single_text = [&](const char* sql) -> std::optional<std::string> {
        sqlite3_stmt* stmt_raw = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_raw);
            return std::nullopt;
        }
        std::unique_ptr<sqlite3_stmt, stmt_finalizer> stmt(stmt_raw);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
        const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
        std::string value = text ? reinterpret_cast<const char*>(text) : "";
        // quick_check lists one row per problem; a second row means more than "ok".
        if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::nullopt;
        return value;
    };
    const std::optional<std::string> table =
        single_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'platten';");
    if (!table || *table != "platten") return false;
    const std::optional<std::string> check = single_text("PRAGMA quick_check;");
    return check && *check == "ok";
}

// Loads the database into the collection only when the whole load succeeds; otherwise the
// collection stays as it was.
bool load_all_or_nothing() {
    collection_data kept = std::move(collection());
    collection_clear();
    if (!store_load()) {
        collection_replace(std::move(kept));
        return false;
    }
    collection_data fresh = std::move(collection());
    collection_replace(std::move(fresh));
    return true;
}

const char* message_not_found() { return lang_pick("Backup-Datei nicht gefunden.", "Backup file not found."); }

restore_outcome refused(const char* text) {
    restore_outcome outcome;
    outcome.reason_text = text;
    return outcome;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A complete copy on the disk, or no file at all.
// Piece by piece through one buffer, so a large file never needs its own size in memory.
bool copy_file_synced(const std::string& from, const std::string& to) {
    const raw_file source = raw_file_open_read(from);
    if (source == raw_file_invalid) return false;
    const raw_file out = raw_file_create_new(to);
    if (out == raw_file_invalid) {
        (void)raw_file_close(source);
        return false;
    }
    bool ok = raw_file_copy_rest(source, out);
    (void)raw_file_close(source);
    ok = ok && raw_file_sync(out);
    ok = raw_file_close(out) && ok;
    if (!ok) (void)file_delete(to);
    return ok;
}

// Puts a checked database file in place of the live one: a full copy beside it, then one rename,
// so an interrupted restore leaves either the old or the new file and never a mix. The store's
// connection is closed meanwhile and opened again on the new file (which also brings an older
// backup's table up to the current columns).
bool replace_database_file(const std::string& source) {
    const std::string database = settings().db_pfad;
    const std::string folder = folder_of(database);
    const std::string temporary = database + unique_temporary_suffix();
    if (!copy_file_synced(source, temporary)) return false;
    store_close();
    const bool moved = file_move_replace(temporary, database);
    if (moved) {
        folder_sync(folder);
    } else {
        (void)file_delete(temporary);
    }
    return store_open() && moved;
}

bool restore_database_file(const std::string& path, const std::string& backup_before_path) {
    if (replace_database_file(path) && load_all_or_nothing()) return true;
    // The new file could not be opened or read into memory: the database goes back to the copy
    // made just before (the same content when the failure came before the rename), and the
    // collection in memory was never touched.
    if (!backup_before_path.empty()) (void)replace_database_file(backup_before_path);
    return false;
}

bool restore_csv_collection(collection_data&& fresh) {
    if (!csv_store_collection(std::move(fresh))) return false;
    // What the database now holds (ids as numbers) is what the page should see.
    (void)load_all_or_nothing();
    return true;
}

void reply_not_found(http_reply& reply) { reply_error(reply, 400, message_not_found()); }

}  // namespace

// --- names ---

std::string backup_reason_suffix(std::string_view reason) {
    if (reason.empty() || reason == "manuell") return std::string();
    return "-" + slug(reason, reason_slug_buffer, reason_slug_max);
}

std::string backup_file_name(std::string_view stamp, int number, std::string_view reason) {
    std::string name = backup_prefix;
    name += stamp;
    if (number > 1) name += "-" + std::to_string(number);
    name += backup_reason_suffix(reason);
    name += ".db";
    return name;
}

std::optional<std::string> backup_free_name(const std::string& folder, std::string_view reason) {
    for (int number = 1; number <= backup_number_limit; number++) {
        const std::string name = backup_file_name(time_file_stamp(), number, reason);
        // Any entry counts as taken, a dangling link or a folder too.
        if (!entry_info_of(path_join(folder, name))) return name;
    }
    return std::nullopt;
}

bool backup_name_valid(std::string_view name) {
    if (name.empty() || name.size() > backup_name_max || name[0] == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) return false;
    }
    return (name.size() > 3 && ends_with_ignoring_case(name, ".db")) ||
           (name.size() > 4 && ends_with_ignoring_case(name, ".csv"));
}

bool backup_name_follows_pattern(std::string_view name) {
    if (!backup_name_valid(name) || !starts_with(name, backup_prefix)) return false;
    const size_t stamp_at = std::string_view(backup_prefix).size();
    if (!time_stamp_at(name, stamp_at)) return false;
    const size_t extension = ends_with_ignoring_case(name, ".db") ? name.size() - 3 : name.size() - 4;
    const size_t rest_at = stamp_at + 15;
    if (extension < rest_at) return false;
    const std::string_view rest = name.substr(rest_at, extension - rest_at);
    if (rest.empty()) return true;
    // Running number and reason slug: lower-case letters, digits and single dashes.
    if (rest[0] != '-' || rest.back() == '-') return false;
    for (size_t i = 0; i < rest.size(); i++) {
        const char c = rest[i];
        const bool allowed = (c >= 'a' && c <= 'z') || is_digit(c) || c == '-';
        if (!allowed || (c == '-' && i > 0 && rest[i - 1] == '-')) return false;
    }
    return true;
}

bool backup_is_db_name(std::string_view name) { return name.size() >= 4 && ends_with_ignoring_case(name, ".db"); }

// --- the folder ---

std::vector<backup_entry> backup_list_in(const std::string& folder) {
    std::vector<backup_entry> entries;
    entries.reserve(32);
    folder_list_files(folder, [&](const std::string& name) {
        const bool listed = (name.size() > 3 && ends_with_ignoring_case(name, ".db")) ||
                            (name.size() > 4 && ends_with_ignoring_case(name, ".csv"));
        if (!listed) return;
        backup_entry entry;
        entry.name = name;
        if (const std::optional<entry_info> info = entry_info_followed(path_join(folder, name))) {
            entry.modified = info->modified;
            entry.modified_ns = info->modified_ns;
            entry.size = info->size;
        }
        entries.push_back(std::move(entry));
    });
    // Newest first. Names break ties: the listing order of a Linux folder means nothing, and
    // two backups within one second carry their order in the running number.
    std::sort(entries.begin(), entries.end(), [](const backup_entry& a, const backup_entry& b) {
        if (a.modified_ns != b.modified_ns) return a.modified_ns > b.modified_ns;
        if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
        return a.name > b.name;
    });
    return entries;
}

std::vector<backup_entry> backup_list() { return backup_list_in(backup_folder()); }

long long backup_csv_row_count(std::string_view bytes) {
    long long lines = 0;
    bool in_quotes = false;
    bool content = false;
    for (const char c : bytes) {
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == '\n' && !in_quotes) {
            if (content) lines++;
            content = false;
        } else if (c != '\r' && c != ' ') {
            content = true;
        }
    }
    if (content) lines++;
    return lines > 0 ? lines - 1 : 0;
}

void backup_list_json(strbuf& out) {
    const std::string folder = backup_folder();
    strbuf_append(out, "{\"backups\":[");
    bool first = true;
    for (const backup_entry& entry : backup_list_in(folder)) {
        const std::string path = path_join(folder, entry.name);
        const bool is_db = backup_is_db_name(entry.name);
        long long count = -1;
        if (is_db) {
            count = store_count_in_file(path);
        } else if (std::optional<std::string> bytes = file_read_all(path)) {
            count = backup_csv_row_count(*bytes);
        }
        char when[32] = "";
        const time_t seconds = static_cast<time_t>(entry.modified);
        struct tm local {};
        if (platform_local_time(seconds, local)) std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &local);

        if (!first) strbuf_append(out, ",");
        first = false;
        strbuf_append(out, "{\"datei\":");
        json_append_string(out, entry.name);
        strbuf_append(out, ",\"zeitpunkt\":");
        json_append_string(out, when);
        strbuf_appendf(out, ",\"groesse\":%" PRId64 ",\"platten\":%lld,\"art\":\"%s\"}", entry.size, count,
                       is_db ? "db" : "csv");
    }
    strbuf_append(out, "]}");
}

std::vector<std::string> backup_rotation_victims(const std::vector<backup_entry>& newest_first, int keep,
                                                 const std::set<std::string>& protect) {
    std::vector<std::string> victims;
    if (keep <= 0) return victims;
    int position = 0;
    for (const backup_entry& entry : newest_first) {
        // Files of other names are neither counted nor touched: they are not ours to remove.
        if (!backup_name_follows_pattern(entry.name)) continue;
        if (position++ < keep || protect.count(entry.name) != 0) continue;
        victims.push_back(entry.name);
    }
    return victims;
}

// --- operations ---

bool backup_make(std::string_view reason, std::string* name_out) { return make_backup(reason, name_out, {}); }

bool backup_make_if_collection(std::string_view reason, std::string* name_out) {
    if (!file_exists(settings().db_pfad)) return false;
    return backup_make(reason, name_out);
}

restore_outcome backup_restore(std::string_view name) {
    if (!backup_name_valid(name)) return refused(message_not_found());
    const std::string path = path_in_backup_folder(name);
    // Only a plain file in the backup folder itself; a link could lead anywhere.
    const std::optional<entry_info> entry = entry_info_of(path);
    if (!entry || !entry->regular || is_live_database(path)) return refused(message_not_found());

    const bool is_db = backup_is_db_name(name);
    collection_data from_csv;
    if (is_db) {
        if (!database_backup_usable(path)) {
            return refused(lang_pick("Die Backup-Datei ist beschädigt oder keine Sammlung dieses Programms.",
                                     "The backup file is damaged or not a collection of this program."));
        }
    } else {
        std::string error_text;
        if (!csv_read_collection(path, from_csv, error_text)) return refused(error_text.c_str());
    }

    restore_outcome outcome;
    std::string backup_before_path;
    if (file_exists(settings().db_pfad)) {
        // Without this copy the collection being replaced could not be had back.
        if (!make_backup(reason_before_restore, &outcome.backup_before, {std::string(name)})) {
            return refused(lang_pick("Vor der Wiederherstellung ließ sich kein Backup anlegen; es wurde nichts geändert.",
                                     "No backup could be made before the restore; nothing was changed."));
        }
        backup_before_path = path_in_backup_folder(outcome.backup_before);
    }

    bool restored = false;
    if (is_db) {
        restored = restore_database_file(path, backup_before_path);
    } else {
        restored = restore_csv_collection(std::move(from_csv));
    }
    if (!restored) {
        outcome.reason_text = message_not_found();
        return outcome;
    }
    (void)collection_drop_missing_covers();
    outcome.ok = true;
    return outcome;
}

bool backup_delete(std::string_view name) {
    if (!backup_name_follows_pattern(name)) return false;
    const std::string path = path_in_backup_folder(name);
    const std::optional<entry_info> entry = entry_info_of(path);
    if (!entry || !entry->regular || is_live_database(path)) return false;
    return file_delete(path);
}

void backup_remove_leftovers() {
    // A restore cut off before its rename leaves its copy beside the database.
    const std::string database = settings().db_pfad;
    const std::string database_name = database.substr(database.find_last_of(path_separators) + 1);
    folder_list_files(folder_of(database), [&](const std::string& name) {
        if (starts_with(name, database_name + ".") && ends_with_ignoring_case(name, temporary_suffix)) {
            (void)file_delete(path_join(folder_of(database), name));
        }
    });
    const std::string folder = backup_folder();
    folder_list_files(folder, [&](const std::string& name) {
        if (!starts_with(name, backup_prefix)) return;
        if (ends_with_ignoring_case(name, temporary_suffix) ||
            ends_with_ignoring_case(name, std::string(temporary_suffix) + "-journal")) {
            (void)file_delete(path_join(folder, name));
        }
    });
}

// --- endpoints ---

void handle_backup_list(const http_request&, http_reply& reply) {
    strbuf out;
    backup_list_json(out);
    reply_json(reply, out.view());
}

void handle_backup_make(const http_request& request, http_reply& reply) {
    std::string reason = form_param(request.body, "anlass");
    text_trim(reason);
    if (reason.empty()) reason = "manuell";
    std::string name;
    bool made = false;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        made = backup_make_if_collection(reason, &name);
    }
    if (!made) {
        reply_error(reply, 400,
                    lang_pick("Es gibt noch keine Sammlung, die gesichert werden könnte.",
                              "There is no collection to back up yet."));
        return;
    }
    second_backup_wait();
    strbuf out;
    strbuf_append(out, "{\"datei\":");
    json_append_string(out, name);
    strbuf_append(out, "}");
    reply_json(reply, out.view());
}

void handle_backup_restore(const http_request& request, http_reply& reply) {
    const std::string name = form_param(request.body, "datei");
    restore_outcome outcome;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        // Checked under the lock the run lock's own endpoint runs under, so no run starts between.
        if (discogs_run_active()) {
            reply_error(reply, 409, discogs_run_refusal());
            return;
        }
        outcome = backup_restore(name);
        count = collection().records.size();
    }
    if (!outcome.backup_before.empty()) second_backup_wait();
    if (!outcome.ok) {
        reply_error(reply, 400, outcome.reason_text.empty() ? message_not_found() : outcome.reason_text.c_str());
        return;
    }
    strbuf out;
    strbuf_appendf(out, "{\"ok\":true,\"anzahl\":%zu,\"sicherung\":", count);
    json_append_string(out, outcome.backup_before);
    strbuf_append(out, "}");
    reply_json(reply, out.view());
}

void handle_backup_delete(const http_request& request, http_reply& reply) {
    if (!backup_delete(form_param(request.body, "datei"))) {
        reply_not_found(reply);
        return;
    }
    reply_json(reply, "{\"ok\":true}");
}
