// The program-wide lock that lets only one Discogs sync or price refresh run at a time, in
// whichever window of the page it starts, and the mark that makes the next sync read everything.
#pragma once
#include <cstdint>
#include <string_view>

#include "web/http_server.h"

// True while a Discogs sync or price refresh of any window holds the program-wide run lock.
[[nodiscard]] bool discogs_run_active();
// The bilingual refusal for a step that must wait until that run has ended (lang_pick inside).
[[nodiscard]] const char* discogs_run_refusal();

// A holder that stops renewing (a closed window, a page that went to sleep) loses the lock
// after this long.
constexpr int64_t run_lock_lease_ms = 120000;

// The lock itself, with the time given in milliseconds of a steady clock so tests can move it.
enum class run_lock_result { taken, renewed, released, refused };
run_lock_result run_lock_take(std::string_view holder, int64_t now_ms);
run_lock_result run_lock_renew(std::string_view holder, int64_t now_ms);
run_lock_result run_lock_release(std::string_view holder, int64_t now_ms);
bool run_lock_active_at(int64_t now_ms);

// POST /api/abgleich/sperre: aktion "nehmen", "halten" or "freigeben" with the page's inhaber;
// "offen" = "1" sets the mark that the next sync reads all pages, "sauber" = "1" on release
// clears it. Answers 409 with the refusal while another holder has the lock.
void handle_run_lock(const http_request& request, http_reply& reply);
// POST /api/abgleich/von-vorn: the next sync reads the whole Discogs collection; refused with
// 409 while a run holds the lock.
void handle_sync_start_over(const http_request& request, http_reply& reply);
