// The current local time as the texts the catalogue prints and stores.
// One helper per format, so every date of a kind looks the same wherever it is written.
#pragma once
#include <cstdint>
#include <string>

// "%d.%m.%Y %H:%M", for dates shown to the user in reports.
[[nodiscard]] std::string time_display();
// "%Y-%m-%d %H:%M", for the entry and change stamps of a record.
[[nodiscard]] std::string time_stamp();
// "%Y-%m-%d_%H%M", for the time part of file names; free of colons and spaces.
[[nodiscard]] std::string time_file_stamp();

// Seconds since 1970-01-01 00:00 UTC.
[[nodiscard]] int64_t clock_now_seconds();
