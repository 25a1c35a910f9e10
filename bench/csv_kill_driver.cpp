// Helper of bench/csv_kill.sh: one CSV import (or export) in a data folder, run as its own
// process so the script can kill it at any moment.
// Usage: csv_kill_driver import <data folder> <file.csv> | export <data folder> <file.csv>
#include <cstdio>
#include <string>

#include "collection/csv.h"
#include "collection/store.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: csv_kill_driver import|export <data folder> <file.csv>\n");
        return 2;
    }
    const std::string mode = argv[1];
    settings_defaults(argv[2]);
    if (!store_open() || !store_load()) return 1;
    if (mode == "export") return csv_write(argv[3]) ? 0 : 1;
    int count = 0;
    std::string error;
    if (!csv_import(argv[3], count, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", count);
    return 0;
}
