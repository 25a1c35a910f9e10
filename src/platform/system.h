// The desktop around the program: its own folder, the user's folders, the instance lock,
// child processes, message boxes, opening addresses and the signals that end a run.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Folder that holds the executable, without a trailing separator; "." when unknown.
std::string platform_program_folder();
// The user's Documents folder; empty when it cannot be had.
std::string platform_documents_folder();
// The process's working folder as an absolute path; empty when it cannot be had.
std::string platform_current_folder();
// The value of an environment variable; empty when unset.
std::string platform_env(const char* name);
// Whether a graphical session is there to show windows in.
bool platform_has_display();
// Full path of a program found on PATH.
std::optional<std::string> platform_find_program(const std::string& name);

// The browser that shows the page as the program's window: Edge, then Chrome (Chromium on
// Linux); none when none is installed.
std::optional<std::string> platform_find_browser();
// The app window's own browser profile, apart from the user's normal one.
std::string platform_browser_profile_folder(const std::string& data_root);

// A number of this process, for names of temporary files.
unsigned long platform_process_number();
// The local time of a moment; false when it cannot be had. Safe on any thread.
bool platform_local_time(std::time_t moment, std::tm& out);

enum class instance_lock_result { acquired, held_elsewhere, failed };
// Takes the system-wide marker of this name for the life of the process. May be asked again
// after held_elsewhere: once the holder has ended, the marker can be taken.
instance_lock_result platform_instance_lock(const std::string& name);

#ifdef _WIN32
using process_id = intptr_t;  // the process's HANDLE
#else
using process_id = int;
#endif
constexpr process_id no_process = 0;
// Starts a program with exactly these arguments (argv[0] is the program's path), no shell.
process_id platform_spawn(const std::vector<std::string>& argv);
// Whether the child still runs; an ended child is collected.
bool platform_process_running(process_id pid);
// Stops watching a child; it is collected in the background when it ends.
void platform_process_release(process_id pid);

// Opens an address or folder with the desktop's default handler.
bool platform_open_with_default(const std::string& target);

enum class message_kind { error, information };
// Whether platform_message_box can show a window (a display and a dialog program are there).
bool platform_message_box_available();
// Shows a message and waits until the user confirms it (or a stop signal arrives); false when
// it could not be shown and went to the standard error stream instead.
bool platform_message_box(const std::string& caption, const std::string& text, message_kind kind);

// Must run before any thread starts: stop signals are then only seen by the waits below.
void platform_signals_setup();
// Sleeps up to ms milliseconds; true once SIGINT or SIGTERM has arrived.
bool platform_sleep_or_stop(int ms);
bool platform_stop_requested();

// A hint that a large block about to be filled will be read and written as a whole, so the
// system may back it with large pages: far fewer page faults when it is first touched. Only the
// whole large pages inside the block are affected; a system without them ignores the hint.
void platform_memory_prefer_large_pages(void* start, size_t bytes);
// Gives memory the allocator holds free back to the system, so it leaves the resident set.
void platform_memory_release_unused();
