// The inventory list: a printable PDF of the selected records grouped by shelf, with purchase
// price, current value, group subtotals, totals, the records on loan and footnotes, written into
// the folder Listen beneath the data root. The PDF primitives are pdf_writer's.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "collection/record.h"
#include "web/http_server.h"

struct inventory_request {
    std::string auswahl;      // comma-separated ids; empty means all records
    bool nur_mit_wert = false;
    bool mit_notizen = false;
    std::string titel;        // trimmed; empty means the standard heading
    std::string besitzer;     // trimmed; empty names no owner
};

enum class inventory_outcome { written, nothing_selected, not_written };

struct inventory_result {
    inventory_outcome outcome = inventory_outcome::nothing_selected;
    int anzahl = 0;    // records listed
    std::string path;  // the written file
};

// Builds the list of data's records and writes it into folder; file_stamp is the time part of
// the file name ("%Y-%m-%d_%H%M"), stand the as-of text in the subtitle.
[[nodiscard]] inventory_result inventory_list(const inventory_request& request, const collection_data& data,
                                              const std::string& folder, std::string_view file_stamp,
                                              std::string_view stand);

// The whole document without writing it, for tests and benchmarks.
struct pdf_document;
[[nodiscard]] int inventory_build(const inventory_request& request, const collection_data& data, std::string_view stand,
                                  pdf_document& doc, std::string& document_title);

// Amount in cents the German way: "1.234,50 €", "-0,07 €"; at most 63 bytes.
[[nodiscard]] std::string money_text(int64_t cents);
// "3.5.2024" as "03.05.24" and "12/31/2023" as "12/31/23"; anything else as it stands, at most 31 bytes.
[[nodiscard]] std::string price_date_short(std::string_view text);

// Listen beneath the data root.
[[nodiscard]] std::string inventory_folder();

// POST /api/inventar with auswahl, nur_mit_wert, mit_notizen, titel, besitzer.
void handle_inventory(const http_request& request, http_reply& reply);
