// Times the CSV export and import of a generated collection against the sqlite3 shell doing the
// same job (`-csv` output, `.import` into a fresh table), and prints each with its ratio.
// Usage: csv_bench <collection.db> <work folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "collection/csv.h"
#include "collection/record.h"
#include "collection/store.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// Each measure runs its work three times and keeps the middle time, so one run slowed by a cold
// page cache or another process neither sets nor spoils the figure.
constexpr int runs_per_measure = 3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "csv_bench: %s\n", what.c_str());
    std::exit(1);
}

// Uses the monotonic clock, so a change of the system time during a run cannot make the interval
// jump or turn negative.
double elapsed_ms(const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    const auto ended = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(ended - started).count();
}

// Processor time (user and system) of this process and of its waited-for children: on a busy
// machine it varies far less than the elapsed time.
double cpu_ms() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        // Seconds and microseconds are summed separately. Example: 1 s 200000 µs user plus 0 s
        // 50000 µs system gives 1000 + 250 = 1250 ms. The children's share holds only children
        // already waited for, and std::system waits for the shell before it returns.
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return total;
}

struct measure {
    double wall_ms = 0;
    double cpu_ms = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With three sorted values, index 3 / 2 = 1 is the middle one. With an even count it takes the
    // upper of the two middle values, and an empty vector must not be passed.
    return values[values.size() / 2];
}

// The run number goes to the work so the imports can use a folder per run. Processor time is the
// difference of two readings around the run, so it covers the shell child only in the reference
// runs.
measure median_of_runs(const std::function<void(int)>& work) {
    std::vector<double> walls, cpus;
    for (int run = 0; run < runs_per_measure; ++run) {
        const double cpu_before = cpu_ms();
        walls.push_back(elapsed_ms([&] { work(run); }));
        cpus.push_back(cpu_ms() - cpu_before);
    }
    return {median(walls), median(cpus)};
}

void shell_or_fail(const std::string& command) {
    // Any nonzero status ends the bench, including a shell that could not find the command.
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

// Single quotes keep a path with spaces as one shell word.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

void report(const char* what, const measure& ours, const measure& reference) {
    // The wall ratio divides without a guard, while the processor ratio shows 0 when the reference
    // used no measurable processor time.
    std::printf("%-44s %9.1f ms   reference %9.1f ms   ratio %.2f   (processor time %.0f / %.0f ms, ratio %.2f)\n",
                what, ours.wall_ms, reference.wall_ms, ours.wall_ms / reference.wall_ms, ours.cpu_ms,
                reference.cpu_ms, reference.cpu_ms > 0 ? ours.cpu_ms / reference.cpu_ms : 0.0);
}

// A data folder of its own for one import, with an empty database.
void fresh_store(const std::string& root) {
    // The open store is closed before its folder is deleted. settings_defaults then points the
    // settings at the new root, so store_open starts on an empty database there.
    store_close();
    fs::remove_all(root);
    settings_defaults(root);
    if (!store_open()) fail("cannot open a fresh database in " + root);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: csv_bench <collection.db> <work folder>");
    const std::string source = argv[1];
    const std::string work = argv[2];

    const std::string root = work + "/export-root";
    fs::create_directories(root + "/Data");
    // The runs work on a copy in the export root's Data folder, so the source file stays as given.
    fs::copy_file(source, root + "/Data/korvanta.db", fs::copy_options::overwrite_existing);
    settings_defaults(root);
    if (!store_open() || !store_load()) fail("cannot load " + source);
    // This count is the check for every import and read below.
    const size_t count = collection().records.size();

    const std::string ours_csv = work + "/ours.csv";
    // Each run rewrites the same file, and the last one is the input for all the import and read
    // measures.
    const measure export_ours = median_of_runs([&](int) {
        if (!csv_write(ours_csv)) fail("export failed");
    });
    const measure export_reference = median_of_runs([&](int) {
        // The reference writes all columns of the platten table to a file of its own, with the
        // shell's comma separator.
        shell_or_fail("sqlite3 -csv " + quoted(source) + " 'SELECT * FROM platten;' > " + quoted(work + "/ref.csv"));
    });

    const measure import_ours = median_of_runs([&](int run) {
        // A new folder per run number means each import starts from an empty database, not from
        // the one the run before filled.
        fresh_store(work + "/import-" + std::to_string(run));
        int imported = 0;
        std::string error;
        // Besides success, the import must bring in exactly the loaded number of records, so
        // dropped rows fail the bench.
        if (!csv_import(ours_csv, imported, error) || static_cast<size_t>(imported) != count) fail("import failed");
    });
    const measure import_reference = median_of_runs([&](int run) {
        const std::string db = work + "/reference-" + std::to_string(run) + ".db";
        // The file is removed first, so each shell run begins without the table and .import
        // creates it afresh. The semicolon separator is set so the shell reads ours.csv.
        fs::remove(db);
        shell_or_fail("sqlite3 " + quoted(db) + " -cmd '.mode csv' -cmd '.separator ;' '.import " + ours_csv +
                      " platten_import'");
    });

    // The reading part alone, to tell the parse from the database write.
    const measure read_ours = median_of_runs([&](int) {
        // Parses into a local collection_data, leaving the open store alone, so no database write
        // enters this figure.
        collection_data fresh;
        std::string error;
        if (!csv_read_collection(ours_csv, fresh, error) || fresh.records.size() != count) fail("read failed");
    });

    // Runs against the store the last import run filled, which already holds count records, so
    // this times an import over existing data.
    const measure replace_ours = median_of_runs([&](int) {
        int imported = 0;
        std::string error;
        if (!csv_import(ours_csv, imported, error)) fail("import over a full database failed");
    });
    // The shell has only one import, so all three import lines below share the same reference
    // figure.
    store_close();

    std::printf("CSV, %zu records, median of %d runs\n", count, runs_per_measure);
    report("export (csv_write) vs sqlite3 -csv", export_ours, export_reference);
    report("import into empty db vs sqlite3 .import", import_ours, import_reference);
    report("import replacing a full db vs sqlite3 .import", replace_ours, import_reference);
    report("  of which reading the file vs sqlite3 .import", read_ours, import_reference);
    return 0;
}
