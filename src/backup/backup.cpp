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
constexpr const char* reason_damaged = "beschaedigt";
// Room beyond the copy's own size below which a failed copy is put down to a full disk: a
// journal and the file system's own blocks need some.
constexpr int64_t free_space_margin = 64 * 1024;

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

// The raw copy of a damaged database: a backup name with the reason "beschaedigt", running
// number or not.
bool is_damaged_copy_name(std::string_view name) {
    const std::string tail = std::string("-") + reason_damaged + ".db";
    return ends_with_ignoring_case(name, tail);
}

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

// The live database file byte for byte, as it lies on the disk: the one copy a damaged file,
// which the store never copies, can have.
bool copy_live_file(const std::string& to) { return copy_file_synced(settings().db_pfad, to); }

// Writes a copy into the folder under a temporary name, then renames it to the first free name;
// a name taken meanwhile makes it try the next one instead of replacing it.
std::optional<std::string> write_backup_file(const std::string& folder, std::string_view reason,
                                             bool (*copy_to)(const std::string& path)) {
    std::optional<std::string> name = backup_free_name(folder, reason);
    if (!name) return std::nullopt;
    const std::string temporary = path_join(folder, *name + unique_temporary_suffix());
    if (!copy_to(temporary)) {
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

// Whether the folder's drive lacks the room for a copy of that many bytes: a failed copy is then
// put down to a full disk rather than to anything else.
bool lacks_space_for(const std::string& folder, int64_t bytes) {
    const int64_t free = folder_free_space(folder);
    return free >= 0 && free < bytes + free_space_margin;
}

int64_t size_of(const std::string& path) {
    const std::optional<entry_info> info = entry_info_followed(path);
    return info ? info->size : 0;
}

backup_failure copy_failure_in(const std::string& folder) {
    return lacks_space_for(folder, size_of(settings().db_pfad)) ? backup_failure::no_space : backup_failure::write_failed;
}

backup_failure write_into_backup_folder(std::string_view reason, std::string* name_out,
                                        const std::set<std::string>& protect,
                                        bool (*copy_to)(const std::string& path)) {
    const std::string folder = backup_folder();
    if (folder.empty()) return backup_failure::write_failed;
    (void)folder_create_path(folder);
    const std::optional<std::string> name = write_backup_file(folder, reason, copy_to);
    if (!name) return copy_failure_in(folder);
    if (name_out) *name_out = *name;
    std::set<std::string> kept = protect;
    kept.insert(*name);
    rotate(folder, kept);
    second_backup_step(path_join(folder, *name), reason);
    return backup_failure::none;
}

// A damaged database is never copied through the store (its copy would be a backup like any
// other and push good ones out); it is kept as a raw copy of its own kind instead.
backup_failure make_backup(std::string_view reason, std::string* name_out, const std::set<std::string>& protect) {
    if (store_health() == store_condition::damaged) return backup_failure::database_damaged;
    return write_into_backup_folder(reason, name_out, protect, store_copy_to_file);
}

// The backup a step that replaces the database needs first: an ordinary one, or for a damaged
// database its raw copy; none needed when there is no database file.
backup_failure make_backup_before(std::string_view reason, std::string* name_out, const std::set<std::string>& protect) {
    if (!file_exists(settings().db_pfad)) return backup_failure::none;
    if (store_health() == store_condition::damaged) {
        return write_into_backup_folder(reason_damaged, name_out, protect, copy_live_file);
    }
    return make_backup(reason, name_out, protect);
}

// --- checking a backup before anything changes ---

struct db_closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

struct stmt_finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

enum class backup_file_state { usable, damaged, foreign };

// The first row's first column of a statement as text. The result is SQLite's code: SQLITE_ROW
// with a value, SQLITE_DONE for no row, else the error of the prepare or the step. single tells
// whether that row was the only one.
int first_text(sqlite3* db, const char* sql, std::string& value, bool& single) {
    sqlite3_stmt* stmt_raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql, -1, &stmt_raw, nullptr);
    std::unique_ptr<sqlite3_stmt, stmt_finalizer> stmt(stmt_raw);
    if (prepared != SQLITE_OK) return prepared;
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return rc;
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    value = text ? reinterpret_cast<const char*>(text) : "";
    single = sqlite3_step(stmt.get()) == SQLITE_DONE;
    return rc;
}

// Whether a .db file is a database of this program that reads without damage (opened read-only,
// with the records table, passing SQLite's full integrity check), a database file that is
// damaged, or something else altogether.
backup_file_state database_backup_state(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, db_closer> db(raw);
    if (rc != SQLITE_OK) return backup_file_state::foreign;
    // A name that is no column must be an error here too, never read as a text constant.
    if (!store_refuse_quoted_constants(db.get())) return backup_file_state::damaged;
    std::string value;
    bool single = false;
    const int table =
        first_text(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'platten';", value, single);
    // No database at all, or one without the records table: nothing of this program.
    if ((table & 0xff) == SQLITE_NOTADB || table == SQLITE_DONE) return backup_file_state::foreign;
    if (table != SQLITE_ROW) return backup_file_state::damaged;
    // The full check, every index against its table: the file is to replace the collection.
    // It lists one row per problem; a second row means more than "ok".
    const int check = first_text(db.get(), "PRAGMA integrity_check;", value, single);
    return check == SQLITE_ROW && single && value == "ok" ? backup_file_state::usable : backup_file_state::damaged;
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

const char* message_backup_file_damaged() {
    return lang_pick("Die Backup-Datei ist beschädigt.", "The backup file is damaged.");
}

const char* message_not_a_collection() {
    return lang_pick("Die Datei ist keine Sammlung dieses Programms.", "The file is not a collection of this program.");
}

const char* message_no_backup_before(backup_failure failure) {
    if (failure == backup_failure::no_space) {
        return lang_pick("Für das Backup vor der Wiederherstellung ist kein Platz mehr frei; es wurde nichts geändert.",
                         "There is no space left for the backup before the restore; nothing was changed.");
    }
    return lang_pick("Vor der Wiederherstellung ließ sich kein Backup anlegen; es wurde nichts geändert.",
                     "No backup could be made before the restore; nothing was changed.");
}

const char* message_restore_failed(bool no_space) {
    if (no_space) {
        return lang_pick("Auf dem Laufwerk der Datenbank ist kein Platz mehr frei; die Sammlung ist unverändert.",
                         "There is no space left on the database's drive; the collection is unchanged.");
    }
    return lang_pick("Die Wiederherstellung ist misslungen; die Sammlung ist unverändert.",
                     "The restore failed; the collection is unchanged.");
}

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
    if (replace_database_file(path) && store_is_whole() && load_all_or_nothing()) return true;
    // The new file could not be opened or read into memory: the database goes back to the copy
    // made just before (the same content when the failure came before the rename), and the
    // collection in memory was never touched.
    if (!backup_before_path.empty()) (void)replace_database_file(backup_before_path);
    return false;
}

// The damaged file makes way for a new, empty database (its raw copy is already kept), since
// the store writes nothing into a damaged file.
bool start_from_empty_database() {
    const std::string database = settings().db_pfad;
    store_close();
    if (!file_delete(database)) {
        (void)store_open();
        return false;
    }
    // A journal beside it belongs to the damaged file and would be played into the new one.
    (void)file_delete(database + "-journal");
    folder_sync(folder_of(database));
    return store_open();
}

// damaged_copy names the raw copy of a damaged database, which comes back when the rows of the
// CSV file cannot be stored; empty for a database that was fine.
bool restore_csv_collection(collection_data&& fresh, const std::string& damaged_copy) {
    const bool stored = (damaged_copy.empty() || start_from_empty_database()) && csv_store_collection(std::move(fresh));
    if (!stored) {
        if (!damaged_copy.empty()) (void)replace_database_file(damaged_copy);
        return false;
    }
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
        // A named pipe, device or socket is no backup, and opening a pipe would wait for a writer.
        const std::optional<entry_info> own = entry_info_of(path_join(folder, name));
        if (!own || (!own->regular && !own->link)) return;
        backup_entry entry;
        entry.name = name;
        entry.plain = own->regular;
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
        long long count = -1;  // also for a link: listed, not counted
        if (entry.plain && is_db) {
            count = store_count_in_file(path);
        } else if (entry.plain) {
            if (std::optional<std::string> bytes = file_read_all(path)) count = backup_csv_row_count(*bytes);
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
    bool damaged_copy_seen = false;
    for (const backup_entry& entry : newest_first) {
        // Files of other names are neither counted nor touched: they are not ours to remove.
        if (!backup_name_follows_pattern(entry.name)) continue;
        // The newest raw copy of a damaged database may be all that is left of its records.
        const bool newest_damaged_copy = !damaged_copy_seen && is_damaged_copy_name(entry.name);
        damaged_copy_seen = damaged_copy_seen || newest_damaged_copy;
        if (position++ < keep || protect.count(entry.name) != 0 || newest_damaged_copy) continue;
        victims.push_back(entry.name);
    }
    return victims;
}

// --- operations ---

const char* backup_failure_text(backup_failure failure) {
    switch (failure) {
    case backup_failure::none:
        return "";
    case backup_failure::no_collection:
        return lang_pick("Es gibt noch keine Sammlung, die gesichert werden könnte.",
                         "There is no collection to back up yet.");
    case backup_failure::database_damaged:
        return lang_pick("Die Datenbank ist beschädigt und wird nicht gesichert. Stelle die Sammlung aus einem "
                         "Backup wieder her.",
                         "The database is damaged and is not backed up. Restore the collection from a backup.");
    case backup_failure::no_space:
        return lang_pick("Auf dem Laufwerk des Backup-Ordners ist kein Platz mehr frei.",
                         "There is no space left on the backup folder's drive.");
    case backup_failure::write_failed:
        return lang_pick("Das Backup konnte nicht geschrieben werden.", "The backup could not be written.");
    }
    return "";
}

bool backup_make(std::string_view reason, std::string* name_out) {
    return make_backup(reason, name_out, {}) == backup_failure::none;
}

bool backup_make_if_collection(std::string_view reason, std::string* name_out) {
    return backup_make_if_collection_checked(reason, name_out) == backup_failure::none;
}

backup_failure backup_make_if_collection_checked(std::string_view reason, std::string* name_out) {
    if (!file_exists(settings().db_pfad)) return backup_failure::no_collection;
    return make_backup(reason, name_out, {});
}

backup_failure backup_before_replacing(std::string_view reason, std::string* name_out) {
    return make_backup_before(reason, name_out, {});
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
        const backup_file_state state = database_backup_state(path);
        if (state == backup_file_state::damaged) return refused(message_backup_file_damaged());
        if (state == backup_file_state::foreign) return refused(message_not_a_collection());
    } else {
        std::string error_text;
        if (!csv_read_collection(path, from_csv, error_text)) return refused(error_text.c_str());
    }

    restore_outcome outcome;
    const bool database_damaged = store_health() == store_condition::damaged;
    // Without this copy the collection being replaced could not be had back.
    const backup_failure before = make_backup_before(reason_before_restore, &outcome.backup_before, {std::string(name)});
    if (before != backup_failure::none) return refused(message_no_backup_before(before));
    const std::string backup_before_path =
        outcome.backup_before.empty() ? std::string() : path_in_backup_folder(outcome.backup_before);

    bool restored = false;
    if (is_db) {
        restored = restore_database_file(path, backup_before_path);
    } else {
        restored = restore_csv_collection(std::move(from_csv), database_damaged ? backup_before_path : std::string());
    }
    if (!restored) {
        outcome.reason_text = message_restore_failed(lacks_space_for(folder_of(settings().db_pfad), entry->size));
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
    backup_failure failure = backup_failure::none;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        failure = backup_make_if_collection_checked(reason, &name);
    }
    if (failure != backup_failure::none) {
        reply_error(reply, 400, backup_failure_text(failure));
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
