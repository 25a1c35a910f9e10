// Windows forms of the desktop calls: the module's path, the Documents folder, a named mutex in
// the session namespace, the browser from the registry's App Paths, CreateProcessW, ShellExecuteW
// and MessageBoxW. Ctrl+C and Ctrl+Break of a console end the waits as SIGINT does on Linux.
#include "platform/system.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <malloc.h>
#include <cstdio>

#include "platform/files.h"
#include "platform/wide.h"

namespace {

// Test-only: the session counts as one without a screen, as a Linux session without DISPLAY.
constexpr const wchar_t* test_headless_variable = L"KORVANTA_TEST_HEADLESS";

constexpr DWORD module_path_units = 520;
// The registry's default value is read into 520 UTF-16 units.
constexpr DWORD registry_value_bytes = 1040;

std::atomic<bool> g_stop_requested{false};

HANDLE stop_event() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_control(DWORD kind) {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT || kind == CTRL_CLOSE_EVENT) {
        g_stop_requested = true;
        SetEvent(stop_event());
        return TRUE;
    }
    return FALSE;
}

std::wstring wide_env(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

// The command-line rules of CommandLineToArgvW and the C runtime: quotes around an argument
// with blanks or quotes, backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The default value of App Paths\<exe> under root, used as it is: a quoted value fails the
// existence check and the next candidate is tried.
std::optional<std::string> app_path_from_registry(HKEY root, const wchar_t* exe_name) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe_name;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
    wchar_t value[registry_value_bytes / sizeof(wchar_t) + 1] = {};
    DWORD size = registry_value_bytes;
    const LONG read = RegQueryValueExW(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    if (read != ERROR_SUCCESS || size < sizeof(wchar_t)) return std::nullopt;
    value[size / sizeof(wchar_t)] = L'\0';
    const std::string path = wide_to_utf8(value);
    if (path.empty() || !file_exists(path)) return std::nullopt;
    return path;
}

}  // namespace

std::string platform_program_folder() {
    wchar_t path[module_path_units + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, module_path_units);
    if (n == 0 || n >= module_path_units) return ".";
    const std::string full = wide_to_utf8(std::wstring_view(path, n));
    const size_t separator = full.find_last_of(path_separators);
    if (full.empty() || separator == std::string::npos) return ".";
    return full.substr(0, separator);
}

std::string platform_documents_folder() {
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))) return "";
    return wide_to_utf8(path);
}

std::string platform_current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return "";
    std::wstring path(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, path.data());
    if (n == 0 || n >= size) return "";
    path.resize(n);
    return wide_to_utf8(path);
}

std::string platform_env(const char* name) {
    const std::optional<std::wstring> wide_name = utf8_to_wide(name ? name : "");
    if (!wide_name || wide_name->empty()) return "";
    return wide_to_utf8(wide_env(wide_name->c_str()));
}

bool platform_has_display() {
    if (!wide_env(test_headless_variable).empty()) return false;
    // A service or a scheduled task runs in a window station that nobody sees.
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::optional<std::string> platform_find_program(const std::string& name) {
    const std::optional<std::wstring> wide = utf8_to_wide(name);
    if (!wide || wide->empty()) return std::nullopt;
    wchar_t found[MAX_PATH + 1] = {};
    const DWORD n = SearchPathW(nullptr, wide->c_str(), L".exe", MAX_PATH, found, nullptr);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    std::string path = wide_to_utf8(found);
    if (!file_exists(path)) return std::nullopt;
    return path;
}

std::optional<std::string> platform_find_browser() {
    for (const wchar_t* exe_name : {L"msedge.exe", L"chrome.exe"}) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            if (std::optional<std::string> path = app_path_from_registry(root, exe_name)) return path;
        }
    }
    static constexpr const char* install_places[] = {"\\Microsoft\\Edge\\Application\\msedge.exe",
                                                     "\\Google\\Chrome\\Application\\chrome.exe"};
    for (const char* place : install_places) {
        for (const char* variable : {"PROGRAMFILES(X86)", "PROGRAMFILES", "LOCALAPPDATA"}) {
            const std::string base = platform_env(variable);
            if (base.empty()) continue;
            const std::string path = base + place;
            if (file_exists(path)) return path;
        }
    }
    return std::nullopt;
}

std::string platform_browser_profile_folder(const std::string& data_root) {
    std::string base = platform_env("LOCALAPPDATA");
    if (base.empty()) base = data_root;
    return base + "\\Korvanta\\Fenster";
}

unsigned long platform_process_number() { return static_cast<unsigned long>(GetCurrentProcessId()); }

bool platform_local_time(std::time_t moment, std::tm& out) { return localtime_s(&out, &moment) == 0; }

instance_lock_result platform_instance_lock(const std::string& name) {
    const std::optional<std::wstring> wide = utf8_to_wide("Local\\" + name);
    if (!wide) return instance_lock_result::failed;
    // The handle stays open until the process ends: the mutex only marks that this instance runs.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, wide->c_str());
    if (mutex == nullptr) return instance_lock_result::failed;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return instance_lock_result::acquired;
    // Not kept: an open handle keeps the name alive, and a later look must see the mutex gone
    // once its holder has ended.
    CloseHandle(mutex);
    return instance_lock_result::held_elsewhere;
}

process_id platform_spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return no_process;
    std::wstring line;
    for (const std::string& argument : argv) {
        const std::optional<std::wstring> wide = utf8_to_wide(argument);
        if (!wide || argument.find('\0') != std::string::npos) return no_process;
        if (!line.empty()) line += L' ';
        append_quoted(line, *wide);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No application name: the quoted path at the start of the command line names the program.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        return no_process;
    }
    CloseHandle(process.hThread);
    return reinterpret_cast<process_id>(process.hProcess);
}

bool platform_process_running(process_id pid) {
    if (pid == no_process) return false;
    HANDLE process = reinterpret_cast<HANDLE>(pid);
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return true;
    CloseHandle(process);  // ended: the handle is done with, as an ended child is collected on Linux
    return false;
}

void platform_process_release(process_id pid) {
    if (pid != no_process) CloseHandle(reinterpret_cast<HANDLE>(pid));
}

bool platform_open_with_default(const std::string& target) {
    const std::optional<std::wstring> wide = utf8_to_wide(target);
    if (!wide || wide->empty()) return false;
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool platform_message_box_available() { return platform_has_display(); }

bool platform_message_box(const std::string& caption, const std::string& text, message_kind kind) {
    if (platform_has_display()) {
        const std::optional<std::wstring> wide_caption = utf8_to_wide(caption);
        const std::optional<std::wstring> wide_text = utf8_to_wide(text);
        const UINT icon = kind == message_kind::error ? MB_ICONERROR : MB_ICONINFORMATION;
        // A box that was shown returns the button's id, always positive; failing, Windows returns 0
        // and Wine -1 (its dialog could not be made, as without a screen).
        if (wide_caption && wide_text &&
            MessageBoxW(nullptr, wide_text->c_str(), wide_caption->c_str(), MB_OK | icon | MB_SETFOREGROUND) > 0) {
            return true;
        }
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return false;
}

void platform_signals_setup() {
    (void)stop_event();
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool platform_sleep_or_stop(int ms) {
    if (g_stop_requested) return true;
    const DWORD limit = ms < 0 ? 0 : static_cast<DWORD>(ms);
    if (stop_event() == nullptr) {
        Sleep(limit);  // without the event no stop can be seen, but the wait still lasts
        return g_stop_requested;
    }
    if (WaitForSingleObject(stop_event(), limit) == WAIT_OBJECT_0) {
        g_stop_requested = true;
        return true;
    }
    return false;
}

bool platform_stop_requested() { return g_stop_requested; }

// Large pages on Windows need a privilege a user rarely holds; the hint is not needed there.
void platform_memory_prefer_large_pages(void*, size_t) {}

void platform_memory_release_unused() { (void)_heapmin(); }
