// libFuzzer target for the CSV reader: any bytes must parse without a crash, and what was read
// must come back unchanged from an export read again with the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/csv.h"

namespace {

// The first byte chooses the fallback delimiter, so files without any candidate vary too.
char fallback_delimiter(uint8_t choice) {
    constexpr char choices[] = {';', ',', '\t', '|', '#'};
    return choices[choice % sizeof choices];
}

bool same_collection(const collection_data& a, const collection_data& b) {
    if (a.extra_columns != b.extra_columns || a.records.size() != b.records.size()) return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        if (a.records[i].fields != b.records[i].fields) return false;
        for (size_t column = 0; column < a.extra_columns.size(); ++column) {
            if (record_extra_value(a.records[i], column) != record_extra_value(b.records[i], column)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char fallback = fallback_delimiter(data[0]);
    const std::string text = csv_text_as_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    collection_data first;
    (void)csv_parse_collection(text, fallback, first);

    // Written with the same choice of delimiter, so exports without any candidate are read too.
    strbuf exported;
    csv_append_collection(exported, first, fallback);
    // The round trip holds when the reader sees every column; whatever the headings hold, it
    // finds the export's own delimiter.
    if (static_cast<size_t>(field_count) + first.extra_columns.size() > csv_max_columns) return 0;
    if (csv_detect_delimiter(exported.view().substr(3), fallback) != fallback) std::abort();
    collection_data second;
    if (!csv_parse_collection(exported.view(), fallback, second)) std::abort();
    if (!same_collection(first, second)) std::abort();
    return 0;
}
