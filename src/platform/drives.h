// The drives a backup can go to: on Linux mounted file systems read from /proc/self/mountinfo,
// on Windows the drive letters; sorted into removable, network and fixed ones, with label and
// free space read on probe threads. The page shows them as its drive list; nothing is changed.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strbuf.h"

#ifndef _WIN32
struct mount_entry {
    std::string device;       // "major:minor"
    std::string root;         // the mounted folder inside its file system; "/" unless a bind mount
    std::string mount_point;  // where it is mounted, escapes undone
    std::string fs_type;
    std::string source;
};

enum class drive_kind { removable, network, fixed };

struct drive_entry {
    mount_entry mount;
    drive_kind kind;
};

// One entry per well-formed line of mountinfo text; other lines are skipped.
[[nodiscard]] std::vector<mount_entry> drive_parse_mountinfo(std::string_view text);

// The mounts worth offering as a backup place, in mountinfo order: network file systems and
// block devices, without pseudo and optical file systems, /boot, /snap and system folders, and
// without second mounts (bind mounts) of a device already listed. is_removable decides for a
// block device.
[[nodiscard]] std::vector<drive_entry> drive_select(const std::vector<mount_entry>& mounts,
                                                    const std::function<bool(const mount_entry&)>& is_removable);
#endif

// Appends the JSON array of the drives: laufwerk (the mount point; on Windows the letter and
// colon), name (the file system's
// label, else the folder's name), art, erreichbar and, when known, frei. A drive whose probe
// does not finish within two seconds is listed as not reachable.
void drive_list_json(strbuf& out);

// Which file system holds a folder, as one line of text to keep with the settings: on Linux the
// device number and mount point of the nearest existing folder at or above the path
// ("8:17 /media/stick"), on Windows the volume serial number of the path's drive. Empty when it
// cannot be read; none when reading it did not finish within limit_ms (a dead network mount).
// Unless only_existing, the folder itself need not exist: an absent drive's empty mount folder,
// or the internal disk above it, answers for it; with only_existing a missing folder gives empty.
[[nodiscard]] std::optional<std::string> drive_identity_timed(const std::string& path, int limit_ms,
                                                              bool only_existing = false);
// Whether a folder's file system now is still the one remembered. A disk plugged in again may
// get another device number but is mounted at the same place, so on Linux the mount point decides.
[[nodiscard]] bool drive_identity_same(std::string_view remembered, std::string_view now);
