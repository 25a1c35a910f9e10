// Defaults, loading and saving of the settings file, and the changes the page sends.
// The Discogs token never reaches the file in the clear.
#include "settings/settings.h"

#include <climits>
#include <cstdlib>
#include <variant>

#include "base/base64.h"
#include "base/form.h"
#include "base/lang.h"
#include "base/strbuf.h"
#include "base/text.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/protect.h"

namespace {

constexpr const char* file_header =
    "# Einstellungen von Korvanta\r\n"
    "# Pfade ohne Laufwerksbuchstaben gelten relativ zum Programmordner.\r\n"
    "\r\n";
// Marks a token value as protected; a plain token from an older file never starts like this.
constexpr std::string_view protected_prefix = "geschuetzt:";

constexpr int form_port_minimum = 1024;
constexpr int form_backups_minimum = 0;
constexpr int window_width_minimum = 600;
constexpr int window_height_minimum = 400;

// How a text key's value is read from the file and written back.
enum class text_kind { plain, path, secret, language };

using settings_member = std::variant<std::string settings_record::*, int settings_record::*,
                                     bool settings_record::*, char settings_record::*>;

// One key of the file. Numbers outside minimum..maximum are ignored when loading.
struct setting_row {
    const char* key;
    settings_member member;
    text_kind kind = text_kind::plain;
    int minimum = INT_MIN;
    int maximum = INT_MAX;
};

// In the order the file is written.
const setting_row setting_rows[] = {
    {.key = "db_pfad", .member = &settings_record::db_pfad, .kind = text_kind::path},
    {.key = "cover_ordner", .member = &settings_record::cover_ordner, .kind = text_kind::path},
    {.key = "backup_ordner", .member = &settings_record::backup_ordner, .kind = text_kind::path},
    {.key = "zweitsicherung", .member = &settings_record::zweitsicherung},
    {.key = "discogs_token", .member = &settings_record::discogs_token, .kind = text_kind::secret},
    {.key = "filterfelder", .member = &settings_record::filterfelder},
    {.key = "sprache", .member = &settings_record::sprache, .kind = text_kind::language},
    {.key = "trennzeichen", .member = &settings_record::trennzeichen},
    {.key = "port", .member = &settings_record::port, .minimum = 1, .maximum = 65535},
    {.key = "backup_beim_start", .member = &settings_record::backup_beim_start},
    {.key = "backups_behalten", .member = &settings_record::backups_behalten},
    {.key = "abgleich_ordner", .member = &settings_record::abgleich_ordner},
    {.key = "abgleich_konto", .member = &settings_record::abgleich_konto},
    {.key = "abgleich_auto", .member = &settings_record::abgleich_auto},
    {.key = "abgleich_regal", .member = &settings_record::abgleich_regal},
    {.key = "abgleich_voll", .member = &settings_record::abgleich_voll},
    {.key = "abgleich_offen", .member = &settings_record::abgleich_offen},
    {.key = "fensterbreite", .member = &settings_record::fensterbreite, .minimum = window_width_minimum},
    {.key = "fensterhoehe", .member = &settings_record::fensterhoehe, .minimum = window_height_minimum},
    {.key = "master_passwort_sha256", .member = &settings_record::master_passwort_sha256},
    {.key = "zweitsicherung_datentraeger", .member = &settings_record::zweitsicherung_datentraeger},
};

template <class... Handlers>
struct overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
overloaded(Handlers...) -> overloaded<Handlers...>;

// Leading white space, a sign, then digits, as atoi reads them; out-of-range values are clamped
// instead of being undefined.
int read_whole_number(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < INT_MIN) return INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

bool is_known_language(std::string_view text) { return text == "de" || text == "en"; }

std::string trimmed(std::string text) {
    text_trim(text);
    return text;
}

// A file value that is not in the protected form is an older or hand-typed plain token.
std::string token_from_file(const std::string& value) {
    if (value.rfind(protected_prefix, 0) != 0) return value;
    const std::string bytes = base64_decode(std::string_view(value).substr(protected_prefix.size()));
    return platform_unprotect_secret(bytes).value_or("");
}

// Empty when the token cannot be protected; the caller then drops it from memory too.
std::string token_for_file(const std::string& token) {
    if (token.empty()) return "";
    const std::optional<std::string> bytes = platform_protect_secret(token);
    if (!bytes) return "";
    return std::string(protected_prefix) + base64_encode(*bytes);
}

void load_text(text_kind kind, std::string& target, const std::string& value) {
    switch (kind) {
    case text_kind::plain:
        target = value;
        return;
    case text_kind::path:
        if (std::optional<std::string> path = settings_resolve_path(value)) target = *path;
        return;
    case text_kind::secret:
        target = token_from_file(value);
        return;
    case text_kind::language:
        if (is_known_language(value)) target = value;
        return;
    }
}

// A tab or printable ASCII punctuation; a double quote would clash with CSV quoting, and
// letters, digits, spaces or line breaks would split ordinary values.
bool is_usable_delimiter(char c) {
    if (c == '\t') return true;
    if (c == '"') return false;
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

constexpr char default_delimiter = ';';

void load_delimiter(char& target, const std::string& value) {
    if (value == "tab") {
        target = '\t';
    } else if (!value.empty()) {
        target = is_usable_delimiter(value[0]) ? value[0] : default_delimiter;
    }
}

void load_value(const setting_row& row, const std::string& value) {
    settings_record& s = settings();
    std::visit(overloaded{
                   [&](std::string settings_record::*member) { load_text(row.kind, s.*member, value); },
                   [&](int settings_record::*member) {
                       const int number = read_whole_number(value);
                       if (number >= row.minimum && number <= row.maximum) s.*member = number;
                   },
                   [&](bool settings_record::*member) { s.*member = read_whole_number(value) != 0; },
                   [&](char settings_record::*member) { load_delimiter(s.*member, value); },
               },
               row.member);
}

const setting_row* find_row(std::string_view key) {
    for (const setting_row& row : setting_rows) {
        if (key == row.key) return &row;
    }
    return nullptr;
}

void load_line(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return;
    line.remove_prefix(start);
    if (line[0] == '#' || line[0] == ';' || line[0] == '[') return;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const setting_row* row = find_row(trimmed(std::string(line.substr(0, equals))));
    if (row != nullptr) load_value(*row, trimmed(std::string(line.substr(equals + 1))));
}

// The file is read line by line, so a line break inside a value would turn its rest into a line
// of its own, where it could set a key that the page may not change. The value ends there instead.
std::string_view up_to_line_break(std::string_view value) { return value.substr(0, value.find_first_of("\r\n")); }

void append_value(strbuf& text, const setting_row& row) {
    const settings_record& s = settings();
    std::visit(overloaded{
                   [&](std::string settings_record::*member) {
                       if (row.kind == text_kind::secret) {
                           strbuf_append(text, token_for_file(s.*member));
                       } else {
                           strbuf_append(text, up_to_line_break(s.*member));
                       }
                   },
                   [&](int settings_record::*member) { strbuf_appendf(text, "%d", s.*member); },
                   [&](bool settings_record::*member) { strbuf_append_char(text, s.*member ? '1' : '0'); },
                   [&](char settings_record::*member) {
                       if (s.*member == '\t') {
                           strbuf_append(text, "tab");
                       } else {
                           strbuf_append_char(text, s.*member);
                       }
                   },
               },
               row.member);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The value as the next start reads it back from the file: cut at the first line break, then
// trimmed, so memory never holds a value the file cannot.
std::string storable_text(const std::string& value) {
    return trimmed(std::string(up_to_line_break(trimmed(value))));
}

// The page may leave a text field out of the body; only a field it names changes the setting.
void update_text_when_named(std::string_view body, std::string_view field, std::string& target) {
    if (body.find(std::string(field) + "=") == std::string_view::npos) return;
    target = storable_text(form_param(body, field));
}

void update_number_at_least(std::string_view body, std::string_view field, int minimum, int& target) {
    const std::string value = form_param(body, field);
    if (text_is_blank(value)) return;
    const int number = read_whole_number(value);
    if (number >= minimum) target = number;
}

void update_flag(std::string_view body, std::string_view field, bool& target) {
    const std::string value = form_param(body, field);
    if (text_is_blank(value)) return;
    target = read_whole_number(value) != 0 || value == "true";
}

}  // namespace

settings_record& settings() {
    static settings_record current;
    return current;
}

std::string path_join(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && std::string_view(path_separators).find(joined.back()) == std::string_view::npos) {
        joined += path_separator;
    }
    joined += name;
    return joined;
}

void settings_defaults(const std::string& data_root) {
    settings_record& s = settings();
    s = settings_record{};
    s.data_root = data_root;
    s.db_pfad = path_join(path_join(data_root, "Data"), "korvanta.db");
    s.cover_ordner = path_join(data_root, "Photos");
    s.backup_ordner = path_join(data_root, "Backups");
    s.ini_path = path_join(path_join(data_root, "Data"), "korvanta.ini");
    lang_set_ui_language(s.sprache);
}

std::optional<std::string> settings_resolve_path(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (path_is_absolute(text)) return std::string(text);
    return path_join(settings().data_root, text);
}

void settings_load() {
    const std::optional<std::string> text = file_read_all(settings().ini_path);
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        load_line(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    lang_set_ui_language(settings().sprache);
}

std::string settings_file_text() {
    strbuf text;
    strbuf_append(text, file_header);
    for (const setting_row& row : setting_rows) {
        strbuf_append(text, row.key);
        strbuf_append(text, " = ");
        append_value(text, row);
        strbuf_append(text, "\r\n");
    }
    return strbuf_detach(text);
}

bool settings_save() {
    // A token that cannot be kept protected is not kept at all: the program never works with
    // a token that the next start would not have, nor reports one as stored.
    settings_record& s = settings();
    if (!s.discogs_token.empty() && token_for_file(s.discogs_token).empty()) s.discogs_token.clear();
    const std::string& ini_path = s.ini_path;
    const std::string folder = folder_of(ini_path);
    if (!folder.empty() && !folder_create_path(folder)) return false;
    // Written aside, synced and renamed over the file, so a crash, a power cut or a full disk
    // never leaves half a file.
    const std::string text = settings_file_text();
    return file_replace_durably(ini_path, ini_path + ".tmp", text.data(), text.size());
}

namespace {

// A new second place is taken as the user chose it: its file system is read when the folder is
// there already (bounded, as it may be a share that does not answer); a folder still to be made
// is learnt at its first successful copy.
constexpr int second_drive_read_limit_ms = 2000;

void remember_second_drive(settings_record& s) {
    std::string folder = s.zweitsicherung;
    text_trim(folder);
    s.zweitsicherung_datentraeger.clear();
    if (!path_is_absolute(folder)) return;
    s.zweitsicherung_datentraeger = drive_identity_timed(folder, second_drive_read_limit_ms, true).value_or("");
}

}  // namespace

token_outcome settings_update_from_form(std::string_view body) {
    settings_record& s = settings();
    const std::string token = form_param(body, "discogs_token");
    const bool token_given = !text_is_blank(token);
    // The file holds the token protected, line breaks and all, so it is not cut here; the
    // gateway refuses to send a token with a line break.
    if (token_given) s.discogs_token = trimmed(token);
    const std::string second_before = s.zweitsicherung;
    update_text_when_named(body, "zweitsicherung", s.zweitsicherung);
    if (s.zweitsicherung != second_before) remember_second_drive(s);
    update_text_when_named(body, "filterfelder", s.filterfelder);
    // No upper bound on the port here: the load after the next start rejects one above 65535.
    update_number_at_least(body, "port", form_port_minimum, s.port);
    update_number_at_least(body, "backups_behalten", form_backups_minimum, s.backups_behalten);
    update_number_at_least(body, "fensterbreite", window_width_minimum, s.fensterbreite);
    update_number_at_least(body, "fensterhoehe", window_height_minimum, s.fensterhoehe);
    update_flag(body, "backup_beim_start", s.backup_beim_start);
    update_text_when_named(body, "abgleich_ordner", s.abgleich_ordner);
    update_text_when_named(body, "abgleich_konto", s.abgleich_konto);
    update_flag(body, "abgleich_auto", s.abgleich_auto);
    update_flag(body, "abgleich_regal", s.abgleich_regal);
    update_flag(body, "abgleich_voll", s.abgleich_voll);
    const std::string language = form_param(body, "sprache");
    if (is_known_language(language)) s.sprache = language;
    // A lone tab is blank, so the tab delimiter can only be set in the file itself.
    const std::string delimiter = form_param(body, "trennzeichen");
    if (!text_is_blank(delimiter) && is_usable_delimiter(delimiter[0])) s.trennzeichen = delimiter[0];
    lang_set_ui_language(s.sprache);
    const bool saved = settings_save();
    if (token_given && s.discogs_token.empty()) return token_outcome::not_protected;
    return saved ? token_outcome::kept : token_outcome::not_saved;
}

void settings_set_language(std::string_view text) {
    const std::string language = trimmed(std::string(text));
    if (is_known_language(language)) settings().sprache = language;
    lang_set_ui_language(settings().sprache);
    settings_save();
}
