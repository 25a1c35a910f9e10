// Takeover of the files earlier versions left behind: their database, settings and Discogs
// token before the settings are read, and their CSV collection once the database is loaded.
#pragma once
#include <optional>
#include <string>

// The file step: legacy database and settings moved into place, leftovers (.bak, .tmp) moved
// into the backup folder, the token of the oldest settings file taken over, and the legacy
// CSV collection noted for migrate_legacy_collection. Runs after settings_defaults and before
// settings_load; a file that cannot be moved stays where it is for the next start.
void migrate_legacy_files();

// The collection step, for a start whose collection is empty: reads the noted CSV file,
// stores it, and moves the file into the backup folder as a CSV backup. Returns the number of
// records taken over; 0 when nothing was done. A failed read or store leaves the file in place
// and the collection as the database holds it.
int migrate_legacy_collection();

// The CSV file noted by the file step and not yet taken over.
[[nodiscard]] std::optional<std::string> migrate_pending_collection();
