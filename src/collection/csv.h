// The collection as a CSV file: export for spreadsheets, and the lenient reader that takes
// over collection files and CSV backups of earlier versions without touching the live collection.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/strbuf.h"
#include "collection/record.h"
#include "web/http_server.h"

// Header columns beyond this many are dropped, and so are the fields below them.
constexpr size_t csv_max_columns = 256;

// --- writing ---

// Appends one field: in double quotes (inner quotes doubled) when it holds the delimiter, a
// quote, CR or LF; with a leading apostrophe when a spreadsheet would take it for a formula.
void csv_quote_field(strbuf& sb, std::string_view text, char delimiter);

// The delimiter setting when it is a tab or printable ASCII punctuation other than the double
// quote; ";" otherwise, so a stray letter or control byte never splits every field.
[[nodiscard]] char csv_delimiter_setting();

// The whole file: byte order mark, header, one CR LF line per record. Headings are quoted also
// when they hold any delimiter the reader could guess, so the header shows only the real one.
void csv_append_collection(strbuf& sb, const collection_data& coll, char delimiter);

// korvanta-export.csv in the folder of the database file.
[[nodiscard]] std::string csv_export_path();
// Writes the live collection to path through a temporary file; false leaves path as it was.
[[nodiscard]] bool csv_write(const std::string& path);
// csv_write to csv_export_path; on success file_name receives the file's name.
[[nodiscard]] bool csv_export(std::string& file_name);

// --- reading ---

struct csv_cursor {
    std::string_view text;
    size_t pos = 0;
    [[nodiscard]] bool at_end() const { return pos >= text.size(); }
};

// Reads one field and moves behind it; line_ended is set when the field closed its line.
// The field comes back trimmed of white space at both ends, also when it was quoted.
[[nodiscard]] std::string csv_read_field(csv_cursor& cursor, char delimiter, bool& line_ended);

// Removes the apostrophe csv_quote_field put before a value a spreadsheet would run.
void csv_unguard_field(std::string& field);

// Lower-case ASCII letters and digits, umlauts folded to their vowel, at most 127 characters.
[[nodiscard]] std::string csv_normalise_heading(std::string_view heading);

// The most frequent of ";", ",", tab and "|" between the headings of the first line, quoted
// headings left out (earlier wins a tie); fallback when none occurs. A heading may begin
// behind a candidate or behind the fallback.
[[nodiscard]] char csv_detect_delimiter(std::string_view text, char fallback);

// The text as UTF-8: unchanged when it is valid UTF-8, else read as Windows-1252.
[[nodiscard]] std::string csv_text_as_utf8(std::string_view bytes);

// Parses CSV text with the import's rules into out (which is replaced): delimiter detection,
// header aliases, extra columns, id repair. Never fails on content; true when at least one
// heading names a field of the record.
[[nodiscard]] bool csv_parse_collection(std::string_view text, char fallback_delimiter, collection_data& out);

// Reads a CSV file into a separate collection with the import's rules, never touching the live
// collection. False with a message for the user when the file cannot be read or its header
// names no field of the record.
[[nodiscard]] bool csv_read_collection(const std::string& path, collection_data& out, std::string& error_text);

// Stores fresh in the database in one transaction and only then makes it the live collection.
// On failure the collection and the database are exactly as before.
[[nodiscard]] bool csv_store_collection(collection_data&& fresh);

// Replaces the collection and the database by the file's content, all or nothing. The number
// of records read goes to count; error_text holds a message for the user on failure.
[[nodiscard]] bool csv_import(const std::string& path, int& count, std::string& error_text);

// --- endpoint ---

// POST /api/csv-export: {"ok":true,"datei":name,"anzahl":records}.
void handle_csv_export(const http_request& request, http_reply& reply);
