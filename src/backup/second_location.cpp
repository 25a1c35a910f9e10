// Copies of finished backups in a second place, made on threads of their own with time limits so
// that a stalled share never holds the application lock, and the endpoints for drives and folders.
#include "backup/second_location.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/text.h"
#include "collection/store.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/system.h"
#include "settings/settings.h"

namespace {

constexpr size_t status_text_max = 511;
// The copy may take this long plus a second for every 2 MB before it counts as stalled.
constexpr int64_t copy_base_limit_ms = 30000;
constexpr int64_t copy_bytes_per_ms = 2000;
constexpr size_t copy_piece = 1 << 20;
constexpr int rename_attempts = 20;

// --- the status and the running step ---

struct step_job {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
};

std::mutex& status_mutex() {
    static std::mutex mutex;
    return mutex;
}
second_backup_status& status_record() {
    static second_backup_status status;
    return status;
}
std::shared_ptr<step_job>& last_job() {
    static std::shared_ptr<step_job> job;
    return job;
}

// A byte cap for a text that may end in a multi-byte character.
std::string cut_utf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
    text.resize(end);
    return text;
}

// Only the step that is still the latest may write the status.
void finish_step(const std::shared_ptr<step_job>& job, bool ok, const std::string& stand) {
    {
        std::lock_guard<std::mutex> hold(status_mutex());
        if (last_job() == job) {
            status_record().ok = ok;
            status_record().stand = cut_utf8(stand, status_text_max);
        }
    }
    std::lock_guard<std::mutex> hold(job->mutex);
    job->done = true;
    job->done_signal.notify_all();
}

// --- copies in flight, at most one per target folder ---

std::mutex& busy_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& busy_targets() {
    static std::set<std::string> targets;
    return targets;
}

bool claim_target(const std::string& folder) {
    std::lock_guard<std::mutex> hold(busy_mutex());
    return busy_targets().insert(folder).second;
}

void release_target(const std::string& folder) {
    std::lock_guard<std::mutex> hold(busy_mutex());
    busy_targets().erase(folder);
}

enum copy_state : int { copy_running, copy_committing, copy_abandoned };

struct copy_task {
    std::atomic<int> state{copy_running};
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    bool ok = false;
    std::string name;
};

bool is_absolute(const std::string& folder) { return path_is_absolute(folder); }

std::string trimmed(std::string text) {
    text_trim(text);
    return text;
}

const char* message_no_folder() { return lang_pick("Kein Zielordner angegeben.", "No target folder given."); }
const char* message_relative() {
#ifdef _WIN32
    return lang_pick("Der Zielordner muss ein vollständiger Pfad sein (mit Laufwerksbuchstaben oder \\\\Server\\Freigabe).",
                     "The target folder must be a full path (with a drive letter or \\\\server\\share).");
#else
    return lang_pick("Der Zielordner muss ein vollständiger Pfad sein (beginnend mit /).",
                     "The target folder must be a full path (starting with /).");
#endif
}
const char* message_unreachable() {
    return lang_pick("Ordner nicht erreichbar oder schreibgeschuetzt.", "Folder not reachable or write protected.");
}
const char* message_copy_failed() {
    return lang_pick("Die Kopie liess sich nicht schreiben.", "The copy could not be written.");
}
const char* message_not_now() { return lang_pick("Ziel gerade nicht erreichbar.", "Target not available right now."); }
const char* message_drive_missing() {
    return lang_pick("Zweitsicherung nicht erreichbar – ist der Datenträger angeschlossen?",
                     "Second backup location not reachable – is the drive connected?");
}

// --- the file system the second place was found on ---

struct second_place {
    std::string folder;
    std::string drive;  // as remembered in the settings; empty while not known
};

second_place configured_second_place() {
    return {trimmed(settings().zweitsicherung), settings().zweitsicherung_datentraeger};
}

bool is_separator(char c) { return std::string_view(path_separators).find(c) != std::string_view::npos; }

std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    return path;
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
    path = without_trailing_separators(path);
    folder = without_trailing_separators(folder);
    if (folder.empty() || path.substr(0, folder.size()) != folder) return false;
    return path.size() == folder.size() || is_separator(path[folder.size()]) || is_separator(folder.back());
}

// The folder lies in the second place, whose disk is known, but now on another file system: the
// drive is not plugged in and its empty mount folder (or the internal disk above it) stands in
// for it. Nothing may be written there. A reading that does not finish in time decides nothing:
// the write probe after it has its own limit.
bool second_drive_missing(const std::string& folder, const second_place& place) {
    if (place.drive.empty() || !is_at_or_below(folder, place.folder)) return false;
    const std::optional<std::string> now = drive_identity_timed(folder, second_quick_probe_ms);
    return now && !now->empty() && !drive_identity_same(place.drive, *now);
}

// Learnt at the first copy that reached a place whose disk was not known yet, unless the setting
// changed meanwhile.
void remember_second_drive(const std::string& folder) {
    const std::optional<std::string> drive = drive_identity_timed(folder, second_quick_probe_ms, true);
    if (!drive || drive->empty()) return;
    std::lock_guard<std::mutex> hold(app_lock());
    settings_record& s = settings();
    if (trimmed(s.zweitsicherung) != folder || !s.zweitsicherung_datentraeger.empty()) return;
    s.zweitsicherung_datentraeger = *drive;
    (void)settings_save();
}

// --- leftovers of copies cut short ---

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The temporary name run_copy gives a copy: a backup name, ".", process number, "-", counter,
// ".part"; one of an earlier run of the program, since this run's own may still be written by a
// copy into the same folder under another spelling of its name.
bool is_leftover_temporary_name(std::string_view name) {
    constexpr std::string_view part = ".part";
    if (name.size() <= part.size() || name.substr(name.size() - part.size()) != part) return false;
    name.remove_suffix(part.size());
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view numbers = name.substr(dot + 1);
    const size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || !all_digits(numbers.substr(0, dash)) || !all_digits(numbers.substr(dash + 1))) {
        return false;
    }
    if (numbers.substr(0, dash) == std::to_string(platform_process_number())) return false;
    return backup_name_follows_pattern(name.substr(0, dot));
}

// Copies killed before their rename leave their temporary files, and nothing else removes them.
// Only the program's own names go: a user's file that merely ends in .part stays.
void remove_own_leftovers(const std::string& folder) {
    std::vector<std::string> leftovers;
    folder_list_files(folder, [&](const std::string& name) {
        if (is_leftover_temporary_name(name)) leftovers.push_back(name);
    });
    for (const std::string& name : leftovers) {
        const std::string path = path_join(folder, name);
        const std::optional<entry_info> info = entry_info_of(path);
        if (info && info->regular) (void)file_delete(path);
    }
}

// Source bytes into a new file that must not exist yet; complete and on the disk, or removed.
bool copy_into_new_file(raw_file source, const std::string& target) {
    const raw_file out = raw_file_create_new(target);
    if (out == raw_file_invalid) return false;
    std::unique_ptr<char[]> piece(new char[copy_piece]);
    bool ok = true;
    for (;;) {
        const long n = raw_file_read(source, piece.get(), copy_piece);
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!raw_file_write_all(out, piece.get(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ok = raw_file_sync(out) && ok;
    ok = raw_file_close(out) && ok;
    if (!ok) (void)file_delete(target);
    return ok;
}

// The copy thread's work: name, temporary file, rename that never replaces.
void run_copy(const std::shared_ptr<copy_task>& task, raw_file source, std::string folder, std::string preferred,
              std::string reason) {
    static std::atomic<unsigned> counter{0};
    remove_own_leftovers(folder);
    std::optional<std::string> name;
    if (!preferred.empty() && !entry_info_of(path_join(folder, preferred))) name = preferred;
    if (!name) name = backup_free_name(folder, reason);
    bool ok = false;
    if (name) {
        const std::string temporary = path_join(
            folder, *name + "." + std::to_string(platform_process_number()) + "-" + std::to_string(counter.fetch_add(1)) + ".part");
        if (copy_into_new_file(source, temporary)) {
            int expected = copy_running;
            if (!task->state.compare_exchange_strong(expected, copy_committing)) {
                (void)file_delete(temporary);  // the caller gave up; leave nothing half-reported
            } else {
                for (int attempt = 0; attempt < rename_attempts && name; attempt++) {
                    const rename_result renamed = file_rename_no_replace(temporary, path_join(folder, *name));
                    if (renamed == rename_result::done) {
                        ok = true;
                        break;
                    }
                    if (renamed == rename_result::failed) break;
                    name = backup_free_name(folder, reason);
                }
                if (ok) {
                    folder_sync(folder);
                } else {
                    (void)file_delete(temporary);
                }
            }
        }
    }
    (void)raw_file_close(source);
    release_target(folder);
    std::lock_guard<std::mutex> hold(task->mutex);
    task->ok = ok;
    if (ok) task->name = *name;
    task->finished = true;
    task->finished_signal.notify_all();
}

void reply_ok_folder(http_reply& reply, const std::string& name, const std::string& folder) {
    strbuf out;
    strbuf_append(out, "{\"ok\":true,\"datei\":");
    json_append_string(out, name);
    strbuf_append(out, ",\"ordner\":");
    json_append_string(out, folder);
    strbuf_append(out, "}");
    reply_json(reply, out.view());
}

void reply_folder_error(http_reply& reply, const std::string& message, const std::string& folder) {
    std::string text = message;
    if (!text_is_blank(folder)) text += " - " + folder;
    reply_error(reply, 400, text.c_str());
}

void run_step(const std::shared_ptr<step_job>& job, const std::string& source, const second_place& place,
              const std::string& reason) {
    const std::string& target = place.folder;
    if (!is_absolute(target)) {
        finish_step(job, false, message_relative());
        return;
    }
    if (second_drive_missing(target, place)) {
        finish_step(job, false, message_drive_missing());
        return;
    }
    if (!folder_probe_timed(target, second_quick_probe_ms)) {
        finish_step(job, false, message_not_now());
        return;
    }
    std::string name;
    std::string error;
    const std::string preferred = source.substr(source.find_last_of(path_separators) + 1);
    if (second_copy_to_folder(source, target, preferred, reason, second_full_probe_ms, name, error)) {
        if (place.drive.empty()) remember_second_drive(target);
        finish_step(job, true, name);
    } else {
        finish_step(job, false, error);
    }
}

}  // namespace

second_backup_status second_backup_status_now() {
    std::lock_guard<std::mutex> hold(status_mutex());
    return status_record();
}

void second_backup_step(const std::string& local_backup_path, std::string_view reason) {
    const second_place place = configured_second_place();
    std::shared_ptr<step_job> job;
    {
        std::lock_guard<std::mutex> hold(status_mutex());
        status_record() = {};
        last_job().reset();
        if (place.folder.empty()) return;
        job = std::make_shared<step_job>();
        last_job() = job;
    }
    try {
        std::thread(run_step, job, local_backup_path, place, std::string(reason)).detach();
    } catch (const std::system_error&) {
        finish_step(job, false, message_copy_failed());
    }
}

void second_backup_wait(int limit_ms) {
    std::shared_ptr<step_job> job;
    {
        std::lock_guard<std::mutex> hold(status_mutex());
        job = last_job();
    }
    if (!job) return;
    std::unique_lock<std::mutex> wait(job->mutex);
    if (limit_ms < 0) {
        job->done_signal.wait(wait, [&] { return job->done; });
    } else {
        job->done_signal.wait_for(wait, std::chrono::milliseconds(limit_ms), [&] { return job->done; });
    }
}

bool second_copy_to_folder(const std::string& source, const std::string& given_folder, std::string_view preferred_name,
                           std::string_view reason, int probe_ms, std::string& name_out, std::string& error_out) {
    error_out.clear();
    const std::string folder = trimmed(given_folder);
    if (folder.empty()) {
        error_out = message_no_folder();
        return false;
    }
    if (!is_absolute(folder)) {
        error_out = message_relative();
        return false;
    }
    if (probe_ms > 0 && !folder_probe_timed(folder, probe_ms)) {
        error_out = message_unreachable();
        return false;
    }
    const raw_file fd = raw_file_open_read(source);
    if (fd == raw_file_invalid) {
        error_out = message_copy_failed();
        return false;
    }
    if (!claim_target(folder)) {
        (void)raw_file_close(fd);
        error_out = message_unreachable();  // an earlier copy there has not come back yet
        return false;
    }
    const std::optional<entry_info> info = entry_info_followed(source);
    const int64_t limit_ms = copy_base_limit_ms + (info ? info->size / copy_bytes_per_ms : 0);

    auto task = std::make_shared<copy_task>();
    try {
        std::thread(run_copy, task, fd, folder, std::string(preferred_name), std::string(reason)).detach();
    } catch (const std::system_error&) {
        (void)raw_file_close(fd);
        release_target(folder);
        error_out = message_copy_failed();
        return false;
    }
    std::unique_lock<std::mutex> wait(task->mutex);
    if (!task->finished_signal.wait_for(wait, std::chrono::milliseconds(limit_ms), [&] { return task->finished; })) {
        int expected = copy_running;
        task->state.compare_exchange_strong(expected, copy_abandoned);
        error_out = message_copy_failed();
        return false;
    }
    if (!task->ok) {
        error_out = message_copy_failed();
        return false;
    }
    name_out = task->name;
    return true;
}

// --- endpoints ---

void handle_backup_external(const http_request& request, http_reply& reply) {
    const std::string folder = trimmed(form_param(request.body, "ordner"));
    if (folder.empty()) {
        reply_error(reply, 400, message_no_folder());
        return;
    }
    std::string backup_folder;
    second_place place;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        place = configured_second_place();
        if (!file_exists(settings().db_pfad)) {
            reply_folder_error(reply, lang_pick("Es gibt noch keine Sammlung zum Sichern.", "There is no collection to back up yet."),
                               folder);
            return;
        }
        backup_folder = settings().backup_ordner;
    }
    if (!is_absolute(folder)) {
        reply_folder_error(reply, message_relative(), folder);
        return;
    }
    if (second_drive_missing(folder, place)) {
        reply_folder_error(reply, message_drive_missing(), folder);
        return;
    }
    // The target is probed before the lock is taken again: a dead share costs only this request.
    if (!folder_probe_timed(folder, second_full_probe_ms)) {
        reply_folder_error(reply, message_unreachable(), folder);
        return;
    }
    // A fresh copy is written locally under the lock, then carried to the target without it.
    static std::atomic<unsigned> counter{0};
    const std::string local = path_join(backup_folder, "korvanta_extern." + std::to_string(platform_process_number()) + "-" +
                                                           std::to_string(counter.fetch_add(1)) + ".part");
    bool written = false;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        (void)folder_create_path(backup_folder);
        written = store_copy_to_file(local);
    }
    std::string name;
    std::string error;
    const bool copied = written && second_copy_to_folder(local, folder, "", "manuell", 0, name, error);
    (void)file_delete(local);
    (void)file_delete(local + "-journal");
    if (!copied) {
        reply_folder_error(reply, written ? error : message_copy_failed(), folder);
        return;
    }
    reply_ok_folder(reply, name, folder);
}

void handle_backup_target_check(const http_request& request, http_reply& reply) {
    const std::string folder = trimmed(form_param(request.body, "ordner"));
    second_place place;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        place = configured_second_place();
    }
    // Timed like every other probe of a place that may hang, so a dead share cannot pile up threads.
    const bool ok = is_absolute(folder) && !second_drive_missing(folder, place) &&
                    folder_probe_timed(folder, second_full_probe_ms);
    const long long free_bytes = ok ? static_cast<long long>(folder_free_space(folder)) : -1;
    strbuf out;
    strbuf_appendf(out, "{\"ok\":%s,\"frei\":%lld,\"ordner\":", ok ? "true" : "false", free_bytes);
    json_append_string(out, folder);
    strbuf_append(out, "}");
    reply_json(reply, out.view());
}

void handle_drive_list(const http_request&, http_reply& reply) {
    strbuf out;
    strbuf_append(out, "{\"laufwerke\":");
    drive_list_json(out);
    strbuf_append(out, "}");
    reply_json(reply, out.view());
}

void handle_folder_choose(const http_request& request, http_reply& reply) {
    std::string title = trimmed(form_param(request.body, "titel"));
    if (title.empty()) title = lang_pick("Ordner für die Sicherung auswählen", "Choose a folder for the backup");
    const std::optional<std::string> chosen = folder_choose_dialog(title, form_param(request.body, "start"));
    strbuf out;
    strbuf_appendf(out, "{\"ok\":%s,\"ordner\":", chosen ? "true" : "false");
    json_append_string(out, chosen ? *chosen : std::string());
    strbuf_append(out, "}");
    reply_json(reply, out.view());
}

void handle_folder_open(const http_request& request, http_reply& reply) {
    const std::string which = form_param(request.query, "was");
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(app_lock());
        const settings_record& s = settings();
        if (which == "cover") {
            folder = s.cover_ordner;
        } else if (which == "backup") {
            folder = s.backup_ordner;
        } else if (which == "listen") {
            folder = path_join(s.data_root, "Listen");  // where the inventory lists are written
        } else if (which == "zweitsicherung") {
            folder = trimmed(s.zweitsicherung);
        } else {
            folder = s.data_root;
        }
    }
    const bool second = which == "zweitsicherung";
    if (text_is_blank(folder) || (second && !is_absolute(folder))) {
        reply_error(reply, 400, lang_pick("Kein Ordner eingetragen.", "No folder set."));
        return;
    }
    // Outside the lock: the second place may be a share that does not answer. It is only ever
    // made as its last part, so an absent drive does not become a folder on the internal disk.
    if (second) {
        (void)folder_create_last(folder);
    } else {
        (void)folder_create_path(folder);
    }
    folder_open_in_explorer(folder);
    reply_json(reply, "{\"ok\":true}");
}
