// Windows versions of the file and folder calls: UTF-8 names converted to UTF-16 at each call.
// Files are opened sharing read, write and delete, as POSIX files are, so a rename or removal of
// a file that another thread still reads works as it does on Linux.
#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>

#include "platform/wide.h"

namespace {

// Largest file size file_read_all will load into one string; a larger file gives no result rather
// than a partial read.
constexpr int64_t file_read_limit = INT32_MAX;
// file_size returns this, the largest uint32_t value, when the name is refused or its attributes
// cannot be looked up.
constexpr uint32_t file_size_unknown = 4294967295u;
// Windows file times count 100 ns steps from 1601-01-01; this many lie before 1970-01-01.
constexpr int64_t file_time_epoch_offset = 116444736000000000LL;

// A name with a zero byte would reach the system cut short, as another name.
std::optional<std::wstring> system_name(const std::string& name) {
    // An empty name is refused as well, so callers get nullopt and fail before any system call is
    // made.
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    return utf8_to_wide(name);
}

// Fills data for a file and a folder alike; false when the name is refused or the lookup fails,
// and data then keeps whatever the caller set.
bool attributes_of(const std::string& name, WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::optional<std::wstring> wide = system_name(name);
    return wide && GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data) != 0;
}

// Both slash forms count, since Windows paths may use either.
bool is_separator(char c) { return c == '\\' || c == '/'; }

// One fopen-style mode in three forms: access and disposition for CreateFileW, flags for
// _open_osfhandle, and the mode string for _fdopen.
struct open_mode {
    DWORD access = 0;
    DWORD disposition = 0;
    int crt_flags = 0;
    std::string stream_mode;  // for _fdopen, without "x"
};

// Reads the first character as r, w or a and the rest as any mix of +, x, t and b; any other
// character gives nullopt. For example "w+x" gives read and write access with CREATE_NEW and the
// stream mode "w+b".
std::optional<open_mode> parse_mode(const char* mode) {
    open_mode parsed;
    const char kind = mode[0];
    bool plus = false;
    bool exclusive = false;
    bool text = false;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+') plus = true;
        else if (*c == 'x') exclusive = true;
        else if (*c == 't') text = true;
        else if (*c != 'b') return std::nullopt;
    }
    switch (kind) {
        case 'r':
            parsed.access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
            parsed.disposition = OPEN_EXISTING;
            // Only plain "r" is marked read-only for the C runtime; with + the descriptor must
            // allow writes as well.
            parsed.crt_flags = plus ? 0 : _O_RDONLY;
            break;
        case 'w':
            parsed.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
            // x turns create-or-truncate into create-only, so an existing file makes the open
            // fail.
            parsed.disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
            break;
        case 'a':
            parsed.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
            // OPEN_ALWAYS keeps the existing contents; _O_APPEND makes each write go to the end.
            parsed.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
            parsed.crt_flags = _O_APPEND;
            break;
        default:
            return std::nullopt;
    }
    // Binary unless t was given, so line endings pass through untouched by default.
    parsed.crt_flags |= text ? _O_TEXT : _O_BINARY;
    // Rebuilt instead of passed through: x is dropped because the disposition already covers it,
    // and b is made explicit, so "a" and "ab" both give "ab".
    parsed.stream_mode = std::string(1, kind) + (plus ? "+" : "") + (text ? "t" : "b");
    return parsed;
}

// Turns a raw_file made by raw_file_open_read or raw_file_create_new back into its HANDLE.
HANDLE handle_of(raw_file file) { return reinterpret_cast<HANDLE>(file); }

// Only a file on a disk is ours to read or write; a pipe or a device would block or mean
// something else. Closes the handle when it is not one.
HANDLE keep_if_disk_file(HANDLE handle) {
    // A failed open passes through unchanged, so callers test for one invalid value only.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_DISK) return handle;
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// Deleter for file_stream; a null stream is skipped.
void file_closer::operator()(FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
}

// Builds the stream in three steps: CreateFileW with shared access, _open_osfhandle for a C
// runtime descriptor, then _fdopen. Each failing step releases what the earlier steps made. An
// empty file_stream means failure.
file_stream file_open(const std::string& name, const char* mode) {
    if (mode == nullptr || mode[0] == '\0') return {};
    const std::optional<open_mode> parsed = parse_mode(mode);
    const std::optional<std::wstring> wide = system_name(name);
    if (!parsed || !wide) return {};
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, as a file must not be.
    HANDLE handle = keep_if_disk_file(CreateFileW(wide->c_str(), parsed->access,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  parsed->disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle == INVALID_HANDLE_VALUE) return {};
    // On success the descriptor owns the handle, and closing the descriptor closes the handle too.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), parsed->crt_flags);
    if (fd < 0) {
        CloseHandle(handle);
        return {};
    }
    FILE* stream = _fdopen(fd, parsed->stream_mode.c_str());
    if (stream == nullptr) {
        // _close also closes the handle the descriptor now owns, so CloseHandle must not be called
        // here.
        _close(fd);
        return {};
    }
    return file_stream(stream);
}

// A folder at the name counts as no file.
bool file_exists(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return attributes_of(name, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Same lookup as file_exists; only the folder bit is tested the other way.
bool folder_exists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return attributes_of(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool folder_create_path(const std::string& path) {
    // Every separator that is not the first byte and does not follow the drive's colon ends a
    // prefix; prefixes that exist or cannot be made are not errors here.
    for (size_t i = 1; i < path.size(); i++) {
        // For C:\a\b\c the prefixes tried are C:\a and C:\a\b; the separator after C: is skipped
        // because it follows the colon.
        if (!is_separator(path[i]) || path[i - 1] == ':') continue;
        if (const std::optional<std::wstring> prefix = system_name(path.substr(0, i))) {
            // The result is ignored; the final CreateDirectoryW decides success.
            CreateDirectoryW(prefix->c_str(), nullptr);
        }
    }
    const std::optional<std::wstring> wide = system_name(path);
    if (!wide) return false;
    if (CreateDirectoryW(wide->c_str(), nullptr)) return true;
    // An existing entry counts only when it is a folder, so a file at the path gives false.
    return GetLastError() == ERROR_ALREADY_EXISTS && folder_exists(path);
}

bool file_move_replace(const std::string& from, const std::string& to) {
    const std::optional<std::wstring> wide_from = system_name(from);
    const std::optional<std::wstring> wide_to = system_name(to);
    // Replaces any existing target; MOVEFILE_WRITE_THROUGH makes the call return only once the
    // move has been flushed to disk.
    return wide_from && wide_to && MoveFileExW(wide_from->c_str(), wide_to->c_str(),
                                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A folder at the name is not removed, since DeleteFileW deletes only files.
bool file_delete(const std::string& name) {
    const std::optional<std::wstring> wide = system_name(name);
    return wide && DeleteFileW(wide->c_str()) != 0;
}

uint32_t file_size(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!attributes_of(name, data)) return file_size_unknown;
    // A folder reports size 0, not the unknown marker.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return static_cast<uint32_t>(data.nFileSizeLow);
}

int64_t file_mtime(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // 0 stands both for failure and for the first second of 1970.
    if (!attributes_of(name, data)) return 0;
    // The two 32-bit halves form one count of 100 ns steps; after the epoch shift, dividing by
    // 10,000,000 gives whole seconds, so 25,000,000 steps past 1970 give 2.
    const int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          static_cast<int64_t>(data.ftLastWriteTime.dwLowDateTime);
    return (ticks - file_time_epoch_offset) / 10000000LL;
}

std::optional<std::string> file_read_all(const std::string& name) {
    file_stream file = file_open(name, "rb");
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
    // The size is taken from the open handle rather than the name, so it belongs to the file
    // actually being read.
    if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0 || size.QuadPart > file_read_limit) return std::nullopt;
    // Sized up front and trimmed to what fread returned, so a file that shrank after the size was
    // taken yields fewer bytes, not trailing zeros.
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    const size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return std::nullopt;
    bytes.resize(read);
    return bytes;
}

bool file_write_all(const std::string& name, const void* bytes, size_t n) {
    // A null buffer is accepted only with zero bytes, which leaves an empty file.
    if (bytes == nullptr && n > 0) return false;
    file_stream file = file_open(name, "wb");
    if (!file) return false;
    // fwrite is skipped for n == 0, so a null pointer never reaches it.
    const bool written = n == 0 || std::fwrite(bytes, 1, n, file.get()) == n;
    // The stream is released and closed here instead of by the deleter, because buffered data can
    // fail to reach the file at fclose; the write and the close must both succeed.
    return std::fclose(file.release()) == 0 && written;
}

bool path_is_absolute(std::string_view path) {
    // A drive letter counts as absolute even with no separator after it, so "C:x" gives true.
    if (path.size() >= 2 && path[1] == ':') return true;
    // A leading slash or backslash also counts, which includes \\server\share paths.
    return !path.empty() && is_separator(path[0]);
}

// Flushes the system's buffers for the handle under the stream; bytes still held in the stream's
// own buffer are not written by this call.
bool file_sync(FILE* file) {
    if (file == nullptr) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

// Read-only, with the same sharing as file_open; anything that is not a disk file is refused.
raw_file raw_file_open_read(const std::string& name) {
    const std::optional<std::wstring> wide = system_name(name);
    if (!wide) return raw_file_invalid;
    HANDLE handle = keep_if_disk_file(CreateFileW(wide->c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle == INVALID_HANDLE_VALUE ? raw_file_invalid : reinterpret_cast<raw_file>(handle);
}

// Creates a file that must not exist yet, for writing only; while the handle is open others may
// read or delete it but not write it.
raw_file raw_file_create_new(const std::string& name) {
    const std::optional<std::wstring> wide = system_name(name);
    if (!wide) return raw_file_invalid;
    // CREATE_NEW fails on any existing entry, a symbolic link included.
    HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? raw_file_invalid : reinterpret_cast<raw_file>(handle);
}

long raw_file_read(raw_file file, void* buffer, size_t n) {
    DWORD got = 0;
    // Each request is capped at 0x40000000 bytes to fit a DWORD, so a caller may get fewer bytes
    // than asked for; 0 is returned at end of file.
    const DWORD ask = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!ReadFile(handle_of(file), buffer, ask, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

bool raw_file_write_all(raw_file file, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        // Sent in pieces of at most 0x40000000 bytes; a partial write moves the position on and
        // the loop sends the rest.
        const DWORD piece = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        DWORD written = 0;
        // A write that reports success with zero bytes ends the loop as failure, so it cannot spin
        // forever.
        if (!WriteFile(handle_of(file), at, piece, &written, nullptr) || written == 0) return false;
        at += written;
        n -= written;
    }
    return true;
}

bool raw_file_sync(raw_file file) { return FlushFileBuffers(handle_of(file)) != 0; }

// The invalid value is refused without a system call and gives false.
bool raw_file_close(raw_file file) { return file != raw_file_invalid && CloseHandle(handle_of(file)) != 0; }
