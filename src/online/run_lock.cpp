// One Discogs sync or price refresh at a time across all windows: a lease the running page
// renews; and the mark, kept in the settings, that a sync left something unread.
#include "online/run_lock.h"

#include <chrono>
#include <mutex>
#include <string>

#include "base/form.h"
#include "base/lang.h"
#include "settings/settings.h"

namespace {

constexpr size_t holder_max_bytes = 64;

// Guarded by its own small lock: discogs_run_active is asked from handlers with and without
// the application lock, and nothing else is ever taken while this one is held.
struct run_lock_state {
    std::mutex guard;
    std::string holder;  // empty when free
    int64_t renewed_ms = 0;
};

run_lock_state& state() {
    static run_lock_state s;
    return s;
}

int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool held_at(const run_lock_state& s, int64_t now_ms) {
    return !s.holder.empty() && now_ms - s.renewed_ms < run_lock_lease_ms;
}

bool is_holder_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool usable_holder(std::string_view holder) {
    if (holder.empty() || holder.size() > holder_max_bytes) return false;
    for (char c : holder) {
        if (!is_holder_byte(c)) return false;
    }
    return true;
}

void reply_refused(http_reply& reply) { reply_error(reply, 409, discogs_run_refusal()); }

// Written only when it changes, so a background pass that finds nothing never touches the file.
void set_unread_mark(bool on) {
    settings_record& s = settings();
    if (s.abgleich_offen == on) return;
    s.abgleich_offen = on;
    (void)settings_save();
}

}  // namespace

run_lock_result run_lock_take(std::string_view holder, int64_t now_ms) {
    run_lock_state& s = state();
    std::lock_guard<std::mutex> hold(s.guard);
    if (held_at(s, now_ms) && s.holder != holder) return run_lock_result::refused;
    s.holder = std::string(holder);
    s.renewed_ms = now_ms;
    return run_lock_result::taken;
}

run_lock_result run_lock_renew(std::string_view holder, int64_t now_ms) {
    run_lock_state& s = state();
    std::lock_guard<std::mutex> hold(s.guard);
    // A holder whose lease ran out may go on only while nobody else took the lock meanwhile.
    if (s.holder != holder) return run_lock_result::refused;
    s.renewed_ms = now_ms;
    return run_lock_result::renewed;
}

run_lock_result run_lock_release(std::string_view holder, int64_t) {
    run_lock_state& s = state();
    std::lock_guard<std::mutex> hold(s.guard);
    if (s.holder == holder) s.holder.clear();
    return run_lock_result::released;
}

bool run_lock_active_at(int64_t now_ms) {
    run_lock_state& s = state();
    std::lock_guard<std::mutex> hold(s.guard);
    return held_at(s, now_ms);
}

bool discogs_run_active() { return run_lock_active_at(steady_now_ms()); }

const char* discogs_run_refusal() {
    return lang_pick("Gerade läuft ein Discogs-Abgleich oder eine Preisauffrischung. Bitte warten, bis er beendet "
                     "ist, oder ihn im Abgleich-Fenster anhalten.",
                     "A Discogs sync or price refresh is running. Please wait until it has finished, or stop it "
                     "in the sync window.");
}

// Runs under the application lock (the dispatch holds it), which the settings need.
void handle_run_lock(const http_request& request, http_reply& reply) {
    const std::string action = form_param(request.body, "aktion");
    const std::string holder = form_param(request.body, "inhaber");
    if (!usable_holder(holder) || (action != "nehmen" && action != "halten" && action != "freigeben")) {
        reply_error(reply, 400, lang_pick("Ungültige Anfrage.", "Invalid request."));
        return;
    }
    const int64_t now = steady_now_ms();
    if (action == "nehmen") {
        if (run_lock_take(holder, now) == run_lock_result::refused) return reply_refused(reply);
        reply_json(reply, settings().abgleich_offen ? "{\"ok\":true,\"alle_seiten\":true}"
                                                    : "{\"ok\":true,\"alle_seiten\":false}");
        return;
    }
    if (action == "halten") {
        if (run_lock_renew(holder, now) == run_lock_result::refused) return reply_refused(reply);
        if (form_param(request.body, "offen") == "1") set_unread_mark(true);
        reply_json(reply, "{\"ok\":true}");
        return;
    }
    // Only the holder's clean end clears the mark; a release by someone who lost the lock
    // leaves it, so the next sync still reads everything.
    const bool was_holder = run_lock_renew(holder, now) == run_lock_result::renewed;
    (void)run_lock_release(holder, now);
    if (was_holder && form_param(request.body, "sauber") == "1") set_unread_mark(false);
    if (was_holder && form_param(request.body, "offen") == "1") set_unread_mark(true);
    reply_json(reply, "{\"ok\":true}");
}

void handle_sync_start_over(const http_request&, http_reply& reply) {
    if (discogs_run_active()) return reply_refused(reply);
    set_unread_mark(true);
    reply_json(reply, "{\"ok\":true}");
}
