// Times the statistics of a whole collection against the collection list reply of the same
// collection, and writes the inventory list of the first N records, in one process.
// Prints each figure with its ratio; the inventory time is compared with ReportLab by the script.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "collection/record.h"
#include "collection/store.h"
#include "reports/inventory.h"
#include "reports/statistics.h"
#include "settings/settings.h"
#include "web/core_endpoints.h"
#include "web/http_server.h"

namespace {

namespace fs = std::filesystem;

// Five runs per figure; the median is index 2 of the sorted times.
constexpr int runs_per_measure = 5;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "reports_bench: %s\n", what.c_str());
    std::exit(1);
}

double elapsed_ms(const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Joins the id field of the first count records with commas. A count past the collection stops at
// its end, and 0 gives an empty string. Example: ids 7, 9, 12 with count 2 give "7,9".
std::string first_ids(size_t count) {
    std::string ids;
    const auto& records = collection().records;
    for (size_t i = 0; i < count && i < records.size(); i++) {
        if (i > 0) ids += ',';
        ids += records[i].fields[field_id];
    }
    return ids;
}

// The rows ReportLab draws: the same records and the fields behind the eight columns.
void write_rows(const std::string& path, size_t count) {
    // Writes one line per record with tab-separated fields. Tabs and line breaks inside a value
    // become spaces, so every line keeps the same number of fields.
    std::ofstream out(path, std::ios::binary);
    const int columns[] = {field_regal, field_fach, field_position, field_kuenstler, field_album, field_jahr,
                           field_zustand_platte, field_kaufpreis, field_verkaufspreis, field_preis_stand};
    const auto& records = collection().records;
    for (size_t i = 0; i < count && i < records.size(); i++) {
        bool first = true;
        for (int column : columns) {
            if (!first) out << '\t';
            first = false;
            std::string value = records[i].fields[column];
            std::replace(value.begin(), value.end(), '\t', ' ');
            std::replace(value.begin(), value.end(), '\n', ' ');
            std::replace(value.begin(), value.end(), '\r', ' ');
            out << value;
        }
        out << '\n';
    }
    // The stream state is checked once after all writes, so a file that could not be opened also
    // ends here.
    if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: reports_bench DATABASE ROWS_OUT INVENTORY_COUNT\n");
        return 2;
    }
    const std::string source = argv[1];
    const std::string rows_path = argv[2];
    // strtoul gives 0 for text that is not a number. first_ids then yields an empty selection for
    // the inventory.
    const size_t inventory_count = std::strtoul(argv[3], nullptr, 10);

    std::string pattern = (fs::temp_directory_path() / "korvanta-reports-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
    const std::string folder = pattern;
    settings_defaults(folder);
    fs::create_directories(fs::path(settings().db_pfad).parent_path());
    fs::copy_file(source, settings().db_pfad, fs::copy_options::overwrite_existing);
    if (!store_ensure_open() || !store_load()) fail("cannot load " + source);
    const size_t total = collection().records.size();
    std::printf("reports_bench: %zu records\n", total);

    http_request list_request;
    list_request.method = "GET";
    list_request.path = "/api/platten";
    http_request all_request;
    all_request.method = "POST";
    all_request.path = "/api/statistik";
    // The empty selection is reported as the all-records figure.
    all_request.body = "auswahl=";
    http_request selected_request = all_request;
    // The second request names every id, so the two figures show what a full explicit selection
    // adds.
    selected_request.body = "auswahl=" + first_ids(total);

    std::vector<double> list_ms, all_ms, selected_ms;
    // Sums the size of every reply. The exit status depends on it, so runs in which all replies
    // came back empty end with status 1.
    size_t sink = 0;
    // The three requests alternate within each run, so any drift of the machine falls on all three
    // alike.
    for (int run = 0; run < runs_per_measure; run++) {
        list_ms.push_back(elapsed_ms([&] {
            http_reply reply;
            handle_record_list(list_request, reply);
            sink += http_reply_body_size(reply);
        }));
        all_ms.push_back(elapsed_ms([&] {
            http_reply reply;
            handle_statistics(all_request, reply);
            sink += reply.body.length;
        }));
        selected_ms.push_back(elapsed_ms([&] {
            http_reply reply;
            handle_statistics(selected_request, reply);
            sink += reply.body.length;
        }));
    }
    const double list = median(list_ms);
    std::printf("  /api/platten reply (reference)        %9.1f ms\n", list);
    // The ratio is statistics time over list-reply time; at most 1 means the statistics cost no
    // more than the list.
    std::printf("  statistics, all records               %9.1f ms   ratio %.3f (goal <= 1)\n", median(all_ms),
                median(all_ms) / list);
    std::printf("  statistics, every id in the selection %9.1f ms   ratio %.3f\n", median(selected_ms),
                median(selected_ms) / list);

    inventory_request wanted;
    wanted.auswahl = first_ids(inventory_count);
    const std::string listen = (fs::path(folder) / "Listen").string();
    std::vector<double> inventory_ms;
    int listed = 0;
    std::uintmax_t file_bytes = 0;
    for (int run = 0; run < runs_per_measure; run++) {
        inventory_ms.push_back(elapsed_ms([&] {
            const inventory_result result = inventory_list(wanted, collection(), listen, "bench", "01.01.2026 00:00");
            if (result.outcome != inventory_outcome::written) fail("the inventory list was not written");
            // listed and file_bytes keep the values of the last run.
            listed = result.anzahl;
            file_bytes = fs::file_size(result.path);
        }));
    }
    // Written after the timed runs, so this file write enters no figure. It uses the same count as
    // the inventory, so both cover the same records.
    write_rows(rows_path, inventory_count);
    std::printf("  inventory of %d records: %.1f MB\n", listed, static_cast<double>(file_bytes) / 1e6);
    std::printf("inventory_ms %.3f\n", median(inventory_ms));
    fs::remove_all(folder);
    // A zero sink means no reply had a body, and the bench then reports failure.
    return sink == 0 ? 1 : 0;
}
