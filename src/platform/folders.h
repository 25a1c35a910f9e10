// Folders for backups and their second location: listing, free space, write probes (also on a
// thread of their own with a time limit), the desktop's folder chooser and opening a folder.
// Every failure is a return value; the callers word the messages.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Calls back once per entry of the folder that is not itself a folder (hidden files included),
// in the order the file system gives them. A folder that cannot be listed gives no call.
void folder_list_files(const std::string& folder, const std::function<void(const std::string& name)>& each);

// Whether the folder is there and its entries can be listed and looked at; false for a missing
// folder, a file in its place, or a folder this user may not read (a share or drive that is
// absent counts as missing).
[[nodiscard]] bool folder_readable(const std::string& path);

// Bytes of the folder's file system available to this user; -1 when it cannot be read.
[[nodiscard]] int64_t folder_free_space(const std::string& path);

// Creates the folder only as the last part of a path whose parent exists, and never directly
// beneath the places where removable and network drives get mounted, so an absent drive does
// not silently turn into a folder on the internal disk. True when the folder exists afterwards.
[[nodiscard]] bool folder_create_last(const std::string& path);

// Whether the folder can be written: creates it (as folder_create_last), writes one byte into a
// probe file of a unique name that must not exist yet and is never reached through a symbolic
// link, closes and removes it. A failing close counts as not writable.
[[nodiscard]] bool folder_write_probe(const std::string& path);

// folder_write_probe on a thread of its own, waiting at most limit_ms (negative counts as 0).
// While a probe of the same path is still running, that one is waited for instead of starting
// another, so a dead network mount does not pile up threads.
[[nodiscard]] bool folder_probe_timed(const std::string& path, int limit_ms);
// Probe threads still running (hanging ones included); for tests.
[[nodiscard]] int folder_probes_running();

// Whether a folder chooser can be shown: a display and zenity or kdialog.
[[nodiscard]] bool folder_chooser_available();
// Shows the chooser and blocks until the user closes it; the chosen folder, or none when the
// dialog was cancelled or cannot be shown.
[[nodiscard]] std::optional<std::string> folder_choose_dialog(const std::string& title, const std::string& start);

// Asks the desktop to open the folder in its file manager; the outcome is not known.
void folder_open_in_explorer(const std::string& path);

void pause_ms(int ms);

// What the folder entry itself is (a symbolic link is not followed); none when it is missing.
struct entry_info {
    bool regular = false;  // a plain file, not a link, folder or device
    bool link = false;     // a symbolic link (on Windows any reparse point)
    int64_t size = 0;
    int64_t modified = 0;     // seconds since 1970
    int64_t modified_ns = 0;  // nanoseconds since 1970
    uint64_t device = 0;
    uint64_t inode = 0;
};
[[nodiscard]] std::optional<entry_info> entry_info_of(const std::string& path);
// The same for whatever the path leads to, links followed.
[[nodiscard]] std::optional<entry_info> entry_info_followed(const std::string& path);

enum class rename_result { done, target_exists, failed };
// Renames without ever replacing a file already at the target.
[[nodiscard]] rename_result file_rename_no_replace(const std::string& from, const std::string& to);
// Makes a rename or new file in the folder survive a power cut.
void folder_sync(const std::string& folder);
