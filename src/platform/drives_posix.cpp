// Linux drive list: mountinfo for the mounts, sysfs for removable devices, /dev/disk/by-label for
// names, statvfs on probe threads (one per mount point at a time) for reachability and free space.
#include "platform/drives.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "base/json.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/keyed_task.h"

namespace {

// One deadline for the whole list in drive_list_json: every probe that has no answer by then is
// written with "erreichbar" false.
constexpr int drive_probe_limit_ms = 2000;
// drive_select stops adding drives once this many are chosen; the mounts after that point are not
// looked at.
constexpr size_t drive_list_limit = 64;
// read_system_file gives up once its text passes this size, whichever file it reads, not only
// mountinfo.
constexpr size_t mountinfo_limit = 16 * 1024 * 1024;

// Network file systems by their mountinfo type; a type that begins with one of these counts.
constexpr const char* network_type_prefixes[] = {"nfs", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "9p",
                                                 "glusterfs", "lustre", "davfs", "fuse.sshfs", "fuse.rclone",
                                                 "fuse.s3fs", "fuse.davfs", "fuse.glusterfs", "fuse.ceph",
                                                 "fuse.smbnetfs", "fuse.curlftpfs"};

// Block-device file systems that are no place for a backup: optical media and packed images.
constexpr const char* skipped_block_types[] = {"iso9660", "udf", "squashfs", "erofs", "cramfs"};

// System folders whose mounts are never a backup place; the listed folder and all beneath it.
constexpr const char* skipped_mount_folders[] = {"/boot", "/efi", "/snap", "/proc", "/sys", "/dev", "/run", "/var/lib/snapd"};

// substr clamps to the text's length, so a text shorter than head compares unequal and gives
// false.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The character after the prefix must be a separator, so "/bootx" is not below "/boot". With
// folder "/", a path such as "/x" fails too, because path[1] is 'x'; callers treat "/" on its own.
bool is_at_or_below(std::string_view path, std::string_view folder) {
    return path == folder || (starts_with(path, folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// mountinfo writes space, tab, line feed and backslash as a backslash and three octal digits.
std::string undo_octal_escapes(std::string_view text) {
    std::string out;
    // An escape is taken only when three octal digits follow the backslash, e.g. "/mnt/my\040disk"
    // becomes "/mnt/my disk"; any other backslash is copied as it is.
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>(std::strtol(std::string(digits).c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// udev writes unsafe bytes of a label as \x and two hexadecimal digits.
std::string undo_hex_escapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Needs the backslash, 'x' and two hex digits all inside the text; "\x20" becomes a space,
        // and anything else is copied byte by byte.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const std::string digits(text.substr(i + 2, 2));
            if (digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 16)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Runs of spaces give no empty words. Only spaces separate, since mountinfo escapes the tabs
// inside its fields.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find(' ', at);
        const size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) words.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

// Matched as a prefix, so versioned types such as "nfs4" count as network file systems.
bool is_network_type(std::string_view type) {
    for (const char* prefix : network_type_prefixes) {
        if (starts_with(type, prefix)) return true;
    }
    return false;
}

bool is_skipped_block_type(std::string_view type) {
    for (const char* skipped : skipped_block_types) {
        if (type == skipped) return true;
    }
    return false;
}

bool is_skipped_folder(std::string_view mount_point) {
    // Removable media of some desktops are mounted beneath /run/media/<user>.
    if (is_at_or_below(mount_point, "/run/media")) return mount_point == "/run/media";
    for (const char* folder : skipped_mount_folders) {
        if (is_at_or_below(mount_point, folder)) return true;
    }
    return false;
}

bool is_optical_source(std::string_view source) { return starts_with(source, "/dev/sr") || starts_with(source, "/dev/scd"); }

// The order matters. Folder checks come first. Network types are accepted before the "/dev/" test
// because their source is a server path. Non-device sources such as tmpfs, then optical drives and
// image file systems, are dropped. The callback decides between removable and fixed only for what
// is left.
std::optional<drive_kind> kind_of(const mount_entry& mount, const std::function<bool(const mount_entry&)>& is_removable) {
    if (mount.mount_point.empty() || mount.mount_point[0] != '/' || is_skipped_folder(mount.mount_point)) {
        return std::nullopt;
    }
    if (is_network_type(mount.fs_type)) return drive_kind::network;
    if (!starts_with(mount.source, "/dev/") || is_optical_source(mount.source) || is_skipped_block_type(mount.fs_type)) {
        return std::nullopt;
    }
    return is_removable(mount) ? drive_kind::removable : drive_kind::fixed;
}

// Files under /proc and /sys report no true size, so they are read until their end.
std::optional<std::string> read_system_file(const std::string& name) {
    file_stream file = file_open(name, "rb");
    if (!file) return std::nullopt;
    std::string text;
    char piece[4096];
    size_t n = 0;
    // fread returns 0 at the end or on an error; either way the text gathered so far is returned.
    while ((n = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
        text.append(piece, n);
        if (text.size() > mountinfo_limit) return std::nullopt;
    }
    return text;
}

// Empty when the file cannot be read; the whole text when it has no line feed.
std::string read_first_line(const std::string& name) {
    std::optional<std::string> text = read_system_file(name);
    if (!text) return std::string();
    const size_t end = text->find('\n');
    return end == std::string::npos ? *text : text->substr(0, end);
}

std::string real_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which is freed below; a missing path gives
    // an empty string.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// A USB device anywhere above the block device, or the removable flag of the disk.
bool block_device_removable(const mount_entry& mount) {
    // mount.device is the "major:minor" field of mountinfo; the sysfs link under that name
    // resolves into the device tree, where any "/usb" part marks a USB device.
    const std::string device_folder = real_path("/sys/dev/block/" + mount.device);
    if (device_folder.empty()) return false;
    if (device_folder.find("/usb") != std::string::npos) return true;
    std::string disk_folder = device_folder;
    // A partition folder holds no removable flag of its own, so the flag is read from its disk,
    // one folder up.
    if (file_exists(device_folder + "/partition")) disk_folder = device_folder.substr(0, device_folder.find_last_of('/'));
    return read_first_line(disk_folder + "/removable") == "1";
}

// Device path (resolved) to its file-system label.
std::map<std::string, std::string> labels_by_device() {
    std::map<std::string, std::string> labels;
    const std::string folder = "/dev/disk/by-label";
    folder_list_files(folder, [&](const std::string& name) {
        const std::string device = real_path(folder + "/" + name);
        // Keyed by the resolved device node, so drive_list_json can match it against the resolved
        // mount source; with two labels on one device the first listed is kept.
        if (!device.empty()) labels.emplace(device, undo_hex_escapes(name));
    });
    return labels;
}

std::string folder_name_of(const std::string& mount_point) {
    if (mount_point == "/") return "/";
    // Last path component, e.g. "/mnt/usb" gives "usb".
    return mount_point.substr(mount_point.find_last_of('/') + 1);
}

// known is false when statvfs failed although the probe answered; the drive is then reachable but
// written without "frei".
struct space_result {
    bool known = false;
    int64_t free_bytes = 0;
};

keyed_task_runner<space_result>& space_runner() {
    // Never destroyed: a thread stuck on a dead mount may report long after the list was sent.
    static auto* runner = new keyed_task_runner<space_result>();
    return *runner;
}

const char* kind_word(drive_kind kind) {
    switch (kind) {
        case drive_kind::removable: return "wechsel";
        case drive_kind::network: return "netz";
        case drive_kind::fixed: return "fest";
    }
    // Reached only for a value outside the enum.
    return "fest";
}

keyed_task_runner<std::string>& identity_runner() {
    // Never destroyed, as the space runner.
    static auto* runner = new keyed_task_runner<std::string>();
    return *runner;
}

// "/a" gives "/", and "/a/b" gives "/a".
std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The mount that covers the path: the longest mount point at or above it; among equal ones the
// last in mountinfo order, which is the one mounted on top.
std::string mount_point_of(const std::string& real, const std::vector<mount_entry>& mounts) {
    std::string best;
    bool found = false;
    for (const mount_entry& mount : mounts) {
        const bool covers = mount.mount_point == "/" || is_at_or_below(real, mount.mount_point);
        // ">=" lets a later mount at the same point replace an earlier one. "/" is matched apart,
        // because is_at_or_below never puts a path below it.
        if (covers && (!found || mount.mount_point.size() >= best.size())) {
            best = mount.mount_point;
            found = true;
        }
    }
    return best;
}

std::string identity_of(const std::string& path, bool only_existing) {
    if (path.empty() || path[0] != '/') return std::string();
    std::string at = path;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    struct stat info {};
    // Without only_existing, a missing path climbs to its nearest existing folder, e.g.
    // "/media/usb/new/x" is checked as "/media/usb" when neither "new" nor "x" exists. The stat
    // result of that folder supplies the device number below.
    while (::stat(at.c_str(), &info) != 0) {
        if (at == "/" || only_existing) return std::string();
        at = parent_folder(at);
    }
    const std::string real = real_path(at);
    const std::optional<std::string> text = read_system_file("/proc/self/mountinfo");
    if (real.empty() || !text) return std::string();
    const std::string point = mount_point_of(real, drive_parse_mountinfo(*text));
    if (point.empty()) return std::string();
    // The identity is "major:minor mount-point", e.g. "8:17 /media/usb", taken from st_dev of the
    // path, not from the mountinfo entry.
    return std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)) + " " + point;
}

std::string_view mount_point_part(std::string_view identity) {
    const size_t space = identity.find(' ');
    // An identity without a space gives an empty mount point.
    return space == std::string_view::npos ? std::string_view() : identity.substr(space + 1);
}

}  // namespace

std::optional<std::string> drive_identity_timed(const std::string& path, int limit_ms, bool only_existing) {
    // The flag is part of the key, so the two kinds of query for the same path run as separate
    // tasks.
    const std::string key = (only_existing ? "1" : "0") + path;
    return identity_runner().run(key, limit_ms, [path, only_existing] { return identity_of(path, only_existing); });
}

bool drive_identity_same(std::string_view remembered, std::string_view now) {
    // Only the mount points are compared: "8:17 /media/usb" and "8:33 /media/usb" count as the
    // same drive. Two identities without a space also match, since both give an empty view.
    return mount_point_part(remembered) == mount_point_part(now);
}

std::vector<mount_entry> drive_parse_mountinfo(std::string_view text) {
    std::vector<mount_entry> mounts;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const std::vector<std::string_view> words = split_spaces(line);
        // Optional fields start at word 6, so the search for the "-" separator begins there.
        size_t dash = 6;
        while (dash < words.size() && words[dash] != "-") dash++;
        // Lines too short, or with no type and source after "-", are skipped without an error.
        if (words.size() < 6 || dash + 2 >= words.size()) continue;
        mount_entry mount;
        mount.device = std::string(words[2]);
        mount.root = undo_octal_escapes(words[3]);
        mount.mount_point = undo_octal_escapes(words[4]);
        mount.fs_type = std::string(words[dash + 1]);
        mount.source = undo_octal_escapes(words[dash + 2]);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::vector<drive_entry> drive_select(const std::vector<mount_entry>& mounts,
                                      const std::function<bool(const mount_entry&)>& is_removable) {
    // Per device, the mount of its whole file system wins over bind mounts of a folder in it;
    // among equals the first one in mountinfo order.
    std::map<std::string, size_t> chosen;
    for (size_t i = 0; i < mounts.size(); i++) {
        auto found = chosen.find(mounts[i].device);
        if (found == chosen.end()) {
            chosen.emplace(mounts[i].device, i);
        } else if (mounts[found->second].root != "/" && mounts[i].root == "/") {
            found->second = i;
        }
    }
    std::vector<drive_entry> drives;
    std::set<std::string> mount_points;
    for (size_t i = 0; i < mounts.size() && drives.size() < drive_list_limit; i++) {
        // Every device was entered in the first loop, so operator[] only looks up here and never
        // adds.
        if (chosen[mounts[i].device] != i) continue;
        const std::optional<drive_kind> kind = kind_of(mounts[i], is_removable);
        // The first chosen drive at a mount point keeps it; a later device stacked on the same
        // point is dropped.
        if (!kind || !mount_points.insert(mounts[i].mount_point).second) continue;
        drives.push_back({mounts[i], *kind});
    }
    return drives;
}

void drive_list_json(strbuf& out) {
    const std::optional<std::string> text = read_system_file("/proc/self/mountinfo");
    const std::vector<drive_entry> drives =
        drive_select(drive_parse_mountinfo(text ? *text : std::string()), block_device_removable);
    const std::map<std::string, std::string> labels = labels_by_device();

    // All probes start at once; the two seconds are one limit for the whole list.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drive_probe_limit_ms);
    // probes[i] belongs to drives[i]; the loop below relies on that order.
    std::vector<keyed_task_runner<space_result>::handle> probes;
    for (const drive_entry& drive : drives) {
        const std::string point = drive.mount.mount_point;
        probes.push_back(space_runner().launch(point, [point] {
            struct statvfs info {};
            space_result result;
            if (::statvfs(point.c_str(), &info) == 0) {
                result.known = true;
                // The 128-bit product cannot overflow; anything above INT64_MAX is written as
                // INT64_MAX.
                const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
                result.free_bytes = bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
            }
            return result;
        }));
    }
    strbuf_append(out, "[");
    for (size_t i = 0; i < drives.size(); i++) {
        const drive_entry& drive = drives[i];
        const std::string& point = drive.mount.mount_point;
        // An empty result here is written as "erreichbar": false with no free space.
        const std::optional<space_result> space = space_runner().wait_until(probes[i], deadline);
        std::string name;
        // A label is found through the resolved source device. Without one, the mount point's last
        // folder name is used.
        if (const auto label = labels.find(real_path(drive.mount.source)); label != labels.end()) name = label->second;
        if (name.empty()) name = folder_name_of(point);

        if (i > 0) strbuf_append(out, ",");
        strbuf_append(out, "{\"laufwerk\":");
        json_append_string(out, point);
        strbuf_append(out, ",\"name\":");
        json_append_string(out, name);
        strbuf_appendf(out, ",\"art\":\"%s\",\"erreichbar\":%s", kind_word(drive.kind), space ? "true" : "false");
        if (space && space->known) strbuf_appendf(out, ",\"frei\":%lld", static_cast<long long>(space->free_bytes));
        strbuf_append(out, "}");
    }
    strbuf_append(out, "]");
}
