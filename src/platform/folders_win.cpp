// Windows forms of the folder calls: FindFirstFileW, GetDiskFreeSpaceExW, a probe file made
// with CREATE_NEW, probe threads with time limits, SHBrowseForFolderW and ShellExecuteW.
#include "platform/folders.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/keyed_task.h"
#include "platform/system.h"
#include "platform/wide.h"

namespace {

// Subtracted from FILETIME counts in entry_info_with so that 0 falls at the start of 1970, as in
// the POSIX form's times.
constexpr int64_t file_time_epoch_offset = 116444736000000000LL;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// True for an empty path or one made only of whitespace; such paths are refused before any probe
// starts.
bool is_blank(const std::string& path) { return path.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// "D:\" and "\\server\share\" keep the separator that makes them a root; others lose it.
std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) {
        if (path.size() == 3 && path[1] == ':') break;
        path.pop_back();
    }
    return path;
}

// A name with no separator has no parent and gives an empty string.
std::string parent_of(const std::string& path) {
    const size_t separator = path.find_last_of(path_separators);
    if (separator == std::string::npos) return std::string();
    if (separator == 2 && path[1] == ':') return path.substr(0, 3);
    if (separator == 0) return path.substr(0, 1);
    return path.substr(0, separator);
}

// Unique per process, run and call: the process number, a salt drawn once per run, and a counter
// that concurrent probes advance atomically.
std::string probe_file_name() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return "korvanta-schreibprobe-" + std::to_string(platform_process_number()) + "-" + std::to_string(salt) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Allocated on first use and never deleted, so it stays valid for probe threads that are still
// running when the program ends.
keyed_task_runner<bool>& probe_runner() {
    static auto* runner = new keyed_task_runner<bool>();
    return *runner;
}

// Same rule as for files: an empty name or one with a zero byte is refused.
std::optional<std::wstring> system_name(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    return utf8_to_wide(name);
}

// Opens with access 0, enough to read the information, and FILE_FLAG_BACKUP_SEMANTICS so folders
// open too; extra_flags decides whether a reparse point is followed.
std::optional<entry_info> entry_info_with(const std::string& path, DWORD extra_flags) {
    const std::optional<std::wstring> wide = system_name(path);
    if (!wide) return std::nullopt;
    HANDLE handle = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle is closed before the result is checked, so it is released on both paths.
    const bool read = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!read) return std::nullopt;
    entry_info entry;
    // A plain file has none of the folder, reparse point and device bits set.
    entry.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                              FILE_ATTRIBUTE_DEVICE)) == 0;
    entry.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    // Shifted to 1970 first; seconds are steps / 10,000,000 and nanoseconds steps * 100, so
    // 15,000,000 steps give modified 1 and modified_ns 1,500,000,000.
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime) -
                          file_time_epoch_offset;
    entry.modified = ticks / 10000000LL;
    entry.modified_ns = ticks * 100;
    // The volume serial number and the file index fill device and inode, naming the file on its
    // volume.
    entry.device = info.dwVolumeSerialNumber;
    entry.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return entry;
}

// Carries the start folder to on_chooser_event through BROWSEINFOW's lParam; it lives on
// folder_choose_dialog's stack for as long as the dialog is shown.
struct chooser_start {
    std::wstring folder;
};

// Selects the start folder once the dialog is set up; other messages are ignored, and 0 is
// returned for all of them.
int CALLBACK on_chooser_event(HWND window, UINT message, LPARAM, LPARAM data) {
    const auto* start = reinterpret_cast<const chooser_start*>(data);
    if (message == BFFM_INITIALIZED && start != nullptr && !start->folder.empty()) {
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->folder.c_str()));
    }
    return 0;
}

}  // namespace

void folder_list_files(const std::string& folder, const std::function<void(const std::string& name)>& each) {
    // Searches folder\*; folders, "." and ".." included, are skipped by the attribute test.
    const std::optional<std::wstring> wide = system_name(without_trailing_separators(folder) + "\\*");
    if (!wide) return;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide->c_str(), &found);
    // A folder that is missing or cannot be listed gives no calls.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) each(wide_to_utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    // The loop ends when FindNextFileW fails, after the last entry and on an error alike.
    FindClose(search);
}

bool folder_readable(const std::string& path) {
    if (!folder_exists(path)) return false;
    const std::optional<std::wstring> wide = system_name(without_trailing_separators(path) + "\\*");
    if (!wide) return false;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide->c_str(), &found);
    // An empty drive root has not even "." to list, and is readable all the same.
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    FindClose(search);
    return true;
}

// GetDiskFreeSpaceExW's first figure is the space open to this user, which quotas can make smaller
// than the disk's free space; capped at INT64_MAX.
int64_t folder_free_space(const std::string& path) {
    const std::optional<std::wstring> wide = system_name(path);
    ULARGE_INTEGER available{};
    if (!wide || !GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) return -1;
    return available.QuadPart > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(available.QuadPart);
}

bool folder_create_last(const std::string& given) {
    // Relative paths are refused, so the folder cannot land under the working directory.
    if (!path_is_absolute(given)) return false;
    const std::string path = without_trailing_separators(given);
    if (folder_exists(path)) return true;
    // An absent drive or share has no parent folder, so it never turns into a local folder.
    const std::string parent = parent_of(path);
    // Only the last part is made; a missing parent gives false instead of a chain of folders such
    // as folder_create_path makes.
    if (parent.empty() || !folder_exists(parent)) return false;
    const std::optional<std::wstring> wide = system_name(path);
    if (!wide) return false;
    if (CreateDirectoryW(wide->c_str(), nullptr)) return true;
    // A folder that appears between the check and the create still counts as success, but a file
    // at that path does not.
    return GetLastError() == ERROR_ALREADY_EXISTS && folder_exists(path);
}

bool folder_write_probe(const std::string& path) {
    if (path.empty() || is_blank(path)) return false;
    if (!folder_create_last(path)) return false;
    std::string folder = without_trailing_separators(path);
    if (!is_separator(folder.back())) folder += '\\';
    const std::string probe = folder + probe_file_name();
    // Created with CREATE_NEW, so an existing entry of that name makes the probe fail instead of
    // being overwritten.
    const raw_file file = raw_file_create_new(probe);
    if (file == raw_file_invalid) return false;
    const bool written = raw_file_write_all(file, "x", 1);
    // The close is checked separately, since a failing close counts as not writable.
    const bool closed = raw_file_close(file);
    (void)file_delete(probe);
    // The probe file is deleted whatever the write gave, and a failed delete does not change the
    // answer.
    return written && closed;
}

bool folder_probe_timed(const std::string& path, int limit_ms) {
    if (path.empty() || is_blank(path)) return false;
    const std::optional<bool> result =
        probe_runner().run(without_trailing_separators(path), limit_ms, [path] { return folder_write_probe(path); });
    // An empty result from the runner counts as not writable.
    return result.value_or(false);
}

int folder_probes_running() { return probe_runner().running(); }

// Only a display is needed, as the chooser comes with the system shell.
bool folder_chooser_available() { return platform_has_display(); }

std::optional<std::string> folder_choose_dialog(const std::string& title, const std::string& start) {
    if (!platform_has_display()) return std::nullopt;
    const std::optional<std::wstring> wide_title = utf8_to_wide(title);
    chooser_start start_folder;
    if (std::optional<std::wstring> wide_start = utf8_to_wide(start)) start_folder.folder = *wide_start;
    // CoUninitialize is called later only when this succeeded, which includes COM already being
    // set up on the thread, as each successful call must be matched.
    const bool com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    BROWSEINFOW browse{};
    browse.hwndOwner = GetForegroundWindow();
    browse.lpszTitle = wide_title ? wide_title->c_str() : L"";
    // Only file system folders can be picked, and a path may also be typed in.
    browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
    browse.lpfn = on_chooser_event;
    browse.lParam = reinterpret_cast<LPARAM>(&start_folder);
    std::optional<std::string> chosen;
    // A null item means the dialog was cancelled.
    if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse)) {
        wchar_t path[MAX_PATH + 1] = {};
        // A chosen item with no file system path, or an empty one, gives no result.
        if (SHGetPathFromIDListW(item, path) && path[0] != L'\0') chosen = wide_to_utf8(path);
        // The item list belongs to the caller and is freed with the COM allocator.
        CoTaskMemFree(item);
    }
    if (com_ready) CoUninitialize();
    if (chosen && chosen->empty()) chosen.reset();
    return chosen;
}

void folder_open_in_explorer(const std::string& path) { (void)platform_open_with_default(path); }

std::optional<entry_info> entry_info_of(const std::string& path) {
    // Opens the reparse point itself, so a link reports link true and its own size and times.
    return entry_info_with(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::optional<entry_info> entry_info_followed(const std::string& path) { return entry_info_with(path, 0); }

rename_result file_rename_no_replace(const std::string& from, const std::string& to) {
    const std::optional<std::wstring> wide_from = system_name(from);
    const std::optional<std::wstring> wide_to = system_name(to);
    if (!wide_from || !wide_to) return rename_result::failed;
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
    if (MoveFileExW(wide_from->c_str(), wide_to->c_str(), 0)) return rename_result::done;
    // Either error code for an existing target maps to target_exists; every other error, a missing
    // source included, gives failed.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return rename_result::target_exists;
    return rename_result::failed;
}

// NTFS journals its folder entries; a rename is on the disk once the call has returned.
void folder_sync(const std::string&) {}

// Zero or negative durations return at once without sleeping.
void pause_ms(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
