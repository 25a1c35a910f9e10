// Times the program's whole-collection load and rewrite of a generated database against plain
// prepared-statement SQLite loops in the same process, and prints each with its ratio.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collection/record.h"
#include "collection/store.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// Three runs per figure; the median is index 1 of the sorted times.
constexpr int runs_per_measure = 3;

using row = std::array<std::string, field_count>;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "store_bench: %s\n", what.c_str());
    std::exit(1);
}

double elapsed_ms(const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    const auto ended = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(ended - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void exec_or_fail(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        // sqlite3_exec allocates the message itself, so it is copied and freed with sqlite3_free
        // before fail exits. The statement is cut to 60 characters for the report.
        sqlite3_free(message);
        fail(sql.substr(0, 60) + ": " + text);
    }
}

sqlite3* open_or_fail(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot open " + path);
    return db;
}

sqlite3_stmt* prepare_or_fail(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // Passing -1 as the length makes SQLite read the statement up to its terminating NUL.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        fail("cannot prepare: " + std::string(sqlite3_errmsg(db)));
    return stmt;
}

// Builds the column list with id first, unquoted, then every other field_table name in double
// quotes, in table order. Column i of a select therefore matches field i. Example with two named
// fields a and b: id, "a", "b".
std::string quoted_columns() {
    std::string list = "id";
    for (int i = 1; i < field_count; i++) list += std::string(", \"") + field_table[i].name + "\"";
    return list;
}

// The same script the store runs, so the reference pays for the same index and defaults.
std::string schema_script() {
    // Every field after id is TEXT NOT NULL DEFAULT '', so the reference insert pays for the same
    // defaults and the platten_regal index.
    std::string sql = "CREATE TABLE IF NOT EXISTS platten (\n  id INTEGER PRIMARY KEY";
    for (int i = 1; i < field_count; i++) sql += std::string(",\n  \"") + field_table[i].name + "\" TEXT NOT NULL DEFAULT ''";
    sql += "\n);\n";
    sql += "CREATE TABLE IF NOT EXISTS zusatzspalten (  nr INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);\n";
    sql += "CREATE TABLE IF NOT EXISTS zusatzwerte (  platte INTEGER NOT NULL, spalte INTEGER NOT NULL, wert TEXT NOT NULL "
           "DEFAULT '',  PRIMARY KEY (platte, spalte));\n";
    sql += "CREATE INDEX IF NOT EXISTS platten_regal ON platten (\"regal\", \"fach\");\n";
    return sql;
}

// Reads every column of every row without keeping anything: the floor for any load.
size_t reference_load(const std::string& path) {
    sqlite3* db = open_or_fail(path);
    sqlite3_stmt* stmt = prepare_or_fail(db, "SELECT " + quoted_columns() + " FROM platten ORDER BY id;");
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Only the lowest bit of the id is added, so the id column is read while the sum stays
        // small and independent of the id values.
        bytes += static_cast<size_t>(sqlite3_column_int64(stmt, 0) & 1);
        for (int i = 1; i < field_count; i++) {
            (void)sqlite3_column_text(stmt, i);
            bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, i));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
}

// The rows as text, outside any timing, to feed the reference insert loop.
std::vector<row> read_rows(const std::string& path) {
    sqlite3* db = open_or_fail(path);
    sqlite3_stmt* stmt = prepare_or_fail(db, "SELECT " + quoted_columns() + " FROM platten ORDER BY id;");
    std::vector<row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        row& r = rows.emplace_back();
        for (int i = 0; i < field_count; i++) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            // A NULL column gives a null pointer, and its string is left empty.
            if (text) r[i].assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void remove_database(const std::string& path) {
    std::error_code ignored;
    // The journal, WAL and shared-memory files are removed with the database, so no leftover file
    // of an earlier run sits next to the new one. The error_code form treats missing files as
    // fine.
    for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(path + side, ignored);
}

// A fresh file with the program's schema and durability settings; only the inserts are timed.
double reference_save(const std::string& path, const std::vector<row>& rows) {
    remove_database(path);
    sqlite3* db = open_or_fail(path);
    // DELETE journaling and FULL sync are set before the schema, so the reference commits with the
    // same durability cost as the program.
    exec_or_fail(db, "PRAGMA journal_mode = DELETE;");
    exec_or_fail(db, "PRAGMA synchronous = FULL;");
    exec_or_fail(db, schema_script());
    std::string insert = "INSERT INTO platten (" + quoted_columns() + ") VALUES (?";
    for (int i = 1; i < field_count; i++) insert += ", ?";
    insert += ");";
    sqlite3_stmt* stmt = prepare_or_fail(db, insert);
    // Only the insert loop and its commit are timed. Opening, the schema and preparing the
    // statement happen before.
    const double ms = elapsed_ms([&] {
        // All rows go into one transaction. BEGIN IMMEDIATE takes the write lock at once, so no
        // lock upgrade happens mid-loop.
        exec_or_fail(db, "BEGIN IMMEDIATE;");
        for (const row& r : rows) {
            // The id is parsed from its text; strtoll gives 0 for an empty id.
            sqlite3_bind_int64(stmt, 1, std::strtoll(r[0].c_str(), nullptr, 10));
            for (int i = 1; i < field_count; i++)
                sqlite3_bind_text(stmt, i + 1, r[i].data(), static_cast<int>(r[i].size()), SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_DONE) fail("reference insert: " + std::string(sqlite3_errmsg(db)));
            // Reset lets the statement run again. Every parameter is bound anew for each row, so
            // nothing from the row before carries over.
            sqlite3_reset(stmt);
        }
        exec_or_fail(db, "COMMIT;");
    });
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ms;
}

void print_measure(const char* name, double ms, double reference_ms) {
    std::printf("%-16s %10.1f ms   reference %10.1f ms   ratio %6.2f\n", name, ms, reference_ms,
                reference_ms > 0 ? ms / reference_ms : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_bench DATABASE\n  DATABASE: a file made by scripts/make-collection.py\n");
        return 2;
    }
    const std::string source = argv[1];
    // Checked up front, since copy_file would otherwise fail further in with a less plain message.
    if (!fs::is_regular_file(source)) fail("no such file: " + source);

    std::string pattern = (fs::temp_directory_path() / "korvanta-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
    const std::string folder = pattern;

    settings_defaults(folder);
    // An empty db_pfad would make the parent folder and the copy target meaningless.
    if (settings().db_pfad.empty()) fail("settings_defaults gave no db_pfad");
    const std::string db_path = settings().db_pfad;
    fs::create_directories(fs::path(db_path).parent_path());
    // The program's store and the reference both read this copy in the temporary folder, never the
    // given source.
    fs::copy_file(source, db_path, fs::copy_options::overwrite_existing);

    // Untimed: brings the file into the page cache and gives the rows for the insert reference.
    const std::vector<row> rows = read_rows(db_path);
    std::printf("store_bench: %zu records, %.1f MB database\n", rows.size(),
                static_cast<double>(fs::file_size(db_path)) / 1e6);

    // Opening and the column check belong to start-up, not to the load.
    if (!store_ensure_open()) fail("cannot open " + db_path);

    // Alternating the two sides spreads any drift of the machine over both.
    std::vector<double> load_ms, load_reference_ms;
    size_t sink = 0;
    // Each run times the reference load first, then the program's load. Alternating the two
    // spreads any drift of the machine over both sides.
    for (int run = 0; run < runs_per_measure; run++) {
        load_reference_ms.push_back(elapsed_ms([&] { sink += reference_load(db_path); }));
        load_ms.push_back(elapsed_ms([&] {
            // store_load runs on the store opened once above, so each run times loading alone.
            if (!store_load()) fail("store_load failed");
        }));
    }
    // Checked after all runs: the last load must hold as many records as the untimed read found.
    if (collection().records.size() != rows.size())
        fail("store_load gave " + std::to_string(collection().records.size()) + " records, the file has " +
             std::to_string(rows.size()));
    print_measure("store_load", median(load_ms), median(load_reference_ms));

    const std::string reference_path = (fs::path(folder) / "reference.db").string();
    std::vector<double> save_ms, save_reference_ms;
    for (int run = 0; run < runs_per_measure; run++) {
        // Each reference run rebuilds its own file from scratch, while the program rewrites the
        // database it loaded.
        save_reference_ms.push_back(reference_save(reference_path, rows));
        save_ms.push_back(elapsed_ms([&] {
            // Rewrites the program's database in place from the collection in memory, alternating
            // with the reference as the loads do.
            if (!store_save_all()) fail("store_save_all failed");
        }));
    }
    print_measure("store_save_all", median(save_ms), median(save_reference_ms));

    store_close();
    // Counted in the file after the store is closed, so all the rewrites are on disk when the
    // count is taken.
    if (rows.size() != static_cast<size_t>(store_count_in_file(db_path))) fail("the rewritten file lost records");
    // When the file has rows, a zero sink means the reference load read no bytes at all, and its
    // times would be meaningless.
    if (sink == 0 && !rows.empty()) fail("the reference load read nothing");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
