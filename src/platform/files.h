// File and folder calls used by the store, backups, covers and reports.
// Names are UTF-8 paths with "/" separators; every failure is a return value, never an exception.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct file_closer {
    void operator()(FILE* f) const noexcept;
};
using file_stream = std::unique_ptr<FILE, file_closer>;

// Empty handle when the file cannot be opened or the name is a folder.
[[nodiscard]] file_stream file_open(const std::string& name, const char* mode);

// True when the name exists and is not a folder.
[[nodiscard]] bool file_exists(const std::string& name);
[[nodiscard]] bool folder_exists(const std::string& path);

// Creates the folder and every missing folder above it; true when it exists as a folder afterwards.
bool folder_create_path(const std::string& path);

// Renames, replacing an existing target; both names must be on the same file system.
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
