// The program's main thread from start to end: the data folder, the single instance and
// the hand-over to a running one, the start order, and the wait for the page's heartbeat.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The wait for the page's first request: this many looks, this far apart.
constexpr int startup_first_request_looks = 100;
constexpr int startup_first_request_interval_ms = 100;
// How long a second start waits for the start that holds the lock to serve: this many looks,
// this far apart. Generous, as a large collection and the start backup take their time.
constexpr int startup_holder_looks = 100;
constexpr int startup_holder_interval_ms = 150;
constexpr int64_t startup_goodbye_quiet_seconds = 3;
constexpr int64_t startup_silence_limit_seconds = 60;

// The program folder when it can be written, else Korvanta in the user's Documents folder.
// A system folder counts as not writable even for root (see startup_is_system_folder).
std::string startup_choose_data_root();
// True for /usr and the folders beneath it (and the old /bin and /sbin): there the package
// manager owns the files, so an installed program keeps its data in the user's Documents
// folder, also when it runs as root and could write beside itself.
bool startup_is_system_folder(std::string_view folder);
// Where the data goes when the program folder cannot be written: Korvanta beneath the given
// Documents folder, or beneath the working folder when there is none. Always absolute.
std::string startup_fallback_root(const std::string& documents_folder);
// Case-insensitive for ASCII letters, so one folder spelt two ways is one instance.
uint32_t startup_instance_hash(std::string_view data_root);
std::string startup_instance_name(std::string_view data_root);
std::string startup_port_file(const std::string& data_root);

// Runs the whole program and returns its exit code (most endings leave through app_end).
int startup_run();
// Ends the process the orderly way: the application lock is taken first and kept.
[[noreturn]] void app_end(int exit_code);
