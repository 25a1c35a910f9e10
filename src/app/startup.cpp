// Start order, single instance, hand-over and the heartbeat wait of the main thread.
// Every ending after the server started goes through app_end, so no write is cut off.
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "app/app_window.h"
#include "app/heartbeat.h"
#include "backup/backup.h"
#include "backup/second_location.h"
#include "base/lang.h"
#include "collection/store.h"
#include "platform/files.h"
#include "platform/system.h"
#include "settings/migration.h"
#include "settings/settings.h"
#include "web/http_server.h"

namespace {

constexpr const char* message_caption = "Korvanta";
constexpr const char* message_server_failed =
    "Der lokale Dienst konnte nicht gestartet werden.\n"
    "Möglicherweise blockiert eine Firewall den Zugriff auf 127.0.0.1.";

std::string local_address(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string no_window_message(int port) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Korvanta läuft, es konnte aber kein Fenster geöffnet werden.\n\n"
                  "Bitte diese Adresse im Browser aufrufen:\nhttp://127.0.0.1:%d/\n\n"
                  "Zum Beenden auf OK klicken.",
                  port);
    return text;
}

// For a terminal: where the page is and how to stop. Before the user chose a language it is
// said in both, so a first run is understood either way. The page may be changing the
// language meanwhile, hence the lock.
std::string serving_message(int port) {
    std::lock_guard<std::mutex> hold(app_lock());
    const std::string address = local_address(port);
    const std::string german = "Korvanta läuft unter " + address + "\nDiese Adresse im Browser öffnen; beenden mit Strg+C.\n";
    const std::string english = "Korvanta is running at " + address + "\nOpen this address in a browser; stop with Ctrl+C.\n";
    if (settings().sprache.empty()) return german + english;
    return lang_pick(german.c_str(), english.c_str());
}

// Said when another start of this data folder holds the lock but never came to serve.
constexpr const char* message_starting_already =
    "Korvanta wird bereits gestartet.\nBitte warten, bis sich das Fenster öffnet.";

std::string starting_already_message() {
    const char* german = "Korvanta wird bereits gestartet.\n";
    const char* english = "Korvanta is starting already.\n";
    if (settings().sprache.empty()) return std::string(german) + english;
    return lang_pick(german, english);
}

std::string already_running_message(int port) {
    const std::string address = local_address(port);
    const std::string german = "Korvanta läuft bereits unter " + address + "\n";
    const std::string english = "Korvanta is already running at " + address + "\n";
    if (settings().sprache.empty()) return german + english;
    return lang_pick(german.c_str(), english.c_str());
}

void print_to_terminal(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

bool write_probe_succeeds(const std::string& folder) {
    std::string probe = folder + path_separator + "schreibprobe.tmp";
    if (!file_write_all(probe, "x", 1)) {
        (void)file_delete(probe);  // a failed write may still have left the file
        return false;
    }
    (void)file_delete(probe);
    return true;
}

// The port a running instance wrote, or 0 when the file is missing or holds no port.
int port_from_file(const std::string& data_root) {
    std::optional<std::string> text = file_read_all(startup_port_file(data_root));
    if (!text) return 0;
    long port = std::strtol(text->c_str(), nullptr, 10);
    return port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

// Opens the page in the default browser; the process is not watched.
void open_in_default_browser(int port) { (void)platform_open_with_default(local_address(port)); }

[[noreturn]] void hand_over(const std::string& data_root, int port) {
    settings_defaults(data_root);  // the window size and the language come from the settings
    settings_load();
    if (!platform_has_display()) {
        print_to_terminal(already_running_message(port));
        std::exit(0);
    }
    if (std::optional<std::string> browser = browser_find()) {
        process_id window = app_window_open(*browser, port);
        platform_process_release(window);
    } else {
        open_in_default_browser(port);
    }
    std::exit(0);
}

[[noreturn]] void tell_starting_already(const std::string& data_root) {
    settings_defaults(data_root);  // the language comes from the settings
    settings_load();
    if (platform_message_box_available()) {
        (void)platform_message_box(message_caption, message_starting_already, message_kind::information);
    } else {
        print_to_terminal(starting_already_message());
    }
    std::exit(0);
}

// Another start holds this data folder's lock: it alone opens the store, since two processes
// each writing whole rows from their own copy of the collection overwrite each other's edits.
// This start waits until the holder serves (loading a large collection takes a while) and hands
// over to it; it never goes on with a start of its own while the holder lives.
void take_over_if_running(const std::string& data_root) {
    const std::string instance = startup_instance_name(data_root);
    if (platform_instance_lock(instance) != instance_lock_result::held_elsewhere) return;
    for (int look = 0; look < startup_holder_looks; look++) {
        int port = port_from_file(data_root);
        if (port > 0 && port_answers(port)) hand_over(data_root, port);
        if (platform_sleep_or_stop(startup_holder_interval_ms)) std::exit(0);
        // The holder ended before it served: this start takes its place.
        if (platform_instance_lock(instance) != instance_lock_result::held_elsewhere) return;
    }
    tell_starting_already(data_root);
}

// The port file an earlier run left names a port that may by now belong to another program;
// while this run loads, a second start must not hand over to it. Until the server runs the
// file holds 0, which names no port.
void disown_old_port_file(const std::string& data_root) {
    const std::string port_file = startup_port_file(data_root);
    if (file_exists(port_file)) (void)file_write_all(port_file, "0", 1);
}

void write_port_file(const std::string& data_root, int port) {
    (void)folder_create_path(data_root + path_separator + "Data");
    std::string digits = std::to_string(port);
    (void)file_write_all(startup_port_file(data_root), digits.data(), digits.size());
}

// Waits for the page's first request; ends the program on a stop signal.
bool first_request_arrives() {
    for (int look = 0; look < startup_first_request_looks; look++) {
        if (platform_sleep_or_stop(startup_first_request_interval_ms)) app_end(0);
        if (heartbeat_request_seen()) return true;
    }
    return false;
}

// Settings, cover folder and collection, before any other thread exists.
void prepare_data(const std::string& data_root) {
    settings_defaults(data_root);
    migrate_legacy_files();
    settings_load();
    (void)folder_create_path(settings().cover_ordner);
    (void)store_open_and_reload();
    if (collection().records.empty()) (void)migrate_legacy_collection();
    backup_remove_leftovers();
    if (settings().backup_beim_start && !collection().records.empty()) {
        (void)backup_make_if_collection("start");
        // A second place that does not answer delays the start by its quick probe at most;
        // a slow copy goes on in the background and reports in the status.
        second_backup_wait(second_quick_probe_ms + 500);
    }
    if (!file_exists(settings().ini_path)) (void)settings_save();
}

[[noreturn]] void serve_until_stopped() {
    while (!platform_sleep_or_stop(1000)) {
    }
    app_end(0);
}

bool goodbye_and_quiet() {
    return heartbeat_goodbye_pending() && seconds_since_request() > startup_goodbye_quiet_seconds;
}

[[noreturn]] void heartbeat_wait(process_id browser) {
    for (;;) {
        if (platform_sleep_or_stop(1000)) app_end(0);
        while (browser != no_process) {
            if (!platform_process_running(browser)) {
                browser = no_process;
                break;
            }
            if (goodbye_and_quiet()) {
                platform_process_release(browser);
                app_end(0);
            }
            if (platform_sleep_or_stop(1000)) app_end(0);
        }
        if (goodbye_and_quiet()) app_end(0);
        if (seconds_since_request() > startup_silence_limit_seconds) app_end(0);
    }
}

[[noreturn]] void wait_for_page(int port, process_id browser) {
    if (!platform_has_display()) {
        // Nobody can see a window: tell the address now and serve until told to stop.
        print_to_terminal(serving_message(port));
        serve_until_stopped();
    }
    if (!first_request_arrives()) {
        platform_process_release(browser);
        browser = no_process;
        open_in_default_browser(port);
        if (!first_request_arrives()) {
            // Without a dialog program the box would only reach the terminal, where "click OK" means nothing.
            if (!platform_message_box_available()) {
                print_to_terminal(serving_message(port));
                serve_until_stopped();
            }
            if (platform_message_box(message_caption, no_window_message(port), message_kind::information)) app_end(0);
            serve_until_stopped();  // the message could only be printed: keep serving
        }
    }
    heartbeat_wait(browser);
}

}  // namespace

std::string startup_choose_data_root() {
    std::string program_folder = platform_program_folder();
    if (!startup_is_system_folder(program_folder) && write_probe_succeeds(program_folder)) return program_folder;
    std::string root = startup_fallback_root(platform_documents_folder());
    (void)folder_create_path(root);
    return root;
}

bool startup_is_system_folder(std::string_view folder) {
    for (std::string_view system : {std::string_view("/usr"), std::string_view("/bin"), std::string_view("/sbin")}) {
        if (folder.substr(0, system.size()) != system) continue;
        if (folder.size() == system.size() || folder[system.size()] == '/') return true;
    }
    return false;
}

std::string startup_fallback_root(const std::string& documents_folder) {
    if (!documents_folder.empty()) return documents_folder + path_separator + "Korvanta";
    // Never a relative path: the settings keep paths beneath the data folder, and a relative
    // one would be read against the next start's folder and nest one level deeper each time.
    std::string base = platform_current_folder();
    if (base.empty()) base = platform_program_folder();
#ifdef _WIN32
    // Where even that fails, a fixed place on the system drive.
    if (base.empty() || base == ".") return "C:\\Korvanta";
#endif
    if (base.size() > 0 && std::string_view(path_separators).find(base.back()) != std::string_view::npos) base.pop_back();
    return base + path_separator + "Korvanta";
}

uint32_t startup_instance_hash(std::string_view data_root) {
    uint32_t hash = 5381;
    for (unsigned char c : data_root) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
        hash = hash * 33 + c;
    }
    return hash;
}

std::string startup_instance_name(std::string_view data_root) {
    char name[32];
    std::snprintf(name, sizeof name, "Korvanta_%08lx", static_cast<unsigned long>(startup_instance_hash(data_root)));
    return name;
}

std::string startup_port_file(const std::string& data_root) {
    return data_root + path_separator + "Data" + path_separator + "korvanta.port";
}

int startup_run() {
    platform_signals_setup();
    std::string data_root = startup_choose_data_root();
    take_over_if_running(data_root);
    disown_old_port_file(data_root);
    prepare_data(data_root);

    int port = server_start(settings().port);
    if (port == 0) {
        platform_message_box(message_caption, message_server_failed, message_kind::error);
        return 1;
    }
    write_port_file(data_root, port);
    (void)file_delete(data_root + path_separator + "murelo.port");

    process_id browser = no_process;
    if (platform_has_display()) {
        if (std::optional<std::string> path = browser_find()) browser = app_window_open(*path, port);
    }
    wait_for_page(port, browser);
}

void app_end(int exit_code) {
    app_lock().lock();  // held until the process is gone, so no handler is cut off mid-write
    std::fflush(nullptr);
    _exit(exit_code);
}
