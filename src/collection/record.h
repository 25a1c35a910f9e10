// The catalogue in memory: the fixed field table, one record per disc, and the collection.
// Reading and writing files or the database is left to the store and the CSV module.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strbuf.h"

struct field_info {
    const char* name;   // database column, JSON member and request field
    const char* label;  // German CSV heading, UTF-8
};

enum field_index : int {
    field_id = 0,
    field_kuenstler,
    field_album,
    field_jahr,
    field_label,
    field_katalognummer,
    field_format,
    field_genre,
    field_stil,
    field_land,
    field_regal,
    field_fach,
    field_position,
    field_zustand_platte,
    field_zustand_cover,
    field_kaufpreis,
    field_kaufdatum,
    field_haendler,
    field_cover_datei,
    field_cover_url,
    field_discogs_id,
    field_discogs_url,
    field_tracklist,
    field_notizen,
    field_verkaufspreis,
    field_preis_stand,
    field_angebote,
    field_bewertung,
    field_favorit,
    field_verliehen_an,
    field_verliehen_am,
    field_rueckgabe_am,
    field_discogs_instanz,
    field_erfasst_am,
    field_geaendert_am,
};

constexpr int field_count = 35;

// Positions are the field indices everywhere fields are enumerated: columns, members, CSV order.
inline constexpr std::array<field_info, field_count> field_table = {{
    {"id", "ID"},
    {"kuenstler", "Künstler"},
    {"album", "Album"},
    {"jahr", "Jahr"},
    {"label", "Label"},
    {"katalognummer", "Katalognummer"},
    {"format", "Format"},
    {"genre", "Genre"},
    {"stil", "Stil"},
    {"land", "Land"},
    {"regal", "Regal"},
    {"fach", "Fach"},
    {"position", "Position"},
    {"zustand_platte", "Zustand Platte"},
    {"zustand_cover", "Zustand Cover"},
    {"kaufpreis", "Kaufpreis"},
    {"kaufdatum", "Kaufdatum"},
    {"haendler", "Händler"},
    {"cover_datei", "Cover-Datei"},
    {"cover_url", "Cover-URL"},
    {"discogs_id", "Discogs-ID"},
    {"discogs_url", "Discogs-URL"},
    {"tracklist", "Tracklist"},
    {"notizen", "Notizen"},
    {"verkaufspreis", "Verkaufspreis"},
    {"preis_stand", "Preis vom"},
    {"angebote", "Angebote"},
    {"bewertung", "Bewertung"},
    {"favorit", "Favorit"},
    {"verliehen_an", "Verliehen an"},
    {"verliehen_am", "Verliehen am"},
    {"rueckgabe_am", "Rückgabe am"},
    {"discogs_instanz", "Discogs-Eintrag"},
    {"erfasst_am", "Erfasst am"},
    {"geaendert_am", "Geändert am"},
}};

// A short initialiser list would leave trailing entries null instead of failing to compile.
static_assert(field_table[field_count - 1].name != nullptr, "field_table has fewer than field_count entries");
static_assert(field_geaendert_am == field_count - 1, "field_index and field_table disagree");

struct record {
    // Change fields through record_set_field, so the prepared list text follows the change.
    std::array<std::string, field_count> fields;
    // Empty means the record carries no extra values; otherwise one slot per extra column.
    std::vector<std::string> extra_values;
    // The collection's change count at this record's last change; the list text of a record
    // that changed after the list was prepared is written again.
    uint64_t changed_at = 0;
};

struct collection_data {
    std::vector<record> records;             // collection order
    std::vector<std::string> extra_columns;  // position = column number in the store
};

// The one process-wide collection; used only under the application lock.
collection_data& collection();

// Frees every record and extra column name; capacity goes back to 0.
void collection_clear();
// The one way to put a whole new collection in place (database load, CSV import, restore):
// the previous records are freed and the prepared list text starts over.
void collection_replace(collection_data&& fresh);
// Grows with every change made through the functions here; the list text compares against it.
[[nodiscard]] uint64_t collection_change_count();

// Appends an empty record. The reference is valid only until the next append or removal.
record& record_new();
// Like record_new, with an id above every id in the collection (each read as a 64-bit number)
// and both time stamps set to now.
record& record_new_with_id();

void record_set_field(record& rec, int index, std::string_view text);

// First record whose id equals id byte for byte ("01" is not "1"); null when there is none
// and for an id holding a zero byte, which no stored id can hold.
[[nodiscard]] record* record_find(std::string_view id);

// Removes the first record with that exact id, keeping the order of the rest; false when none.
bool record_remove(std::string_view id);

// Copies all fields of from into rec (extra values stay), marking rec changed.
void record_set_fields(record& rec, const record& from);

// Clears every cover_datei that names no existing file in the cover folder; returns how many.
// While the cover folder itself is missing or unreadable (a share or drive not attached, a
// folder moved), or holds none of the named files, nothing is cleared: a missing file then says
// nothing about the cover.
int collection_drop_missing_covers();

// The value of one extra column; empty when the record has no extra values or no such slot.
[[nodiscard]] const std::string& record_extra_value(const record& rec, size_t column);

// Appends {"id":"...",...,"geaendert_am":"..."} in field order without white space.
void record_to_json(strbuf& sb, const record& rec);

// The id text as the store's integer key: optional white space and sign, then leading digits;
// no digits give 0 and values beyond the signed 64-bit range are clamped.
[[nodiscard]] int64_t record_id_number(std::string_view id);
