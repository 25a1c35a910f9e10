// Linux forms of the folder calls: readdir, statvfs, an exclusive probe file, probe threads with
// time limits, and zenity or kdialog as the folder chooser, started without a shell.
#include "platform/folders.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/keyed_task.h"
#include "platform/system.h"

namespace {

// The chooser prints one path; anything longer than this is not a folder name we can use.
constexpr size_t chooser_output_limit = 65536;

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Where the desktop mounts removable and network drives: a folder made right here would stand
// in for an absent drive.
bool is_mount_base(const std::string& folder) {
    if (folder == "/media" || folder == "/mnt" || folder == "/run/media") return true;
    const std::string above = parent_of(folder);
    return above == "/media" || above == "/run/media";
}

std::string probe_file_name() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return "korvanta-schreibprobe-" + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

bool write_one_byte(int fd) {
    for (;;) {
        const ssize_t n = ::write(fd, "x", 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

keyed_task_runner<bool>& probe_runner() {
    // Never destroyed: detached probe threads may still report to it while the program ends.
    static auto* runner = new keyed_task_runner<bool>();
    return *runner;
}

// Reads the child's standard output up to the limit, then waits for it.
std::optional<std::string> run_and_capture(const std::vector<std::string>& argv) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> args;
    for (const std::string& each : argv) args.push_back(const_cast<char*>(each.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // The stop signals are blocked in this process; the dialog must see them again.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::string output;
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_ends[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < chooser_output_limit) output.append(piece, static_cast<size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::optional<std::string> chooser_program(bool& is_kdialog) {
    if (!platform_has_display()) return std::nullopt;
    if (auto zenity = platform_find_program("zenity")) {
        is_kdialog = false;
        return zenity;
    }
    if (auto kdialog = platform_find_program("kdialog")) {
        is_kdialog = true;
        return kdialog;
    }
    return std::nullopt;
}

}  // namespace

void folder_list_files(const std::string& folder, const std::function<void(const std::string& name)>& each) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info {};
            is_folder = ::stat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (!is_folder) each(name);
    }
    ::closedir(dir);
}

bool folder_readable(const std::string& path) {
    if (!folder_exists(path)) return false;
    // Listing needs read access; looking at an entry by its name needs search access.
    if (::access(path.c_str(), R_OK | X_OK) != 0) return false;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    ::closedir(dir);
    return true;
}

int64_t folder_free_space(const std::string& path) {
    struct statvfs info {};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return -1;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

bool folder_create_last(const std::string& given) {
    if (given.empty() || given[0] != '/') return false;
    const std::string path = without_trailing_slashes(given);
    if (folder_exists(path)) return true;
    const std::string parent = parent_of(path);
    if (!folder_exists(parent) || is_mount_base(parent)) return false;
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    return errno == EEXIST && folder_exists(path);
}

bool folder_write_probe(const std::string& path) {
    if (path.empty() || path.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return false;
    if (!folder_create_last(path)) return false;
    const std::string probe = without_trailing_slashes(path) + "/" + probe_file_name();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write_one_byte(fd);
    // A network file system may report a failed write only at close.
    const bool closed = ::close(fd) == 0;
    ::unlink(probe.c_str());
    return written && closed;
}

bool folder_probe_timed(const std::string& path, int limit_ms) {
    if (path.empty() || path.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return false;
    const std::optional<bool> result =
        probe_runner().run(without_trailing_slashes(path), limit_ms, [path] { return folder_write_probe(path); });
    return result.value_or(false);
}

int folder_probes_running() { return probe_runner().running(); }

bool folder_chooser_available() {
    bool is_kdialog = false;
    return chooser_program(is_kdialog).has_value();
}

std::optional<std::string> folder_choose_dialog(const std::string& title, const std::string& start) {
    bool is_kdialog = false;
    const std::optional<std::string> program = chooser_program(is_kdialog);
    if (!program) return std::nullopt;
    std::vector<std::string> argv{*program};
    if (is_kdialog) {
        argv.push_back("--title");
        argv.push_back(title);
        argv.push_back("--getexistingdirectory");
        argv.push_back(start.empty() ? "." : start);
    } else {
        argv.push_back("--file-selection");
        argv.push_back("--directory");
        argv.push_back("--title=" + title);
        // A trailing slash makes zenity open the folder itself rather than select it in its parent.
        if (!start.empty()) argv.push_back("--filename=" + without_trailing_slashes(start) + "/");
    }
    std::optional<std::string> output = run_and_capture(argv);
    if (!output) return std::nullopt;
    while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) output->pop_back();
    if (output->empty() || output->find('\n') != std::string::npos) return std::nullopt;
    return output;
}

void folder_open_in_explorer(const std::string& path) { (void)platform_open_with_default(path); }

namespace {

entry_info entry_from_stat(const struct stat& info) {
    entry_info entry;
    entry.regular = S_ISREG(info.st_mode);
    entry.link = S_ISLNK(info.st_mode);
    entry.size = static_cast<int64_t>(info.st_size);
    entry.modified = static_cast<int64_t>(info.st_mtim.tv_sec);
    entry.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    entry.device = static_cast<uint64_t>(info.st_dev);
    entry.inode = static_cast<uint64_t>(info.st_ino);
    return entry;
}

}  // namespace

std::optional<entry_info> entry_info_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return entry_from_stat(info);
}

std::optional<entry_info> entry_info_followed(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return entry_from_stat(info);
}

rename_result file_rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return rename_result::done;
    if (errno == EEXIST) return rename_result::target_exists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return rename_result::failed;
    // File systems without that flag (some network shares): a hard link also never replaces.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return rename_result::done;
    }
    if (errno == EEXIST) return rename_result::target_exists;
    // Neither is offered (FAT disks, some shares): look first; the window is small and the
    // folder is written only by this program's backups.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return rename_result::target_exists;
    return ::rename(from.c_str(), to.c_str()) == 0 ? rename_result::done : rename_result::failed;
}

void folder_sync(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void pause_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
