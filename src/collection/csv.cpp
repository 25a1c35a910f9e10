// CSV export of the collection and the lenient reader behind the takeover of earlier versions'
// files and CSV backups. Reading fills a separate collection; the live one changes only after
// the database holds the new content.
#include "collection/csv.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/lang.h"
#include "base/text.h"
#include "collection/store.h"
#include "platform/files.h"
#include "platform/system.h"
#include "settings/settings.h"

namespace {

constexpr char utf8_bom[] = "\xEF\xBB\xBF";
constexpr size_t utf8_bom_length = 3;
constexpr const char* export_file_name = "korvanta-export.csv";
constexpr size_t heading_limit = 127;
constexpr char formula_guard = '\'';

struct heading_alias {
    const char* heading;  // already normalised
    int field;
};

constexpr heading_alias heading_aliases[] = {
    {"interpret", field_kuenstler},  {"artist", field_kuenstler},     {"titel", field_album},
    {"title", field_album},          {"erscheinungsjahr", field_jahr}, {"year", field_jahr},
    {"catno", field_katalognummer},  {"standort", field_regal},       {"cover", field_cover_datei},
    {"coverbild", field_cover_datei}, {"foto", field_cover_datei},    {"photo", field_cover_datei},
    {"bemerkung", field_notizen},    {"bemerkungen", field_notizen},
};

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// --- formula guard ---

// Leading bytes that make a spreadsheet evaluate a cell or eat its first character.
bool starts_formula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-5", "+3.25", "-1,5": values a spreadsheet reads as numbers, never as formulas.
bool is_plain_number(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits_from = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits_from) return false;
    if (i == text.size()) return true;
    if (text[i] != '.' && text[i] != ',') return false;
    const size_t fraction_from = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > fraction_from && i == text.size();
}

// A run of guard apostrophes (possibly none) followed by a formula character.
size_t leading_guards(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == formula_guard) ++i;
    return i;
}

// Values that already begin with apostrophes before a formula character get one more, so the
// reader's removal of exactly one apostrophe gives every value back unchanged.
bool needs_formula_guard(std::string_view text) {
    if (text_is_blank(text)) return false;
    const size_t guards = leading_guards(text);
    if (guards == text.size() || !starts_formula(text[guards])) return false;
    return guards > 0 || !is_plain_number(text);
}

// --- writing ---

// The delimiters the reader chooses from, in the order that breaks a tie.
constexpr char delimiter_candidates[] = {';', ',', '\t', '|'};

bool is_delimiter_candidate(char c) {
    for (char candidate : delimiter_candidates) {
        if (c == candidate) return true;
    }
    return false;
}

bool needs_quotes(std::string_view text, char delimiter) {
    for (char c : text) {
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// The reader guesses the delimiter from the header line, so a heading must not show it any
// candidate outside quotes, whatever the file's own delimiter is.
bool heading_needs_quotes(std::string_view text, char delimiter) {
    if (needs_quotes(text, delimiter)) return true;
    for (char c : text) {
        if (is_delimiter_candidate(c)) return true;
    }
    return false;
}

void append_field(strbuf& sb, std::string_view text, char delimiter, bool quoted) {
    const bool guard = needs_formula_guard(text);
    // With the apostrophe as delimiter the guard itself must be quoted.
    if (!quoted && !(guard && delimiter == formula_guard)) {
        if (guard) strbuf_append_char(sb, formula_guard);
        strbuf_append(sb, text);
        return;
    }
    strbuf_reserve(sb, text.size() + 3);
    strbuf_append_char(sb, '"');
    if (guard) strbuf_append_char(sb, formula_guard);
    size_t from = 0;
    for (size_t quote = text.find('"'); quote != std::string_view::npos; quote = text.find('"', from)) {
        strbuf_append(sb, text.substr(from, quote + 1 - from));
        strbuf_append_char(sb, '"');
        from = quote + 1;
    }
    strbuf_append(sb, text.substr(from));
    strbuf_append_char(sb, '"');
}

void append_heading(strbuf& sb, std::string_view text, char delimiter) {
    append_field(sb, text, delimiter, heading_needs_quotes(text, delimiter));
}

void append_line_end(strbuf& sb) { strbuf_append_bytes(sb, "\r\n", 2); }

void append_header(strbuf& sb, const collection_data& coll, char delimiter) {
    for (int i = 0; i < field_count; ++i) {
        if (i > 0) strbuf_append_char(sb, delimiter);
        append_heading(sb, field_table[static_cast<size_t>(i)].label, delimiter);
    }
    for (const std::string& name : coll.extra_columns) {
        strbuf_append_char(sb, delimiter);
        append_heading(sb, name, delimiter);
    }
    append_line_end(sb);
}

void append_record(strbuf& sb, const record& rec, size_t extra_count, char delimiter) {
    for (size_t i = 0; i < rec.fields.size(); ++i) {
        if (i > 0) strbuf_append_char(sb, delimiter);
        csv_quote_field(sb, rec.fields[i], delimiter);
    }
    for (size_t column = 0; column < extra_count; ++column) {
        strbuf_append_char(sb, delimiter);
        csv_quote_field(sb, record_extra_value(rec, column), delimiter);
    }
    append_line_end(sb);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(path_separators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// --- reading ---

bool is_printable_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::string_view trimmed(std::string_view text) {
    size_t start = 0;
    size_t end = text.size();
    while (end > start && is_white(text[end - 1])) --end;
    while (start < end && is_white(text[start])) ++start;
    return text.substr(start, end - start);
}

// The position of the quote that closes the one at open (doubled quotes stay inside), or the
// end of the text when none does.
size_t closing_quote(std::string_view text, size_t open) {
    size_t pos = open + 1;
    for (;;) {
        const size_t quote = text.find('"', pos);
        if (quote == std::string_view::npos) return text.size();
        if (quote + 1 < text.size() && text[quote + 1] == '"') {
            pos = quote + 2;
            continue;
        }
        return quote;
    }
}

// Moves the cursor over the line end that closed a field: CR LF, a lone LF or a lone CR.
void skip_line_end(csv_cursor& cursor) {
    if (!cursor.at_end() && cursor.text[cursor.pos] == '\r') ++cursor.pos;
    if (!cursor.at_end() && cursor.text[cursor.pos] == '\n') ++cursor.pos;
}

std::string read_quoted(csv_cursor& cursor, char delimiter, bool& line_ended) {
    const std::string_view text = cursor.text;
    std::string field;
    size_t pos = cursor.pos + 1;  // behind the opening quote
    for (;;) {
        const size_t quote = text.find('"', pos);
        if (quote == std::string_view::npos) {
            // The text ends inside the quotes: that ends the field and the line.
            field.append(text.substr(pos));
            cursor.pos = text.size();
            line_ended = true;
            return field;
        }
        field.append(text.substr(pos, quote - pos));
        if (quote + 1 < text.size() && text[quote + 1] == '"') {
            field.push_back('"');
            pos = quote + 2;
            continue;
        }
        pos = quote + 1;
        break;
    }
    cursor.pos = pos;
    if (pos < text.size() && text[pos] == delimiter) {
        ++cursor.pos;
        return field;
    }
    line_ended = true;
    skip_line_end(cursor);
    return field;
}

std::string read_plain(csv_cursor& cursor, char delimiter, bool& line_ended) {
    const std::string_view text = cursor.text;
    size_t end = cursor.pos;
    while (end < text.size()) {
        const char c = text[end];
        if (c == delimiter || c == '\r' || c == '\n') break;
        ++end;
    }
    std::string field(text.substr(cursor.pos, end - cursor.pos));
    cursor.pos = end;
    if (end < text.size() && text[end] == delimiter) {
        ++cursor.pos;
        return field;
    }
    line_ended = true;
    skip_line_end(cursor);
    return field;
}

// The trimmed field as the value it stood for, guard apostrophe removed.
std::string read_value(csv_cursor& cursor, char delimiter, bool& line_ended) {
    std::string field = csv_read_field(cursor, delimiter, line_ended);
    csv_unguard_field(field);
    return field;
}

// One column of the header: a field, an extra column, or nothing.
struct column_target {
    enum class kind { skip, field, extra } what = kind::skip;
    size_t index = 0;
};

struct heading_names {
    std::array<std::string, field_count> labels;
    std::array<std::string, field_count> names;
};

const heading_names& normalised_field_headings() {
    static const heading_names names = [] {
        heading_names made;
        for (size_t i = 0; i < field_table.size(); ++i) {
            made.labels[i] = csv_normalise_heading(field_table[i].label);
            made.names[i] = csv_normalise_heading(field_table[i].name);
        }
        return made;
    }();
    return names;
}

int field_for_heading(std::string_view heading) {
    const std::string key = csv_normalise_heading(heading);
    if (key.empty()) return -1;
    const heading_names& known = normalised_field_headings();
    for (size_t i = 0; i < known.labels.size(); ++i) {
        if (key == known.labels[i] || key == known.names[i]) return static_cast<int>(i);
    }
    for (const heading_alias& alias : heading_aliases) {
        if (key == alias.heading) return alias.field;
    }
    return -1;
}

column_target target_for_heading(std::string_view heading, collection_data& out) {
    const int field = field_for_heading(heading);
    if (field >= 0) return {column_target::kind::field, static_cast<size_t>(field)};
    if (heading.empty()) return {};
    // A heading repeated in the file names one column, not two that the store could not keep.
    for (size_t i = 0; i < out.extra_columns.size(); ++i) {
        if (out.extra_columns[i] == heading) return {column_target::kind::extra, i};
    }
    out.extra_columns.emplace_back(heading);
    return {column_target::kind::extra, out.extra_columns.size() - 1};
}

// Reads the whole first line; columns beyond csv_max_columns are read and dropped.
std::vector<column_target> read_header(csv_cursor& cursor, char delimiter, collection_data& out) {
    std::vector<column_target> columns;
    if (cursor.at_end()) return columns;
    bool line_ended = false;
    while (!line_ended) {
        const std::string heading = read_value(cursor, delimiter, line_ended);
        if (columns.size() < csv_max_columns) columns.push_back(target_for_heading(heading, out));
    }
    return columns;
}

bool names_a_field(const std::vector<column_target>& columns) {
    for (const column_target& column : columns) {
        if (column.what == column_target::kind::field) return true;
    }
    return false;
}

void skip_blank_lines(csv_cursor& cursor) {
    while (!cursor.at_end() && (cursor.text[cursor.pos] == '\r' || cursor.text[cursor.pos] == '\n')) ++cursor.pos;
}

// Moves over one field as csv_read_field would read it, without copying it; true when the
// field holds anything but white space.
bool skip_field(csv_cursor& cursor, char delimiter, bool& line_ended) {
    line_ended = false;
    const std::string_view text = cursor.text;
    bool filled = false;
    if (cursor.at_end()) {
        line_ended = true;
        return false;
    }
    size_t pos = cursor.pos;
    if (text[pos] == '"') {
        ++pos;
        for (;;) {
            const size_t quote = text.find('"', pos);
            const size_t end = quote == std::string_view::npos ? text.size() : quote;
            filled = filled || !text_is_blank(text.substr(pos, end - pos));
            if (quote == std::string_view::npos) {
                cursor.pos = text.size();
                line_ended = true;
                return filled;
            }
            if (quote + 1 < text.size() && text[quote + 1] == '"') {
                filled = true;
                pos = quote + 2;
                continue;
            }
            pos = quote + 1;
            break;
        }
    } else {
        const size_t start = pos;
        while (pos < text.size() && text[pos] != delimiter && text[pos] != '\r' && text[pos] != '\n') ++pos;
        filled = !text_is_blank(text.substr(start, pos - start));
    }
    cursor.pos = pos;
    if (pos < text.size() && text[pos] == delimiter) {
        ++cursor.pos;
        return filled;
    }
    line_ended = true;
    skip_line_end(cursor);
    return filled;
}

// The number of records the lines below the header will give. Records are over a kilobyte
// each, so growing the array by doubling would copy them all again and again; one look ahead
// costs less than that.
size_t count_records(csv_cursor cursor, char delimiter) {
    size_t count = 0;
    for (;;) {
        skip_blank_lines(cursor);
        if (cursor.at_end()) return count;
        bool any_value = false;
        bool line_ended = false;
        while (!line_ended) any_value = skip_field(cursor, delimiter, line_ended) || any_value;
        if (any_value) ++count;
    }
}

void read_records(csv_cursor& cursor, char delimiter, const std::vector<column_target>& columns,
                  collection_data& out) {
    const size_t extra_count = out.extra_columns.size();
    out.records.reserve(count_records(cursor, delimiter));
    platform_memory_prefer_large_pages(out.records.data(), out.records.capacity() * sizeof(record));
    for (;;) {
        skip_blank_lines(cursor);
        if (cursor.at_end()) return;
        record& rec = out.records.emplace_back();
        if (extra_count > 0) rec.extra_values.assign(extra_count, std::string());
        bool any_value = false;
        bool line_ended = false;
        for (size_t column = 0; !line_ended; ++column) {
            std::string value = read_value(cursor, delimiter, line_ended);
            if (value.empty()) continue;  // fields are trimmed, so empty is blank
            any_value = true;
            if (column >= columns.size()) continue;
            const column_target& target = columns[column];
            if (target.what == column_target::kind::field) {
                rec.fields[target.index] = std::move(value);
            } else if (target.what == column_target::kind::extra) {
                rec.extra_values[target.index] = std::move(value);
            }
        }
        if (!any_value) out.records.pop_back();
    }
}

// The store keys records by their id read as a number, so ids that read alike ("5" and "05",
// or two without digits) would overwrite each other there; such records get new ids. Every id
// that stays is known before the first new one is chosen, so a new id never takes the number of
// a record further down, and reading an export again gives the same ids.
void repair_ids(collection_data& out) {
    int64_t largest = 0;
    std::unordered_set<int64_t> taken;
    taken.reserve(out.records.size());
    std::vector<std::string*> renumbered;
    for (record& rec : out.records) {
        std::string& id = rec.fields[field_id];
        const int64_t number = record_id_number(id);
        if (!id.empty() && taken.insert(number).second) {
            if (number > largest) largest = number;
            continue;
        }
        renumbered.push_back(&id);
    }
    int64_t lowest_free = 0;
    for (std::string* id : renumbered) {
        int64_t number = 0;
        if (largest < std::numeric_limits<int64_t>::max()) {
            number = ++largest;
        } else {
            // The top was reached: the lowest numbers nobody holds.
            do ++lowest_free; while (taken.count(lowest_free) > 0);
            number = lowest_free;
        }
        taken.insert(number);
        *id = std::to_string(number);
    }
}

// --- text encoding ---

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        // Runs of ASCII, most of any catalogue, are passed over eight bytes at a time.
        uint64_t block;
        while (pos + sizeof block <= bytes.size()) {
            std::memcpy(&block, bytes.data() + pos, sizeof block);
            if ((block & 0x8080808080808080ull) != 0) break;
            pos += sizeof block;
        }
        if (pos >= bytes.size()) break;
        const size_t length = utf8_sequence_length(bytes.substr(pos), nullptr);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

// Code points of the bytes 0x80 to 0x9F; the five unassigned ones stand for themselves.
constexpr uint16_t windows_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string windows_1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else if (byte < 0xA0) {
            append_utf8(out, windows_1252_high[byte - 0x80]);
        } else {
            append_utf8(out, byte);
        }
    }
    return out;
}

}  // namespace

// --- writing ---

void csv_quote_field(strbuf& sb, std::string_view text, char delimiter) {
    append_field(sb, text, delimiter, needs_quotes(text, delimiter));
}

char csv_delimiter_setting() {
    const char wanted = settings().trennzeichen;
    if (wanted == '\t' || (is_printable_punctuation(wanted) && wanted != '"')) return wanted;
    return ';';
}

void csv_append_collection(strbuf& sb, const collection_data& coll, char delimiter) {
    strbuf_append_bytes(sb, utf8_bom, utf8_bom_length);
    append_header(sb, coll, delimiter);
    for (const record& rec : coll.records) append_record(sb, rec, coll.extra_columns.size(), delimiter);
}

std::string csv_export_path() { return path_join(folder_of(settings().db_pfad), export_file_name); }

bool csv_write(const std::string& path) {
    strbuf text;
    csv_append_collection(text, collection(), csv_delimiter_setting());
    return file_replace_durably(path, path + ".tmp", text.data, static_cast<size_t>(text.length));
}

bool csv_export(std::string& file_name) {
    const std::string path = csv_export_path();
    if (!csv_write(path)) return false;
    const size_t slash = path.find_last_of(path_separators);
    file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// --- reading ---

std::string csv_read_field(csv_cursor& cursor, char delimiter, bool& line_ended) {
    line_ended = false;
    if (cursor.at_end()) {
        line_ended = true;
        return std::string();
    }
    std::string field = cursor.text[cursor.pos] == '"' ? read_quoted(cursor, delimiter, line_ended)
                                                       : read_plain(cursor, delimiter, line_ended);
    const std::string_view kept = trimmed(field);
    if (kept.size() != field.size()) field = std::string(kept);
    return field;
}

void csv_unguard_field(std::string& field) {
    if (field.empty() || field[0] != formula_guard) return;
    const size_t guards = leading_guards(field);
    if (guards < field.size() && starts_formula(field[guards])) field.erase(0, 1);
}

std::string csv_normalise_heading(std::string_view heading) {
    std::string out;
    for (size_t i = 0; i < heading.size() && out.size() < heading_limit; ++i) {
        const char c = heading[i];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < heading.size()) {
            // Two-byte sequences of the German letters fold to their base vowel; others vanish.
            switch (static_cast<unsigned char>(heading[++i])) {
                case 0x84: case 0xA4: out.push_back('a'); break;
                case 0x96: case 0xB6: out.push_back('o'); break;
                case 0x9C: case 0xBC: out.push_back('u'); break;
                case 0x9F: out.push_back('s'); break;
                default: break;
            }
        }
    }
    return out;
}

char csv_detect_delimiter(std::string_view text, char fallback) {
    constexpr size_t candidate_count = sizeof delimiter_candidates;
    size_t counts[candidate_count] = {};
    // Quoted headings may hold any candidate and line breaks: only what stands between the
    // headings counts, up to the first line break outside quotes. A quote opens a heading only
    // where one begins: at the line start or behind a byte that may be the delimiter.
    bool field_start = true;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '\r' || c == '\n') break;
        if (c == '"' && field_start) {
            pos = closing_quote(text, pos);
            field_start = false;
            continue;
        }
        field_start = c == fallback;
        for (size_t i = 0; i < candidate_count; ++i) {
            if (c == delimiter_candidates[i]) {
                ++counts[i];
                field_start = true;
            }
        }
    }
    size_t best = 0;
    for (size_t i = 1; i < candidate_count; ++i) {
        if (counts[i] > counts[best]) best = i;
    }
    return counts[best] > 0 ? delimiter_candidates[best] : fallback;
}

std::string csv_text_as_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return windows_1252_to_utf8(bytes);
}

bool csv_parse_collection(std::string_view text, char fallback_delimiter, collection_data& out) {
    out = collection_data{};
    if (text.substr(0, utf8_bom_length) == std::string_view(utf8_bom, utf8_bom_length)) {
        text.remove_prefix(utf8_bom_length);
    }
    const char delimiter = csv_detect_delimiter(text, fallback_delimiter);
    csv_cursor cursor{text, 0};
    const std::vector<column_target> columns = read_header(cursor, delimiter, out);
    read_records(cursor, delimiter, columns, out);
    repair_ids(out);
    return names_a_field(columns);
}

bool csv_read_collection(const std::string& path, collection_data& out, std::string& error_text) {
    std::optional<std::string> bytes = file_read_all(path);
    if (!bytes) {
        error_text = lang_pick("Die CSV-Datei konnte nicht gelesen werden.", "The CSV file could not be read.");
        return false;
    }
    const std::string_view content = *bytes;
    // A byte order mark declares UTF-8; files of earlier versions without one may be ANSI.
    const bool declared_utf8 = content.substr(0, utf8_bom_length) == std::string_view(utf8_bom, utf8_bom_length);
    const bool known_header = declared_utf8 || is_valid_utf8(content)
                                   ? csv_parse_collection(content, csv_delimiter_setting(), out)
                                   : csv_parse_collection(windows_1252_to_utf8(content), csv_delimiter_setting(), out);
    if (!known_header) {
        // A header of only unknown headings is not a collection, or it was split at the wrong
        // delimiter: its records would hold nothing but extra values.
        error_text = lang_pick("Die Kopfzeile der CSV-Datei nennt keine bekannte Spalte (etwa Künstler oder Album); "
                               "es wurde nichts geändert.",
                               "The header line of the CSV file names no known column (such as Künstler or Album); "
                               "nothing was changed.");
        return false;
    }
    return true;
}

bool csv_store_collection(collection_data&& fresh) {
    // A database file deleted by hand is followed first, so the result is not written into a
    // file that no longer has a name.
    (void)store_follow_file();
    if (!store_ensure_open()) return false;
    collection_data previous = std::move(collection());
    collection_replace(std::move(fresh));
    if (store_save_all()) return true;
    collection_replace(std::move(previous));
    return false;
}

bool csv_import(const std::string& path, int& count, std::string& error_text) {
    collection_data fresh;
    if (!csv_read_collection(path, fresh, error_text)) return false;
    const size_t records = fresh.records.size();
    if (!csv_store_collection(std::move(fresh))) {
        error_text = lang_pick("Die eingelesene Sammlung konnte nicht gespeichert werden.",
                               "The collection read could not be saved.");
        return false;
    }
    count = static_cast<int>(records);
    return true;
}

// --- endpoint ---

void handle_csv_export(const http_request&, http_reply& reply) {
    std::string file_name;
    if (!csv_export(file_name)) {
        reply_error(reply, 500,
                    lang_pick("Der CSV-Auszug konnte nicht geschrieben werden.", "The CSV export could not be written."));
        return;
    }
    strbuf out;
    strbuf_append(out, "{\"ok\":true,\"datei\":");
    json_append_string(out, file_name);
    strbuf_appendf(out, ",\"anzahl\":%d}", static_cast<int>(collection().records.size()));
    reply_json(reply, out.view());
}
