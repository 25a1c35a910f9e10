// POSIX versions of the file and folder calls.
// Paths are passed to the system as they are: Linux file names are bytes, and ours are UTF-8.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/folders.h"

namespace {

// Files bigger than this are never ours (records, covers, backups), and a single
// allocation of that size would only end the program.
constexpr int64_t file_read_limit = INT32_MAX;
constexpr uint32_t file_size_unknown = 4294967295u;

bool file_stat(const std::string& name, struct stat& info) { return ::stat(name.c_str(), &info) == 0; }

// open(2) flags for an fopen mode ("r", "w", "a", with "+", "b", "x"); -1 for a mode it does not know.
int open_flags_of(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    const int access = plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    const int exclusive = std::strchr(mode, 'x') != nullptr ? O_EXCL : 0;
    switch (mode[0]) {
        case 'r': return access;
        case 'w': return access | O_CREAT | O_TRUNC | exclusive;
        case 'a': return access | O_CREAT | O_APPEND | exclusive;
        default: return -1;
    }
}

// Opens only a plain file. A named pipe would block the open (and every read after it) until
// some writer came, and a device is no file of ours: the open does not wait, and the type is
// checked on what was opened, so nothing put in place in between slips through.
int open_regular(const std::string& name, int flags) {
    const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);  // as fopen: the umask decides
    if (fd < 0) return -1;
    struct stat info {};
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void file_closer::operator()(FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
}

file_stream file_open(const std::string& name, const char* mode) {
    if (mode == nullptr) return {};
    const int flags = open_flags_of(mode);
    if (flags < 0) return {};
    // Linux opens a folder for reading without complaint; it fails here as it does elsewhere.
    const int fd = open_regular(name, flags);
    if (fd < 0) return {};
    std::string stream_mode;
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c != 'x') stream_mode.push_back(*c);
    }
    file_stream file(::fdopen(fd, stream_mode.c_str()));
    if (!file) ::close(fd);
    return file;
}

bool file_exists(const std::string& name) {
    struct stat info {};
    return file_stat(name, info) && S_ISREG(info.st_mode);
}

bool folder_exists(const std::string& path) {
    struct stat info {};
    return file_stat(path, info) && S_ISDIR(info.st_mode);
}

bool folder_create_path(const std::string& path) {
    // Prefixes that already exist or cannot be made are not errors here: the final
    // mkdir and the check after it decide the result.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    return errno == EEXIST && folder_exists(path);
}

bool file_move_replace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool file_delete(const std::string& name) { return ::unlink(name.c_str()) == 0; }

uint32_t file_size(const std::string& name) {
    struct stat info {};
    if (!file_stat(name, info)) return file_size_unknown;
    // A folder has no content size of its own; the figure stat gives is the directory table.
    if (S_ISDIR(info.st_mode)) return 0;
    return static_cast<uint32_t>(info.st_size);
}

int64_t file_mtime(const std::string& name) {
    struct stat info {};
    if (!file_stat(name, info)) return 0;
    return static_cast<int64_t>(info.st_mtim.tv_sec);
}

std::optional<std::string> file_read_all(const std::string& name) {
    file_stream file = file_open(name, "rb");
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(fileno(file.get()), &info) != 0 || info.st_size < 0 || info.st_size > file_read_limit) {
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    const size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
    // Half a records file read as if whole would lose data on the next save.
    if (std::ferror(file.get())) return std::nullopt;
    // A file that shrank since fstat gives what was there.
    bytes.resize(read);
    return bytes;
}

bool file_write_all(const std::string& name, const void* bytes, size_t n) {
    if (bytes == nullptr && n > 0) return false;
    file_stream file = file_open(name, "wb");
    if (!file) return false;
    const bool written = n == 0 || std::fwrite(bytes, 1, n, file.get()) == n;
    // Buffered bytes may only fail to reach the disk at close, so its result counts too.
    return std::fclose(file.release()) == 0 && written;
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool file_sync(FILE* file) { return file != nullptr && ::fsync(fileno(file)) == 0; }

raw_file raw_file_open_read(const std::string& name) {
    const int fd = open_regular(name, O_RDONLY);
    return fd < 0 ? raw_file_invalid : fd;
}

raw_file raw_file_create_new(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? raw_file_invalid : fd;
}

long raw_file_read(raw_file file, void* buffer, size_t n) {
    for (;;) {
        const ssize_t got = ::read(file, buffer, n);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

bool raw_file_write_all(raw_file file, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t written = ::write(file, at, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool raw_file_sync(raw_file file) { return ::fsync(file) == 0; }

bool raw_file_close(raw_file file) { return file != raw_file_invalid && ::close(file) == 0; }
