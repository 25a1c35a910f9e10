// File and folder calls used by the store, backups, covers and reports.
// Names are UTF-8 paths with "/" separators (on Windows "\\", "/" read too); every failure is a
// return value, never an exception.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
constexpr char path_separator = '\\';
// Windows takes either separator in a path; a backslash is the one it writes.
constexpr const char* path_separators = "\\/";
#else
constexpr char path_separator = '/';
constexpr const char* path_separators = "/";
#endif

// A path that names its place on its own: from the root "/"; on Windows also a drive letter and
// colon, or a leading separator (the drive's root, or "\\server\share").
[[nodiscard]] bool path_is_absolute(std::string_view path);

struct file_closer {
    void operator()(FILE* f) const noexcept;
};
using file_stream = std::unique_ptr<FILE, file_closer>;

// Empty handle when the file cannot be opened or is no plain file (a folder, a named pipe, a
// device): opening never waits for a pipe's other end.
[[nodiscard]] file_stream file_open(const std::string& name, const char* mode);

// True when the name is a plain file (links followed): a folder, named pipe or device is none
// of the files this program reads or takes over.
[[nodiscard]] bool file_exists(const std::string& name);
[[nodiscard]] bool folder_exists(const std::string& path);

// Creates the folder and every missing folder above it; true when it exists as a folder afterwards.
bool folder_create_path(const std::string& path);

// Renames, replacing an existing target; both names must be on the same file system. On Windows
// the rename is on the disk when the call returns.
[[nodiscard]] bool file_move_replace(const std::string& from, const std::string& to);
bool file_delete(const std::string& name);

// Size in bytes as an unsigned 32-bit number; 4294967295 when the file cannot be examined.
[[nodiscard]] uint32_t file_size(const std::string& name);
// Last write as seconds since 1970-01-01 00:00 UTC; 0 when the file cannot be examined.
[[nodiscard]] int64_t file_mtime(const std::string& name);

// The whole file, read in binary; none when it cannot be opened or is larger than 2 GiB.
[[nodiscard]] std::optional<std::string> file_read_all(const std::string& name);
// Creates or truncates the file and writes all n bytes; a failure may leave a partial file.
[[nodiscard]] bool file_write_all(const std::string& name, const void* bytes, size_t n);

// Pushes a written stream's bytes through to the disk (after fflush); false when that fails.
[[nodiscard]] bool file_sync(FILE* file);

// Replaces a file so that a power cut leaves the old or the new one whole: all n bytes into
// temp_name, pushed to the disk, renamed over name, and the rename itself made durable. On
// failure the old file stays and temp_name is removed.
[[nodiscard]] bool file_replace_durably(const std::string& name, const std::string& temp_name, const void* bytes,
                                        size_t n);

// Plain unbuffered files for copies that must not go through a C stream.
#ifdef _WIN32
using raw_file = intptr_t;  // a HANDLE
#else
using raw_file = int;
#endif
constexpr raw_file raw_file_invalid = -1;
// A plain file only, as file_open.
[[nodiscard]] raw_file raw_file_open_read(const std::string& name);
// A new file that must not exist yet (a link at the name counts as existing).
[[nodiscard]] raw_file raw_file_create_new(const std::string& name);
// Bytes read, 0 at the end, negative on error.
[[nodiscard]] long raw_file_read(raw_file file, void* buffer, size_t n);
[[nodiscard]] bool raw_file_write_all(raw_file file, const void* bytes, size_t n);
[[nodiscard]] bool raw_file_sync(raw_file file);
bool raw_file_close(raw_file file);
// Copies what is left of from into to through one 1 MB buffer, so a large file never needs its
// own size in memory; false on a read or write error. copied, when given, counts the bytes.
[[nodiscard]] inline bool raw_file_copy_rest(raw_file from, raw_file to, int64_t* copied = nullptr) {
    constexpr size_t piece_size = size_t{1} << 20;
    const std::unique_ptr<char[]> piece(new char[piece_size]);
    for (;;) {
        const long got = raw_file_read(from, piece.get(), piece_size);
        if (got == 0) return true;
        if (got < 0 || !raw_file_write_all(to, piece.get(), static_cast<size_t>(got))) return false;
        if (copied != nullptr) *copied += got;
    }
}
