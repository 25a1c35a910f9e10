// The collection report behind the statistics screen: counts, sums, distributions, the most
// valuable and the lent records, for all records or a selection; and the reading of price texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/strbuf.h"
#include "collection/record.h"
#include "web/http_server.h"

// Cents of a price text as people type it: "12,50 €", "1.234.567,00", "EUR 7", "-3". Half a cent
// rounds away from zero; nothing readable gives 0; amounts beyond the money limit are held there.
[[nodiscard]] int64_t parse_price(std::string_view text);

// The records a request names: "3,7,12" or empty for all records.
struct record_selection {
    bool all = true;
    std::string wrapped;                  // "," + list + ",", for ids that hold a comma themselves
    std::unordered_set<std::string> ids;  // the pieces between the commas
};
void record_selection_read(record_selection& selection, std::string_view list);
[[nodiscard]] bool record_selection_has(const record_selection& selection, std::string_view id);

// One group of a distribution; the sum is in cents.
struct stat_group {
    std::string name;
    int32_t anzahl = 0;
    int64_t wert = 0;
};

// Groups in order of first appearance, with an index so that large collections stay one pass.
struct stat_group_list {
    std::vector<stat_group> groups;
    std::unordered_map<std::string, size_t> index;
};

enum class stat_sort { by_name, by_count };
constexpr size_t stat_no_limit = 0;

void stat_group_add(stat_group_list& list, std::string_view key, int64_t amount);
// Sorts the list and appends ,"key":[...],"key_rest":{...} (the leading comma included).
void stat_group_emit(strbuf& out, const char* key, stat_group_list& list, stat_sort sort, size_t limit);

// Appends the whole report object. today is "%Y-%m-%d" for the overdue test, stand the as-of
// text written into the report.
void collection_statistics(strbuf& out, const collection_data& data, std::string_view auswahl, std::string_view today,
                           std::string_view stand);

// POST /api/statistik with the field auswahl.
void handle_statistics(const http_request& request, http_reply& reply);
