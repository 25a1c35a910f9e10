// Files of earlier versions taken over at start, in two steps around the settings load and the
// database load. Nothing taken over is ever deleted: leftovers go to the backup folder.
#include "settings/migration.h"

#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/text.h"
#include "collection/csv.h"
#include "collection/record.h"
#include "collection/store.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

constexpr const char* token_key = "discogs_token";
// Leftovers of an interrupted save of the old CSV collection, kept for the user to look at.
constexpr const char* leftover_names[] = {"murelo.csv.bak", "murelo.csv.tmp", "schallplatten.csv.bak"};
// Appended to a taken-over file that could not be moved away, so no later start reads it again.
constexpr const char* taken_over_suffix = ".uebernommen";
// Database side files that must travel with the file itself: a hot journal holds the rest of
// an interrupted transaction.
constexpr const char* database_side_suffixes[] = {"-journal", "-wal", "-shm"};

std::optional<std::string>& pending_collection() {
    static std::optional<std::string> path;
    return path;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames; across file systems copies under a temporary name first. An existing target is
// never replaced. A copy whose original cannot be removed counts as a failure.
bool move_without_replacing(const std::string& from, const std::string& to) {
    if (file_exists(to) || folder_exists(to)) return false;
    if (file_move_replace(from, to)) return true;
    const std::optional<std::string> bytes = file_read_all(from);
    if (!bytes) return false;
    const std::string temp = to + ".tmp";
    if (!file_write_all(temp, bytes->data(), bytes->size()) || !file_move_replace(temp, to)) {
        (void)file_delete(temp);
        return false;
    }
    return file_delete(from);
}

// The name itself when free, else the name with "-2", "-3", ... before its extension.
std::string free_name(const std::string& folder, std::string_view stem, std::string_view extension) {
    std::string candidate = path_join(folder, std::string(stem) + std::string(extension));
    for (int n = 2; file_exists(candidate) || folder_exists(candidate); ++n) {
        candidate = path_join(folder, std::string(stem) + "-" + std::to_string(n) + std::string(extension));
    }
    return candidate;
}

// Moves a leftover file into the backup folder under its own name; quietly nothing when absent.
void move_leftover_to_backups(const std::string& path) {
    if (!file_exists(path)) return;
    const std::string& backups = settings().backup_ordner;
    if (backups.empty() || !folder_create_path(backups)) return;
    (void)move_without_replacing(path, free_name(backups, name_of(path), ""));
}

// Moves a legacy database with its side files, the side files first, so the database never
// arrives without the journal it needs. Only a file that is whole and takes the current tables
// is taken over; it is brought up to date where it lies, so that it arrives checked.
void move_legacy_database(const std::string& from, const std::string& to) {
    for (const char* suffix : database_side_suffixes) {
        if (file_exists(to + suffix)) return;  // a stray side file would be applied to the wrong database
    }
    if (!store_upgrade_file(from)) return;
    for (const char* suffix : database_side_suffixes) {
        const std::string side = from + suffix;
        if (file_exists(side) && !move_without_replacing(side, to + suffix)) return;
    }
    (void)move_without_replacing(from, to);
}

void move_settings_into_place(const std::string& from) {
    const std::string& ini = settings().ini_path;
    if (file_exists(ini) || !file_exists(from)) return;
    (void)folder_create_path(folder_of(ini));
    (void)move_without_replacing(from, ini);
}

// Only the token of the oldest settings file is worth keeping; the file itself stays.
void take_token_from(const std::string& path) {
    const std::optional<std::string> text = file_read_all(path);
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.substr(0, std::char_traits<char>::length(token_key)) != token_key) continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string token(line.substr(equals + 1));
        text_trim(token);
        if (!text_is_blank(token)) settings().discogs_token = token;
        return;
    }
}

// After the records are stored: the file goes to the backup folder as a CSV backup, or is at
// least renamed, so no later start takes it over a second time.
void put_taken_over_file_away(const std::string& path) {
    const std::string& backups = settings().backup_ordner;
    const std::string stem = "korvanta_" + time_file_stamp() + "-vor-umstellung";
    if (!backups.empty() && folder_create_path(backups) &&
        move_without_replacing(path, free_name(backups, stem, ".csv"))) {
        return;
    }
    const std::string renamed = free_name(folder_of(path), name_of(path) + taken_over_suffix, "");
    (void)move_without_replacing(path, renamed);
}

}  // namespace

void migrate_legacy_files() {
    const settings_record& s = settings();
    const std::string data_folder = folder_of(s.db_pfad);
    const std::string& root = s.data_root;
    (void)folder_create_path(data_folder);

    pending_collection().reset();
    for (const std::string& candidate : {path_join(data_folder, "murelo.csv"), path_join(root, "murelo.csv"),
                                         path_join(root, "schallplatten.csv")}) {
        if (file_exists(candidate)) {
            pending_collection() = candidate;
            break;
        }
    }

    for (const char* name : leftover_names) move_leftover_to_backups(path_join(root, name));

    const std::string legacy_db = path_join(data_folder, "murelo.db");
    if (!file_exists(s.db_pfad) && file_exists(legacy_db)) move_legacy_database(legacy_db, s.db_pfad);

    move_settings_into_place(path_join(data_folder, "murelo.ini"));
    (void)file_delete(path_join(data_folder, "murelo.port"));
    move_settings_into_place(path_join(root, "murelo.ini"));
    if (!file_exists(s.ini_path)) take_token_from(path_join(root, "schallplatten.ini"));
}

int migrate_legacy_collection() {
    if (!pending_collection()) return 0;
    const std::string path = std::move(*pending_collection());
    pending_collection().reset();
    if (!file_exists(path)) return 0;

    collection_data fresh;
    std::string error_text;
    if (!csv_read_collection(path, fresh, error_text)) return 0;
    const int count = static_cast<int>(fresh.records.size());
    if (!csv_store_collection(std::move(fresh))) return 0;

    put_taken_over_file_away(path);
    move_leftover_to_backups(path + ".bak");
    return count;
}

std::optional<std::string> migrate_pending_collection() { return pending_collection(); }
