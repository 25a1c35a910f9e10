// The second backup place (a USB disk, a network share): the copy after every backup, its
// status, one-off backups into any folder, and the endpoints for drives and folders.
// Slow or dead targets are only ever touched outside the application lock and with time limits.
#pragma once
#include <string>
#include <string_view>

#include "web/http_server.h"

constexpr int second_quick_probe_ms = 2500;  // before the copy after a backup
constexpr int second_full_probe_ms = 8000;   // before writing into another folder

struct second_backup_status {
    bool ok = false;
    std::string stand;  // the copy's name, or why it failed; empty when none was tried
};
[[nodiscard]] second_backup_status second_backup_status_now();

// Called after each backup in the backup folder, under the application lock: resets the status
// and, when a second place is set, starts copying the finished backup there on a thread of its
// own. Returns at once.
void second_backup_step(const std::string& local_backup_path, std::string_view reason);
// Waits until the copy started by the last step has ended (its time limits bound it), at most
// limit_ms when that is not negative. Must be called without the application lock.
void second_backup_wait(int limit_ms = -1);

// Copies a finished backup file into a folder under the backup name rule: probe with the time
// limit, a temporary name, then a rename that never replaces, all within a time limit. The name
// of the copy goes into name_out, a message in the user's language into error_out.
[[nodiscard]] bool second_copy_to_folder(const std::string& source, const std::string& folder,
                                         std::string_view preferred_name, std::string_view reason, int probe_ms,
                                         std::string& name_out, std::string& error_out);

void handle_backup_external(const http_request& request, http_reply& reply);
void handle_backup_target_check(const http_request& request, http_reply& reply);
void handle_drive_list(const http_request& request, http_reply& reply);
void handle_folder_choose(const http_request& request, http_reply& reply);
void handle_folder_open(const http_request& request, http_reply& reply);
