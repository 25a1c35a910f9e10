// Windows drive list: the drive letters (GetLogicalDrives, GetDriveTypeW), with label and free
// space read on probe threads (one per drive at a time), so a dead network drive costs two seconds.
#include "platform/drives.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/keyed_task.h"
#include "platform/wide.h"

namespace {

constexpr int drive_probe_limit_ms = 2000;
constexpr DWORD volume_name_units = 260;

enum class letter_kind { removable, network, fixed };

struct letter_drive {
    char letter;
    letter_kind kind;
};

struct volume_result {
    std::string name;
    bool free_known = false;
    unsigned long long free_bytes = 0;
};

keyed_task_runner<volume_result>& volume_runner() {
    // Never destroyed: a thread stuck on a dead share may report long after the list was sent.
    static auto* runner = new keyed_task_runner<volume_result>();
    return *runner;
}

const char* kind_word(letter_kind kind) {
    switch (kind) {
        case letter_kind::removable: return "wechsel";
        case letter_kind::network: return "netz";
        case letter_kind::fixed: return "fest";
    }
    return "fest";
}

std::vector<letter_drive> listed_drives() {
    std::vector<letter_drive> drives;
    const DWORD present = GetLogicalDrives();
    for (int i = 0; i < 26; i++) {
        if ((present & (1u << i)) == 0) continue;
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
        // CD and DVD drives, RAM disks and drives of no known type are no place for a backup.
        switch (GetDriveTypeW(root)) {
            case DRIVE_REMOVABLE: drives.push_back({static_cast<char>('A' + i), letter_kind::removable}); break;
            case DRIVE_FIXED: drives.push_back({static_cast<char>('A' + i), letter_kind::fixed}); break;
            case DRIVE_REMOTE: drives.push_back({static_cast<char>('A' + i), letter_kind::network}); break;
            default: break;
        }
    }
    return drives;
}

volume_result read_volume(char letter) {
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    volume_result result;
    wchar_t name[volume_name_units + 1] = {};
    if (GetVolumeInformationW(root, name, volume_name_units, nullptr, nullptr, nullptr, nullptr, 0)) {
        result.name = wide_to_utf8(name);
    }
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) {
        result.free_known = true;
        result.free_bytes = available.QuadPart;
    }
    return result;
}

keyed_task_runner<std::string>& identity_runner() {
    static auto* runner = new keyed_task_runner<std::string>();
    return *runner;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The root a volume is reached by: "X:\\" for a drive letter, "\\\\server\\share\\" for a share.
std::wstring volume_root_of(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L"\\";
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        size_t separators = 0;
        for (size_t i = 2; i < path.size(); i++) {
            if (is_separator(path[i]) && ++separators == 2) return path.substr(0, i + 1);
        }
        return separators == 1 ? path + L"\\" : std::wstring();
    }
    return std::wstring();
}

std::string identity_of(const std::string& path, bool only_existing) {
    const std::optional<std::wstring> wide = utf8_to_wide(path);
    const std::wstring root = wide ? volume_root_of(*wide) : std::wstring();
    if (root.empty()) return std::string();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (only_existing) {
        const DWORD attributes = GetFileAttributesW(wide->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::string();
    }
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(serial));
    return text;
}

}  // namespace

std::optional<std::string> drive_identity_timed(const std::string& path, int limit_ms, bool only_existing) {
    const std::string key = (only_existing ? "1" : "0") + path;
    return identity_runner().run(key, limit_ms, [path, only_existing] { return identity_of(path, only_existing); });
}

bool drive_identity_same(std::string_view remembered, std::string_view now) { return remembered == now; }

void drive_list_json(strbuf& out) {
    // No "insert a disk" or critical-error box for a drive without a medium; never switched back.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::vector<letter_drive> drives = listed_drives();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drive_probe_limit_ms);
    std::vector<keyed_task_runner<volume_result>::handle> probes;
    for (const letter_drive& drive : drives) {
        const char letter = drive.letter;
        probes.push_back(volume_runner().launch(std::string(1, letter), [letter] { return read_volume(letter); }));
    }
    strbuf_append(out, "[");
    bool first = true;
    for (size_t i = 0; i < drives.size(); i++) {
        // A drive whose thread could not be started is left out.
        if (!probes[i]) continue;
        const std::optional<volume_result> volume = volume_runner().wait_until(probes[i], deadline);
        if (!first) strbuf_append(out, ",");
        first = false;
        const char letter_text[] = {drives[i].letter, ':', '\0'};
        strbuf_append(out, "{\"laufwerk\":");
        json_append_string(out, letter_text);
        strbuf_append(out, ",\"name\":");
        json_append_string(out, volume ? volume->name : std::string());
        strbuf_appendf(out, ",\"art\":\"%s\",\"erreichbar\":%s", kind_word(drives[i].kind), volume ? "true" : "false");
        if (volume && volume->free_known) strbuf_appendf(out, ",\"frei\":%llu", volume->free_bytes);
        strbuf_append(out, "}");
    }
    strbuf_append(out, "]");
}
