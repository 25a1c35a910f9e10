// The program's configuration in memory and its file Data/korvanta.ini: defaults, loading,
// saving, and the changes the page sends. Read and changed only under the application lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>

struct settings_record {
    std::string db_pfad;
    std::string cover_ordner;
    std::string backup_ordner;
    std::string zweitsicherung;
    // The file system zweitsicherung was found on (drive_identity_timed); empty while not known.
    // A backup that finds the folder on another one (the internal disk under the empty mount
    // folder of an unplugged drive) writes nothing there.
    std::string zweitsicherung_datentraeger;
    std::string discogs_token;  // in the clear in memory only; the file holds it protected
    std::string filterfelder = "regal,fach,genre,bewertung,favorit";
    std::string sprache;  // "de", "en", or empty until the user chose
    char trennzeichen = ';';
    int port = 8777;
    bool backup_beim_start = true;
    int backups_behalten = 30;
    std::string abgleich_ordner;
    std::string abgleich_konto;
    bool abgleich_auto = false;
    bool abgleich_regal = false;
    bool abgleich_voll = true;
    // A sync ended without reading everything new: the next one reads all pages. Set and
    // cleared by the run lock, never by the page's settings form.
    bool abgleich_offen = false;
    int fensterbreite = 1280;
    int fensterhoehe = 860;
    std::string master_passwort_sha256;

    std::string data_root;  // base of relative paths
    std::string ini_path;   // full path of the settings file
};

// The process-wide settings.
settings_record& settings();

// Every key to its default, the paths beneath data_root, and the settings file at Data/korvanta.ini.
void settings_defaults(const std::string& data_root);
// The rule for the three path keys: empty gives none, absolute stays, relative joins data_root.
std::optional<std::string> settings_resolve_path(std::string_view text);
// The folder, a separator ("/", on Windows "\\") unless it is empty or already ends with one,
// then the name.
std::string path_join(std::string_view folder, std::string_view name);
// Reads the settings file over the values in memory; a missing file changes nothing.
void settings_load();
// Writes the whole settings file, creating its folder; false when it could not be written, in
// which case the previous file is left as it was. A token that cannot be protected is written
// empty and dropped from memory. Callers may ignore a failure: the settings in
// memory stay in force and the next successful save writes them all.
bool settings_save();
// The whole file text as settings_save writes it (the token protected).
std::string settings_file_text();
enum class token_outcome {
    kept,           // no new token, or the new one is stored
    not_protected,  // the new token could not be protected for this user, so it was not kept
    not_saved,      // the values are in force, but the settings file could not be written
};
// Applies the fields of a form-encoded body from the page, each checked on its own, then saves.
// Text values are cut at a line break as the file would cut them; the CSV delimiter must be a
// tab or printable ASCII punctuation other than the double quote.
token_outcome settings_update_from_form(std::string_view body);
// Takes the language when the trimmed text is "de" or "en", then saves.
void settings_set_language(std::string_view text);
