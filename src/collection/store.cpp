// The collection's SQLite store: schema and column migration, load, write-through, backup copies.
// Messages for the user are left to the callers; every operation only reports success or failure.
#include "collection/store.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "platform/system.h"
#include "settings/settings.h"

namespace {

// Covers other processes that briefly hold the file, such as a virus scanner or a sync tool.
constexpr int busy_timeout_ms = 4000;

struct db_closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
using db_handle = std::unique_ptr<sqlite3, db_closer>;

struct stmt_finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using stmt_handle = std::unique_ptr<sqlite3_stmt, stmt_finalizer>;

db_handle& store_connection() {
    static db_handle connection;
    return connection;
}

// --- statements ---

bool db_exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

stmt_handle db_prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt_handle(stmt);
}

// By byte length, so values with zero bytes or broken UTF-8 come back unchanged. Not copied:
// every statement here is stepped through db_step_done, which drops the bindings before the
// caller's strings can change or go.
bool db_bind_text(sqlite3_stmt* stmt, int position, const std::string& text) {
    return sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

bool db_bind_int64(sqlite3_stmt* stmt, int position, int64_t value) {
    return sqlite3_bind_int64(stmt, position, value) == SQLITE_OK;
}

// One execution of a prepared statement, leaving it ready to be bound for the next row.
bool db_step_done(sqlite3_stmt* stmt) {
    const bool done = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return done;
}

std::string db_column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Into a string that already exists, so a load makes no temporary per field.
void db_column_text_into(sqlite3_stmt* stmt, int column, std::string& into) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) {
        into.clear();
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(text);
    const auto length = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
    // A new string is sized to its text; assigning would round a short string's room up to
    // twice the inline room, some megabytes over a large collection.
    if (length > into.capacity()) {
        into = std::string(bytes, length);
    } else {
        into.assign(bytes, length);
    }
}

void db_rollback(sqlite3* db) { db_exec(db, "ROLLBACK;"); }

// Left on, SQLite reads a double-quoted name that names no column as a text constant: a column
// an older file lacks would be read as its own name in every row, and an index over it would be
// built on constants. Off, such a name is an error. Applied to every connection, to other files
// too; a connection on which it cannot be switched off is not used.
[[nodiscard]] bool refuse_quoted_constants(sqlite3* db) {
    return sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr) == SQLITE_OK &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr) == SQLITE_OK;
}

// A failed COMMIT (a deferred constraint, a reader that never lets go) leaves the transaction
// open; rolling it back keeps the connection usable and the file as it was.
[[nodiscard]] bool db_commit(sqlite3* db) {
    if (db_exec(db, "COMMIT;")) return true;
    db_rollback(db);
    return false;
}

// --- SQL text built from the field table ---

// The index by shelf and slot, without its CREATE INDEX words.
constexpr const char* shelf_index_sql = "platten_regal ON platten (\"regal\", \"fach\")";

// Files written before quoted names were refused may hold a shelf index built on the text
// constants "regal" and "fach" rather than on the columns: every write to such a row then fails.
// Such a file has a lower user_version; its index is rebuilt once, and the file marked.
constexpr int64_t indexes_trusted_version = 1;

// The tables only: the index comes after the columns an older table lacks (store_create_schema).
std::string schema_tables_script() {
    std::string sql = "CREATE TABLE IF NOT EXISTS platten (\n  id INTEGER PRIMARY KEY";
    for (int i = 1; i < field_count; ++i) {
        sql += ",\n  \"";
        sql += field_table[static_cast<size_t>(i)].name;
        sql += "\" TEXT NOT NULL DEFAULT ''";
    }
    sql += "\n);\n";
    sql += "CREATE TABLE IF NOT EXISTS zusatzspalten (  nr INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);\n";
    sql +=
        "CREATE TABLE IF NOT EXISTS zusatzwerte (  platte INTEGER NOT NULL, spalte INTEGER NOT NULL, wert TEXT NOT "
        "NULL DEFAULT '',  PRIMARY KEY (platte, spalte));\n";
    return sql;
}

std::string select_records_sql() {
    std::string sql = "SELECT id";
    for (int i = 1; i < field_count; ++i) {
        sql += ", \"";
        sql += field_table[static_cast<size_t>(i)].name;
        sql += "\"";
    }
    sql += " FROM platten ORDER BY id;";
    return sql;
}

std::string insert_record_sql(const char* verb) {
    std::string sql = verb;
    sql += " INTO platten (id";
    for (int i = 1; i < field_count; ++i) {
        sql += ", \"";
        sql += field_table[static_cast<size_t>(i)].name;
        sql += "\"";
    }
    sql += ") VALUES (?";
    for (int i = 1; i < field_count; ++i) sql += ", ?";
    sql += ");";
    return sql;
}

const std::string insert_extra_value_sql = "INSERT INTO zusatzwerte (platte, spalte, wert) VALUES (?, ?, ?);";

// --- schema ---

std::unordered_set<std::string> platten_column_names(sqlite3* db) {
    std::unordered_set<std::string> names;
    stmt_handle stmt = db_prepare(db, "PRAGMA table_info(platten);");
    if (!stmt) return names;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) names.insert(db_column_text(stmt.get(), 1));
    return names;
}

void add_missing_field_columns(sqlite3* db) {
    const std::unordered_set<std::string> present = platten_column_names(db);
    for (int i = 1; i < field_count; ++i) {
        const char* name = field_table[static_cast<size_t>(i)].name;
        if (present.count(name) != 0) continue;
        const std::string sql =
            std::string("ALTER TABLE platten ADD COLUMN \"") + name + "\" TEXT NOT NULL DEFAULT '';";
        db_exec(db, sql.c_str());
    }
}

void apply_connection_settings(sqlite3* db) {
    // Each pragma is a preference; a database that refuses one is still usable.
    db_exec(db, "PRAGMA journal_mode = DELETE;");
    db_exec(db, "PRAGMA synchronous = FULL;");
    db_exec(db, "PRAGMA foreign_keys = ON;");
    sqlite3_busy_timeout(db, busy_timeout_ms);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// --- loading ---

// Steps through every row; true only when the statement ran to its end, so a busy file or a
// damaged page is never mistaken for the end of the table.
template <class Row>
[[nodiscard]] bool each_row(sqlite3_stmt* stmt, Row&& on_row) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) on_row();
    return rc == SQLITE_DONE;
}

[[nodiscard]] bool load_extra_columns(sqlite3* db, collection_data& into) {
    stmt_handle stmt = db_prepare(db, "SELECT nr, name FROM zusatzspalten ORDER BY nr;");
    if (!stmt) return false;
    return each_row(stmt.get(), [&] { into.extra_columns.push_back(db_column_text(stmt.get(), 1)); });
}

void id_text_into(int64_t id, std::string& into) {
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, id);
    into.assign(text, written.ptr);
}

// The number of rows, so the record array is allocated once instead of growing by doubling.
size_t expected_rows(sqlite3* db) {
    stmt_handle stmt = db_prepare(db, "SELECT COUNT(*) FROM platten;");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return 0;
    const int64_t count = sqlite3_column_int64(stmt.get(), 0);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Maps each loaded id to its record's position when there are extra values to place, so they
// find their record without a scan per value; loaded ids are integer keys and therefore unique.
[[nodiscard]] bool load_records(sqlite3* db, collection_data& into,
                                std::unordered_map<int64_t, size_t>& position_of_id) {
    stmt_handle stmt = db_prepare(db, select_records_sql());
    if (!stmt) return false;
    const bool with_extras = !into.extra_columns.empty();
    into.records.reserve(expected_rows(db));
    // Over a kilobyte per record: large pages spare most of the faults of its first filling.
    platform_memory_prefer_large_pages(into.records.data(), into.records.capacity() * sizeof(record));
    return each_row(stmt.get(), [&] {
        const int64_t id = sqlite3_column_int64(stmt.get(), 0);
        record& rec = into.records.emplace_back();
        if (with_extras) rec.extra_values.resize(into.extra_columns.size());
        id_text_into(id, rec.fields[field_id]);
        for (int i = 1; i < field_count; ++i) db_column_text_into(stmt.get(), i, rec.fields[static_cast<size_t>(i)]);
        if (with_extras) position_of_id.emplace(id, into.records.size() - 1);
    });
}

[[nodiscard]] bool load_extra_values(sqlite3* db, collection_data& into,
                                     const std::unordered_map<int64_t, size_t>& position_of_id) {
    if (into.extra_columns.empty() || into.records.empty()) return true;
    stmt_handle stmt = db_prepare(db, "SELECT platte, spalte, wert FROM zusatzwerte;");
    if (!stmt) return false;
    const int column_count = static_cast<int>(into.extra_columns.size());
    return each_row(stmt.get(), [&] {
        const auto found = position_of_id.find(sqlite3_column_int64(stmt.get(), 0));
        if (found == position_of_id.end()) return;
        const int column = sqlite3_column_int(stmt.get(), 1);
        if (column < 0 || column >= column_count) return;
        db_column_text_into(stmt.get(), 2, into.records[found->second].extra_values[static_cast<size_t>(column)]);
    });
}

// All statements of one load inside one read transaction, so the rows and their extra values
// come from the same state of the file.
[[nodiscard]] bool read_collection(sqlite3* db, collection_data& into) {
    if (!db_exec(db, "BEGIN;")) return false;
    std::unordered_map<int64_t, size_t> position_of_id;
    const bool complete = load_extra_columns(db, into) && load_records(db, into, position_of_id) &&
                          load_extra_values(db, into, position_of_id);
    db_rollback(db);
    return complete;
}

enum class check_result { whole, damaged, not_run };

// "ok" as the only row of the check is a whole file; a file held by another process cannot be
// checked now, which says nothing about its state; anything else counts as damage.
check_result run_check(sqlite3* db, const char* pragma) {
    sqlite3_stmt* raw = nullptr;
    const int prepare_rc = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr);
    stmt_handle stmt(raw);
    const auto held = [](int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; };
    if (prepare_rc != SQLITE_OK) return held(prepare_rc) ? check_result::not_run : check_result::damaged;
    bool only_ok = true;
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        ++rows;
        if (db_column_text(stmt.get(), 0) != "ok") only_ok = false;
    }
    if (held(rc)) return check_result::not_run;
    return rc == SQLITE_DONE && rows == 1 && only_ok ? check_result::whole : check_result::damaged;
}

// Pages and b-trees only: quick enough for every start.
check_result quick_check(sqlite3* db) { return run_check(db, "PRAGMA quick_check;"); }

// Also every index against its table, which the quick check leaves out: for files that come
// from elsewhere or whose table was just brought up to date.
check_result integrity_check(sqlite3* db) { return run_check(db, "PRAGMA integrity_check;"); }

store_condition& condition() {
    static store_condition current = store_condition::fine;
    return current;
}

// Whether the open file passed its quick check; a check that could not run is repeated by
// the next load.
bool& file_checked() {
    static bool checked = false;
    return checked;
}

// Takes note of a quick check's result; false when the file is damaged or could not be
// checked, with the condition saying which.
bool note_check(check_result result) {
    switch (result) {
    case check_result::whole:
        file_checked() = true;
        if (condition() == store_condition::damaged) condition() = store_condition::unread;
        return true;
    case check_result::damaged:
        condition() = store_condition::damaged;
        return false;
    case check_result::not_run:
        if (condition() != store_condition::damaged) condition() = store_condition::unread;
        return false;
    }
    return false;
}

// Runs the quick check unless the open file passed it already.
bool check_open_file(sqlite3* db) {
    if (file_checked()) return true;
    return note_check(quick_check(db));
}

bool writes_allowed() { return condition() == store_condition::fine; }

// --- writing ---

[[nodiscard]] bool insert_record_row(sqlite3_stmt* stmt, const record& rec) {
    if (!db_bind_int64(stmt, 1, record_id_number(rec.fields[field_id]))) return false;
    for (int i = 1; i < field_count; ++i) {
        if (!db_bind_text(stmt, i + 1, rec.fields[static_cast<size_t>(i)])) return false;
    }
    return db_step_done(stmt);
}

// Only non-empty values get a row; an absent row reads back as the empty value.
[[nodiscard]] bool insert_extra_values(sqlite3_stmt* stmt, const record& rec) {
    const int64_t id = record_id_number(rec.fields[field_id]);
    for (size_t column = 0; column < rec.extra_values.size(); ++column) {
        const std::string& value = rec.extra_values[column];
        if (value.empty()) continue;
        if (!db_bind_int64(stmt, 1, id) || !db_bind_int64(stmt, 2, static_cast<int64_t>(column)) ||
            !db_bind_text(stmt, 3, value) || !db_step_done(stmt)) {
            return false;
        }
    }
    return true;
}

[[nodiscard]] bool insert_extra_columns(sqlite3* db) {
    const std::vector<std::string>& columns = collection().extra_columns;
    if (columns.empty()) return true;
    stmt_handle stmt = db_prepare(db, "INSERT INTO zusatzspalten (nr, name) VALUES (?, ?);");
    if (!stmt) return false;
    for (size_t nr = 0; nr < columns.size(); ++nr) {
        if (!db_bind_int64(stmt.get(), 1, static_cast<int64_t>(nr)) || !db_bind_text(stmt.get(), 2, columns[nr]) ||
            !db_step_done(stmt.get())) {
            return false;
        }
    }
    return true;
}

// Everything inside the transaction of store_save_all; statements are finalised on return,
// before the caller commits or rolls back.
[[nodiscard]] bool rewrite_all_rows(sqlite3* db) {
    if (!db_exec(db, "DELETE FROM platten;") || !db_exec(db, "DELETE FROM zusatzwerte;") ||
        !db_exec(db, "DELETE FROM zusatzspalten;")) {
        return false;
    }
    if (!insert_extra_columns(db)) return false;

    const collection_data& coll = collection();
    // Built once from the sorted rows after the inserts instead of growing with every row; the
    // drop belongs to the same transaction, so a failure leaves the index as it was.
    if (!db_exec(db, "DROP INDEX IF EXISTS platten_regal;")) return false;
    {
        stmt_handle stmt = db_prepare(db, insert_record_sql("INSERT"));
        if (!stmt) return false;
        for (const record& rec : coll.records) {
            if (!insert_record_row(stmt.get(), rec)) return false;
        }
    }
    if (!db_exec(db, (std::string("CREATE INDEX ") + shelf_index_sql + ";").c_str())) return false;
    if (coll.extra_columns.empty()) return true;
    stmt_handle stmt = db_prepare(db, insert_extra_value_sql);
    if (!stmt) return false;
    for (const record& rec : coll.records) {
        if (!insert_extra_values(stmt.get(), rec)) return false;
    }
    return true;
}

// The extra values of one record; a failure here keeps the record's row already written.
void rewrite_extra_values_of(sqlite3* db, const record& rec) {
    if (collection().extra_columns.empty()) return;
    stmt_handle remove = db_prepare(db, "DELETE FROM zusatzwerte WHERE platte = ?;");
    if (remove) {
        if (db_bind_int64(remove.get(), 1, record_id_number(rec.fields[field_id]))) (void)db_step_done(remove.get());
    }
    if (rec.extra_values.empty()) return;
    stmt_handle insert = db_prepare(db, insert_extra_value_sql);
    if (insert) (void)insert_extra_values(insert.get(), rec);
}

[[nodiscard]] bool delete_rows_of(sqlite3* db, const char* sql, int64_t id) {
    stmt_handle stmt = db_prepare(db, sql);
    return stmt && db_bind_int64(stmt.get(), 1, id) && db_step_done(stmt.get());
}

// --- other files ---

// The second connection of a copy or restore; closed on every path by its handle.
db_handle open_other_file(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    db_handle handle(db);
    if (rc != SQLITE_OK || !refuse_quoted_constants(handle.get())) handle.reset();
    return handle;
}

// All pages in one step; the destination keeps its content unless the whole copy succeeds.
[[nodiscard]] bool copy_database(sqlite3* to, sqlite3* from) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) return false;
    const int step_rc = sqlite3_backup_step(backup, -1);
    const int finish_rc = sqlite3_backup_finish(backup);
    return step_rc == SQLITE_DONE && finish_rc == SQLITE_OK;
}

// The single value of a one-row statement as text; empty when there is none.
std::string db_single_text(sqlite3* db, const char* sql) {
    stmt_handle stmt = db_prepare(db, sql);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return std::string();
    return db_column_text(stmt.get(), 0);
}

int64_t db_single_int64(sqlite3* db, const char* sql) {
    stmt_handle stmt = db_prepare(db, sql);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(stmt.get(), 0);
}

// Copies the file's bytes into a new file and syncs it; false when fewer or more than expected
// could be copied.
[[nodiscard]] bool copy_bytes_synced(raw_file from, const std::string& to, int64_t expected) {
    const raw_file target = raw_file_create_new(to);
    if (target == raw_file_invalid) return false;
    int64_t copied = 0;
    bool ok = raw_file_copy_rest(from, target, &copied);
    ok = ok && copied == expected && raw_file_sync(target);
    ok = raw_file_close(target) && ok;
    return ok;
}

// The database file as it stands inside a read transaction: its shared lock keeps every writer
// out, so the bytes are one committed state, and a byte copy costs a fraction of a page-by-page
// one. Only with a rollback journal, where the file alone holds the whole content; false (and
// no target file) otherwise, and the caller copies page by page.
[[nodiscard]] bool copy_file_under_read_lock(sqlite3* db, const std::string& to) {
    if (db_single_text(db, "PRAGMA journal_mode;") != "delete") return false;
    const char* name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') return false;
    const raw_file source = raw_file_open_read(name);
    if (source == raw_file_invalid) return false;
    bool copied = false;
    if (db_exec(db, "BEGIN;")) {
        // The first read takes the shared lock (and rolls back a journal left by a crash).
        const int64_t tables = db_single_int64(db, "SELECT COUNT(*) FROM sqlite_master;");
        const int64_t pages = db_single_int64(db, "PRAGMA page_count;");
        const int64_t page_size = db_single_int64(db, "PRAGMA page_size;");
        if (tables >= 0 && pages > 0 && page_size > 0) copied = copy_bytes_synced(source, to, pages * page_size);
        db_rollback(db);
    }
    // Closed only after the transaction ended: on POSIX systems closing any descriptor of the
    // file drops the locks the process holds on it.
    (void)raw_file_close(source);
    if (!copied) file_delete(to);
    return copied;
}

// The connection of the store, opened on settings().db_pfad without any check yet.
bool open_connection() {
    const std::string& path = settings().db_pfad;
    // An empty name would make SQLite open a private temporary database that vanishes on close.
    if (path.empty()) return false;
    const std::string folder = folder_of(path);
    if (!folder.empty()) folder_create_path(folder);

    // No SQLite mutex: the application lock already serialises every use of the connection,
    // and a second lock could not keep two requests' transactions apart anyway.
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_handle handle(db);
    if (rc != SQLITE_OK || !refuse_quoted_constants(handle.get())) return false;
    sqlite3_busy_timeout(handle.get(), busy_timeout_ms);
    store_connection() = std::move(handle);
    file_checked() = false;
    return true;
}

// A read collection becomes the live one; the file's condition allows writing it back unless
// the file is damaged.
void take_over_loaded(sqlite3* db, collection_data&& fresh) {
    collection_replace(std::move(fresh));
    // The pages read for the load and whatever the previous collection left free go back to
    // the system: they would otherwise stay in the resident set for the whole run.
    sqlite3_db_release_memory(db);
    platform_memory_release_unused();
    // A damaged file may still be read whole, but it is never written to.
    if (condition() != store_condition::damaged) condition() = store_condition::fine;
}

// The quick check of the file on a connection of its own, so that it can run beside the load;
// none when that connection cannot be opened. Opened for writing only so that a journal left by
// a crash can be rolled back; nothing is written.
std::optional<check_result> quick_check_on_own_connection(const std::string& path) {
    db_handle db = open_other_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::nullopt;
    sqlite3_busy_timeout(db.get(), busy_timeout_ms);
    return quick_check(db.get());
}

}  // namespace

bool store_open() {
    if (!open_connection()) return false;
    sqlite3* open_db = store_connection().get();
    // Checked before anything is written: a damaged file stays as it is, so that it can still
    // be examined or replaced by a backup.
    if (!check_open_file(open_db)) return false;
    apply_connection_settings(open_db);
    return store_create_schema(open_db);
}

bool store_ensure_open() { return store_connection() != nullptr || store_open(); }

void store_close() {
    store_connection().reset();
    // What was known about the file goes with the connection.
    file_checked() = false;
    condition() = store_condition::fine;
}

bool store_create_schema(sqlite3* db) {
    if (db == nullptr) return false;
    // One transaction for every table, column and index, so a new file is synced once, not
    // once per statement, and a failed step leaves an older file as it was.
    if (!db_exec(db, "BEGIN;")) return false;
    // 0 for a new file without any table yet.
    const int64_t version_before = db_single_int64(db, "PRAGMA schema_version;");
    // The columns before the index, which must be built on them.
    if (!db_exec(db, schema_tables_script().c_str())) {
        db_rollback(db);
        return false;
    }
    add_missing_field_columns(db);
    if (!db_exec(db, (std::string("CREATE INDEX IF NOT EXISTS ") + shelf_index_sql + ";").c_str())) {
        db_rollback(db);
        return false;
    }
    // An existing file whose tables were just changed, or whose index was just rebuilt, keeps
    // the change only when every row is still found through every index.
    bool changed = db_single_int64(db, "PRAGMA schema_version;") != version_before;
    // A file that cannot be written now (read-only, held by another process) is rebuilt at a
    // later opening.
    if (db_single_int64(db, "PRAGMA user_version;") < indexes_trusted_version &&
        (version_before == 0 || db_exec(db, "REINDEX platten_regal;"))) {
        changed = changed || version_before > 0;
        db_exec(db, (std::string("PRAGMA user_version = ") + std::to_string(indexes_trusted_version) + ";").c_str());
    }
    if (version_before > 0 && changed && integrity_check(db) != check_result::whole) {
        db_rollback(db);
        return false;
    }
    return db_commit(db);
}

bool store_refuse_quoted_constants(sqlite3* db) { return refuse_quoted_constants(db); }

bool store_is_whole() {
    sqlite3* db = store_connection().get();
    return db != nullptr && integrity_check(db) == check_result::whole;
}

bool store_upgrade_file(const std::string& path) {
    db_handle db = open_other_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db) return false;
    sqlite3_busy_timeout(db.get(), busy_timeout_ms);
    // The schema's own check covers the file after any change it makes.
    return integrity_check(db.get()) == check_result::whole && store_create_schema(db.get());
}

bool store_load() {
    if (!store_ensure_open()) {
        if (condition() != store_condition::damaged) condition() = store_condition::unread;
        return false;
    }
    sqlite3* db = store_connection().get();
    // A file that could not be checked at opening (another process held it) is checked now,
    // and gets the schema the opening could not give it.
    if (!file_checked()) {
        if (!check_open_file(db) && condition() != store_condition::damaged) return false;
        if (file_checked()) {
            apply_connection_settings(db);
            (void)store_create_schema(db);
        }
    }
    collection_data fresh;
    if (!read_collection(db, fresh)) {
        // What is in memory stays; writing it back could drop rows that were never read.
        if (condition() != store_condition::damaged) condition() = store_condition::unread;
        return false;
    }
    take_over_loaded(db, std::move(fresh));
    return true;
}

store_condition store_health() { return condition(); }

bool store_save_all() {
    if (!writes_allowed()) return false;
    if (!store_ensure_open()) return false;
    sqlite3* db = store_connection().get();
    if (!db_exec(db, "BEGIN IMMEDIATE;")) return false;
    if (!rewrite_all_rows(db)) {
        db_rollback(db);
        return false;
    }
    return db_commit(db);
}

bool store_save_record(const record& rec) {
    if (!writes_allowed()) return false;
    if (!store_ensure_open()) return false;
    sqlite3* db = store_connection().get();
    const std::string sql = insert_record_sql("INSERT OR REPLACE");
    if (!db_exec(db, "BEGIN IMMEDIATE;")) return false;
    bool written = false;
    {
        stmt_handle stmt = db_prepare(db, sql);
        written = stmt && insert_record_row(stmt.get(), rec);
    }
    if (!written) {
        db_rollback(db);
        return false;
    }
    rewrite_extra_values_of(db, rec);
    return db_commit(db);
}

bool store_delete_record(std::string_view id) {
    if (!writes_allowed()) return false;
    if (!store_ensure_open()) return false;
    sqlite3* db = store_connection().get();
    const int64_t number = record_id_number(id);
    const bool deleted = delete_rows_of(db, "DELETE FROM platten WHERE id = ?;", number);
    (void)delete_rows_of(db, "DELETE FROM zusatzwerte WHERE platte = ?;", number);
    return deleted;
}

bool store_follow_file() {
    if (file_exists(settings().db_pfad)) return true;
    store_close();
    collection_clear();
    // The new file is empty like the collection, so the two agree again.
    condition() = store_condition::fine;
    (void)store_open();
    return false;
}

int store_reload() {
    store_follow_file();
    (void)store_load();
    return collection_drop_missing_covers();
}

int store_open_and_reload() {
    if (store_connection() != nullptr || !file_exists(settings().db_pfad) || !open_connection()) {
        (void)store_ensure_open();
        return store_reload();
    }
    sqlite3* db = store_connection().get();
    // Reading before the check ends writes nothing; the file's condition is settled before the
    // schema is touched or the read collection is taken over. The read succeeds only when the
    // file has every table and column it names (a missing one is an error, never a value), so
    // it reads what a read after the schema would.
    std::optional<check_result> checked;
    std::thread checker([&checked, path = settings().db_pfad] { checked = quick_check_on_own_connection(path); });
    collection_data fresh;
    const bool read = read_collection(db, fresh);
    checker.join();
    if (note_check(checked ? *checked : quick_check(db))) {
        apply_connection_settings(db);
        (void)store_create_schema(db);
    }
    if (!file_checked() && condition() != store_condition::damaged) {
        // Not checked (the file was held): as after a failed load, memory stays empty and
        // writes are refused until a reload succeeds.
        return 0;
    }
    if (read) {
        take_over_loaded(db, std::move(fresh));
    } else {
        // An older file may have lacked a table or column the read needs; the schema has them now.
        (void)store_load();
    }
    return collection_drop_missing_covers();
}

bool collection_save_all() {
    if (!file_exists(settings().db_pfad)) {
        store_follow_file();
        return true;
    }
    return store_save_all();
}

bool collection_save_record(const record& rec) {
    if (!file_exists(settings().db_pfad)) {
        // rec lies in the collection that this empties; it must not be read from here on.
        store_follow_file();
        return false;
    }
    return store_save_record(rec);
}

bool collection_delete_record(std::string_view id) {
    // The caller's id may be the removed record's own field, which dies with the record.
    const std::string id_copy(id);
    // Refused before memory changes, so the list keeps showing what the file holds.
    if (!writes_allowed()) return false;
    if (record_find(id_copy) == nullptr) return false;
    if (!file_exists(settings().db_pfad)) {
        store_follow_file();
        return true;
    }
    // Out of memory only once the row is gone: a record still in the file stays on the list.
    if (!store_delete_record(id_copy)) return false;
    (void)record_remove(id_copy);
    return true;
}

bool store_copy_to_file(const std::string& path) {
    // A copy of a damaged file would push good backups out of the rotation.
    if (condition() == store_condition::damaged) return false;
    if (!store_ensure_open()) return false;
    file_delete(path);
    if (copy_file_under_read_lock(store_connection().get(), path)) return true;
    db_handle target = open_other_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!target) return false;
    // The callers write to a temporary name, delete it after a failure and rename it only
    // after success, so a rollback journal of the copy would protect nothing; the copy is
    // still synced to disk before it returns.
    (void)db_exec(target.get(), "PRAGMA journal_mode = OFF;");
    const bool copied = copy_database(target.get(), store_connection().get());
    target.reset();
    if (!copied) {
        file_delete(path);
        return false;
    }
    return true;
}

bool store_restore_from_file(const std::string& path) {
    if (!store_ensure_open()) return false;
    sqlite3* db = store_connection().get();
    // Checked whole before it replaces anything: the copy takes pages as they are, and an index
    // that misses rows would make every later write to them fail.
    db_handle source = open_other_file(path, SQLITE_OPEN_READONLY);
    if (!source || integrity_check(source.get()) != check_result::whole) return false;
    // The content it replaces, in a private temporary database that SQLite deletes on closing,
    // to be put back should the result fail its check. A damaged file cannot be copied, and
    // there is nothing whole to put back then.
    db_handle previous = open_other_file("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const bool kept = previous && copy_database(previous.get(), db);
    if (!kept && condition() != store_condition::damaged) return false;
    const store_condition condition_before = condition();
    const bool checked_before = file_checked();

    const bool copied = copy_database(db, source.get());
    source.reset();
    if (!copied) return false;
    // A backup from an older version gets the current columns before anyone reads it; the
    // outcome is checked whole again.
    if (store_create_schema(db) && integrity_check(db) == check_result::whole) {
        file_checked() = true;
        // Every page was replaced: the caller's reload decides whether memory and file agree.
        condition() = store_condition::unread;
        return true;
    }
    if (kept && copy_database(db, previous.get())) {
        condition() = condition_before;
        file_checked() = checked_before;
    } else {
        (void)note_check(check_result::damaged);
    }
    return false;
}

long long store_count_in_file(const std::string& path) {
    db_handle db = open_other_file(path, SQLITE_OPEN_READONLY);
    if (!db) return -1;
    stmt_handle stmt = db_prepare(db.get(), "SELECT COUNT(*) FROM platten;");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
    return static_cast<long long>(sqlite3_column_int64(stmt.get(), 0));
}
