// The maintenance functions: emptying the cover folder, resetting collection and settings, and
// the password-guarded delivery clean-up, with their endpoints under /api/master/.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "web/http_server.h"

// The pause before a refused password is answered.
constexpr int maintenance_refusal_pause_ms = 600;

// Whether the password's SHA-256 digest equals the 64 hexadecimal digits of expected_hex (any
// case). The digests are compared in constant time; an empty password and an expected value
// that is not 64 hexadecimal digits are refused.
[[nodiscard]] bool maintenance_password_ok(std::string_view password, std::string_view expected_hex);

// Which files the clean-ups treat as their own, by name alone.
[[nodiscard]] bool maintenance_is_image_name(std::string_view name);
[[nodiscard]] bool maintenance_is_inventory_name(std::string_view name);

// What one maintenance function did. Files that could not be deleted are listed; a step that
// failed outright names itself in failed_step (in the user's language) and is never "ok".
struct maintenance_outcome {
    int deleted = 0;                    // cover files, and for the clean-up also backup files
    std::vector<std::string> kept;      // files that should have gone but could not be deleted
    std::string failed_step;            // empty unless a step failed
    bool refused_for_run = false;       // a Discogs run holds the run lock
    [[nodiscard]] bool ok() const { return kept.empty() && failed_step.empty() && !refused_for_run; }
};

// Each runs under the application lock.
[[nodiscard]] maintenance_outcome covers_clear();
// The reset's own backup is made first by the caller (maintenance_backup_before).
[[nodiscard]] maintenance_outcome collection_reset();
// kept_backup names a backup the clean-up leaves in the backup folder (the raw copy of a damaged
// database made for it); empty for none.
[[nodiscard]] maintenance_outcome delivery_cleanup(std::string_view kept_backup = {});
// The backup a reset or clean-up needs before it deletes anything (for a damaged database its
// raw copy); true also when there is no database to back up. The name goes to name_out.
[[nodiscard]] bool maintenance_backup_before(std::string_view reason, std::string* name_out = nullptr);

// Every path under /api/master/; takes the application lock itself, never during the pause.
void handle_maintenance(const http_request& request, http_reply& reply);
