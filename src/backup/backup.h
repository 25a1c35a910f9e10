// Backups in the backup folder: names with reasons and running numbers, making, rotating,
// listing, restoring and deleting, and their endpoints. The copy to a second place is
// second_location's. Everything here runs under the application lock unless said otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/strbuf.h"
#include "web/http_server.h"

// The highest running number tried before a backup is refused rather than replacing a file.
constexpr int backup_number_limit = 9999;

// --- names ---

// "" for no reason or "manuell", else "-" and the reason as a file-name slug.
[[nodiscard]] std::string backup_reason_suffix(std::string_view reason);
// korvanta_<time>[-<n>]<suffix>.db for the given time stamp and running number (1: no number).
[[nodiscard]] std::string backup_file_name(std::string_view stamp, int number, std::string_view reason);
// The first name of the rule that names no file in the folder (time stamp read anew for every
// try); none when even the last running number is taken. Never an existing name.
[[nodiscard]] std::optional<std::string> backup_free_name(const std::string& folder, std::string_view reason);
// A name from the page: a plain file name ending in .db or .csv, without "..", separators,
// control bytes or a leading dot.
[[nodiscard]] bool backup_name_valid(std::string_view name);
// A name this program gives its backups (also the CSV safety copies of earlier versions):
// only such files are ever rotated or deleted.
[[nodiscard]] bool backup_name_follows_pattern(std::string_view name);
// Whether the name is listed as a database backup (else a CSV one).
[[nodiscard]] bool backup_is_db_name(std::string_view name);

// --- the folder ---

struct backup_entry {
    std::string name;
    int64_t modified = 0;     // seconds since 1970
    int64_t modified_ns = 0;  // the same to the nanosecond, for the order only
    int64_t size = -1;
    // A plain file in the folder itself; a symbolic link is listed but never opened, since
    // what it leads to lies outside the folder.
    bool plain = false;
};

// The .db and .csv files of the folder, newest first.
[[nodiscard]] std::vector<backup_entry> backup_list_in(const std::string& folder);
[[nodiscard]] std::vector<backup_entry> backup_list();
void backup_list_json(strbuf& out);
// Data lines of a CSV text: lines with content outside quoted line breaks, less the heading.
[[nodiscard]] long long backup_csv_row_count(std::string_view bytes);
// The names rotation deletes from a newest-first list: pattern names beyond the keep newest,
// never a protected one nor the newest raw copy of a damaged database. keep of 0 or less keeps all.
[[nodiscard]] std::vector<std::string> backup_rotation_victims(const std::vector<backup_entry>& newest_first, int keep,
                                                              const std::set<std::string>& protect);

// --- operations ---

// Why a backup was not made.
enum class backup_failure {
    none,
    no_collection,     // there is no database file yet
    database_damaged,  // the database failed its integrity check; the store copies none of it
    no_space,          // the backup folder's drive has no room for the copy
    write_failed,      // any other failure to write the copy
};
// The failure in the user's language; empty for none.
[[nodiscard]] const char* backup_failure_text(backup_failure failure);

// One backup into the backup folder, written under a temporary name and renamed when complete,
// then rotation, then the second location's step. True when the local backup was written.
[[nodiscard]] bool backup_make(std::string_view reason, std::string* name_out = nullptr);
// backup_make when the database file exists, else false.
[[nodiscard]] bool backup_make_if_collection(std::string_view reason, std::string* name_out = nullptr);
[[nodiscard]] backup_failure backup_make_if_collection_checked(std::string_view reason, std::string* name_out = nullptr);
// The backup before a step that replaces or wipes the database. A damaged database is kept
// byte for byte instead, under a backup name with the reason "beschaedigt" (rotation keeps the
// newest of those). None is made, and none is a failure, when there is no database file; the
// name is then left empty.
[[nodiscard]] backup_failure backup_before_replacing(std::string_view reason, std::string* name_out = nullptr);

struct restore_outcome {
    bool ok = false;
    std::string backup_before;  // name of the backup made first; empty when none was needed
    std::string reason_text;    // why it was refused, in the user's language; empty on success
};
// Checks the backup, makes the backup before it (which must succeed), then replaces database and
// collection together: on any failure both are exactly as before.
[[nodiscard]] restore_outcome backup_restore(std::string_view name);
// Deletes one backup of the pattern; true when it was deleted.
[[nodiscard]] bool backup_delete(std::string_view name);
// Removes temporary files that a backup cut off by the end of the process left behind; only
// at start, before anything else could be writing them.
void backup_remove_leftovers();

// --- endpoints ---

void handle_backup_list(const http_request& request, http_reply& reply);
// Take the application lock themselves: the copy to the second place runs after it is released.
void handle_backup_make(const http_request& request, http_reply& reply);
void handle_backup_restore(const http_request& request, http_reply& reply);
void handle_backup_delete(const http_request& request, http_reply& reply);
