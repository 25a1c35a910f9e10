// The SQLite database that keeps the collection between runs: one connection for the whole run,
// loading, writing through, backup copies and restores. Used only under the application lock.
#pragma once
#include <string>
#include <string_view>

#include "collection/record.h"

struct sqlite3;

// --- the connection ---

// Opens (creating folder and file as needed) the database at settings().db_pfad and runs a quick
// integrity check before anything is written. A damaged file, or one whose schema cannot be
// created, gives false, but the connection stays open.
[[nodiscard]] bool store_open();
[[nodiscard]] bool store_ensure_open();
// Harmless when already closed. Forgets the file's condition with the connection.
void store_close();
// Creates missing tables, adds every field column an older database lacks, then the index, in
// one transaction. A file that had tables before is kept changed only when it then passes the
// full integrity check; otherwise it stays as it was and the result is false.
[[nodiscard]] bool store_create_schema(sqlite3* db);
// A database file that is not the open one, such as one taken over from an earlier version:
// checked whole, brought up to the current tables, checked whole again. False when it cannot
// be opened or fails a check; the file then holds what it held before.
[[nodiscard]] bool store_upgrade_file(const std::string& path);

// Whether the collection in memory is the database's content, and so may be written back.
enum class store_condition {
    fine,     // the last load read every row
    unread,   // the last load failed (a busy or unreadable file): memory is not the file's content
    damaged,  // the file failed its integrity check: it is never written to
};
// Writes of records and of the whole collection are refused unless the condition is fine.
[[nodiscard]] store_condition store_health();

// --- moving the collection in and out ---

// Replaces the collection by the database content, in ascending id order, but only when every
// row was read; otherwise the collection stays as it was and writes are refused until a load
// succeeds.
[[nodiscard]] bool store_load();
// Rewrites every table from the collection in one transaction; on failure nothing changed.
[[nodiscard]] bool store_save_all();
// Writes one row and its extra values in one transaction.
[[nodiscard]] bool store_save_record(const record& rec);
// True also when no row had that id.
[[nodiscard]] bool store_delete_record(std::string_view id);

// False when the database file has vanished; the store then starts over with an empty
// database and an empty collection.
bool store_follow_file();
// Follows the file, loads, and drops cover references to missing files; returns how many.
int store_reload();
// store_ensure_open followed by store_reload, for the start: on an existing file the opening's
// quick check runs on a second connection while the collection is read, with the same outcome.
int store_open_and_reload();

// The writes the endpoints call after changing the collection. When the database file has
// vanished, the collection is emptied: after a false collection_save_record the record given
// no longer exists. collection_delete_record is false when no record has that id or when its
// row could not be deleted; the record then stays in memory.
[[nodiscard]] bool collection_save_all();
[[nodiscard]] bool collection_save_record(const record& rec);
[[nodiscard]] bool collection_delete_record(std::string_view id);

// --- other database files ---

// A complete copy of the open database as a new file; a failed copy leaves no file behind.
[[nodiscard]] bool store_copy_to_file(const std::string& path);
// Replaces the open database's content by the file's, which must pass the full integrity check
// before and, brought up to the current tables, after; a failure leaves the content unchanged.
[[nodiscard]] bool store_restore_from_file(const std::string& path);
// Switches off SQLite's reading of a double-quoted name that is no column as a text constant, on
// a connection of any database file; false when it cannot, and the connection is then not used.
[[nodiscard]] bool store_refuse_quoted_constants(sqlite3* db);
// Whether the open database passes the full integrity check (every index against its table).
[[nodiscard]] bool store_is_whole();
// Records in a database file, read on its own connection; -1 when it is none of ours.
[[nodiscard]] long long store_count_in_file(const std::string& path);
