// Linux forms of the desktop calls: /proc for the program folder, XDG folders, flock as the
// instance marker, fork/exec for children, zenity for message boxes, xdg-open for addresses.
#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"

namespace {

// Set by platform_sleep_or_stop once it has taken SIGINT or SIGTERM from the pending signals. It
// is never cleared, so every later wait and platform_stop_requested report the stop at once.
std::atomic<bool> g_stop_requested{false};

// HOME comes first. Without it, the password entry of the real user id is used. When neither gives
// a folder the result is empty, and platform_documents_folder then returns empty as well.
std::string home_folder() {
    std::string home = platform_env("HOME");
    if (!home.empty()) return home;
    if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "";
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs, where values look like "$HOME/Dokumente".
std::string documents_from_user_dirs(const std::string& home) {
    // A relative XDG_CONFIG_HOME is treated like an unset one and replaced by home + "/.config".
    std::string config = platform_env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = home + "/.config";
    std::optional<std::string> text = file_read_all(config + "/user-dirs.dirs");
    if (!text) return "";
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    size_t at = 0;
    // A match counts only at the very start of the file or right after a newline. So
    // "#XDG_DOCUMENTS_DIR=..." or a longer key ending in the same text is skipped, and the search
    // goes on behind it.
    while ((at = text->find(key, at)) != std::string::npos) {
        if (at == 0 || (*text)[at - 1] == '\n') break;
        at += key.size();
    }
    // The loop ends here without a break only when no line starts with the key.
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    size_t end = text->find('"', start);
    if (end == std::string::npos) return "";
    std::string value = text->substr(start, end - start);
    // Only a leading "$HOME" is expanded. With home "/home/a", "$HOME/Docs" becomes
    // "/home/a/Docs". Any other value must already be absolute or is refused below.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.empty() || value[0] != '/') return "";
    // The desktop sets this to $HOME itself when documents have no folder of their own.
    if (value == home || value == home + "/") return "";
    return value;
}

// These are the two signals that mean stop. platform_signals_setup blocks them, and
// platform_sleep_or_stop fetches them with sigtimedwait instead of having them delivered.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Runs between fork and exec, so only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, char* const* argv) {
    // The child inherits the blocked stop signals and the ignored SIGPIPE from
    // platform_signals_setup. Both are reset here so the started program reacts to Ctrl+C,
    // termination and broken pipes in the usual way.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Standard input comes from /dev/null, so a child can never read the parent's terminal.
    // Standard output and standard error stay shared with the parent.
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    execv(path, argv);
    // This line is reached only when execv failed. _exit skips the atexit handlers and the stdio
    // buffers the child copied at fork, and 127 is the shell's usual code for a program that could
    // not be run.
    _exit(127);
}

// zenity reads --text as markup, so these three characters are replaced by entities. All other
// characters pass unchanged.
std::string markup_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// readlink does not end the buffer with a zero, so the string is built from the returned length n.
std::string platform_program_folder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string full(path, static_cast<size_t>(n));
    size_t slash = full.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // An executable lying directly in the root folder gives "/" rather than an empty string.
    if (slash == 0) return "/";
    return full.substr(0, slash);
}

std::string platform_documents_folder() {
    std::string home = home_folder();
    if (home.empty()) return "";
    std::string documents = documents_from_user_dirs(home);
    // When user-dirs.dirs gives no usable entry, the result is home + "/Documents", whether or not
    // that folder exists.
    return documents.empty() ? home + "/Documents" : documents;
}

std::string platform_current_folder() {
    char path[4096];
    // A relative result is treated as unknown, which keeps the promise of an absolute path.
    if (!getcwd(path, sizeof path) || path[0] != '/') return "";
    return path;
}

std::string platform_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool platform_has_display() {
    return !platform_env("DISPLAY").empty() || !platform_env("WAYLAND_DISPLAY").empty();
}

std::optional<std::string> platform_find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // A name containing a slash is checked as a path as given, with no PATH search. Both the
    // execute permission and file_exists must hold.
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0 && file_exists(name)) return name;
        return std::nullopt;
    }
    std::string path = platform_env("PATH");
    size_t start = 0;
    // Using <= also visits the entry after a trailing colon. Empty entries are skipped, so with
    // PATH "/usr/bin::" only /usr/bin is tried.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0 && file_exists(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> platform_find_browser() {
    // Edge before Chrome before Chromium, as on the desktop the program comes from.
    static constexpr const char* candidates[] = {
        "microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
    };
    // Each name is looked up on PATH in the order listed, and the first one found wins.
    for (const char* name : candidates) {
        if (std::optional<std::string> path = platform_find_program(name)) return path;
    }
    return std::nullopt;
}

std::string platform_browser_profile_folder(const std::string& data_root) {
    std::string base = platform_env("XDG_DATA_HOME");
    // XDG_DATA_HOME is used when it is absolute. Otherwise HOME + "/.local/share" is used when
    // HOME is absolute, and otherwise the caller's data_root.
    if (base.empty() || base[0] != '/') {
        std::string home = platform_env("HOME");
        base = home.empty() || home[0] != '/' ? data_root : home + "/.local/share";
    }
    return base + "/Korvanta/Fenster";
}

unsigned long platform_process_number() { return static_cast<unsigned long>(::getpid()); }

bool platform_local_time(std::time_t moment, std::tm& out) { return localtime_r(&moment, &out) != nullptr; }

instance_lock_result platform_instance_lock(const std::string& name) {
    std::string folder = platform_env("XDG_RUNTIME_DIR");
    // The marker file lives in XDG_RUNTIME_DIR when that is absolute, else in /tmp. O_NOFOLLOW
    // makes open fail when the lock path is a symbolic link, which gives failed.
    if (folder.empty() || folder[0] != '/') folder = "/tmp";
    std::string lock_path = folder + "/" + name + ".lock";
    // Kept open, and so locked, until the process ends; never inherited by children.
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return instance_lock_result::failed;
    // flock locks belong to the open file. A second call from this same process opens the file
    // again, and that new open file conflicts too, so it gets held_elsewhere.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return instance_lock_result::acquired;
    // errno is saved first because close may overwrite it. Only EWOULDBLOCK means another holder;
    // any other error is failed.
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? instance_lock_result::held_elsewhere : instance_lock_result::failed;
}

process_id platform_spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return no_process;
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which stay alive until fork has copied them into
    // the child. The const_cast only fits execv's signature, and the strings are not changed.
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return no_process;
    // In the child only exec_child runs, so in a process with threads nothing but
    // async-signal-safe calls follows fork.
    if (pid == 0) exec_child(pointers[0], pointers.data());
    return pid;
}

bool platform_process_running(process_id pid) {
    if (pid == no_process) return false;
    int status = 0;
    // With WNOHANG a result of 0 means the child still runs. A positive result means it has just
    // been reaped, so the pid must not be used again. -1 comes back when it was already collected,
    // for example by a release thread.
    pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == 0) return true;
    return false;  // collected now, or not our child any more
}

void platform_process_release(process_id pid) {
    if (pid == no_process) return;
    // A detached thread blocks in waitpid so the ended child does not stay a zombie. It retries
    // only when interrupted.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool platform_open_with_default(const std::string& target) {
    std::optional<std::string> opener = platform_find_program("xdg-open");
    if (!opener) return false;
    // true means only that xdg-open was started, not that the target was opened.
    process_id pid = platform_spawn({*opener, target});
    if (pid == no_process) return false;
    platform_process_release(pid);
    return true;
}

bool platform_message_box_available() {
    return platform_has_display() && platform_find_program("zenity").has_value();
}

bool platform_message_box(const std::string& caption, const std::string& text, message_kind kind) {
    std::optional<std::string> zenity;
    if (platform_has_display()) zenity = platform_find_program("zenity");
    // Without a display or without zenity, the message goes to standard error and the call returns
    // false.
    if (!zenity) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return false;
    }
    process_id pid = platform_spawn({*zenity, kind == message_kind::error ? "--error" : "--info",
                                     "--title=" + caption, "--text=" + markup_escaped(text)});
    if (pid == no_process) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return false;
    }
    // The dialog is polled every 100 ms. On a stop signal it is sent SIGTERM, its reaping is
    // handed to a background thread, and true is returned because the box was shown.
    while (platform_process_running(pid)) {
        if (platform_sleep_or_stop(100)) {
            kill(pid, SIGTERM);
            platform_process_release(pid);
            return true;
        }
    }
    return true;
}

void platform_signals_setup() {
    sigset_t set = stop_signals();
    // Threads started later inherit this mask. SIGINT and SIGTERM therefore stay pending until
    // sigtimedwait takes them, instead of ending the process. With SIGPIPE ignored, a write to a
    // closed pipe or socket returns EPIPE.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool platform_sleep_or_stop(int ms) {
    if (g_stop_requested) return true;
    sigset_t set = stop_signals();
    // For ms = 1500, limit is {1, 500000000}. The deadline is now plus limit, with nanoseconds of
    // 10^9 or more carried into the seconds.
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += limit.tv_sec;
    deadline.tv_nsec += limit.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        int signal_number = sigtimedwait(&set, nullptr, &limit);
        if (signal_number == SIGINT || signal_number == SIGTERM) {
            g_stop_requested = true;
            return true;
        }
        // sigtimedwait fails with EAGAIN when the limit passes with no stop signal.
        if (signal_number < 0 && errno != EINTR) return false;  // time is up
        // Interrupted by another signal: wait for what is left of the time.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The rest of the wait is taken from the monotonic deadline, so repeated interruptions
        // never stretch the total wait beyond ms.
        long long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (left_ns <= 0) return false;
        limit.tv_sec = static_cast<time_t>(left_ns / 1000000000LL);
        limit.tv_nsec = static_cast<long>(left_ns % 1000000000LL);
    }
}

bool platform_stop_requested() { return g_stop_requested; }

void platform_memory_prefer_large_pages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    // 2 MiB large pages. from rounds start up to a boundary, and to rounds the end down. For start
    // 0x1F0000 and 0x500000 bytes, from is 0x200000 and to is 0x600000, so 4 MiB are advised. A
    // block holding no whole large page makes no call, and a failing madvise is ignored.
    constexpr uintptr_t large_page = uintptr_t{2} << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + large_page - 1) & ~(large_page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(large_page - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

// malloc_trim(0) returns free heap memory to the system. Without glibc nothing happens.
void platform_memory_release_unused() {
#ifdef __GLIBC__
    (void)malloc_trim(0);
#endif
}
