// The save form turned into a record on any body: each named field takes its trimmed value, the
// id and the entry time stay, and the record's JSON is always valid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/form.h"
#include "base/text.h"
#include "collection/record.h"
#include "fuzz_support.h"
#include "web/core_endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    record target;
    target.fields[field_id] = "7";
    target.fields[field_erfasst_am] = "2024-01-02 03:04";
    target.fields[field_notizen] = "vorher";
    record_apply_form(target, body);
    FUZZ_CHECK(target.fields[field_id] == "7");
    FUZZ_CHECK(target.fields[field_erfasst_am] == "2024-01-02 03:04");
    for (int index = 0; index < field_count; index++) {
        if (index == field_id || index == field_erfasst_am || index == field_geaendert_am) continue;
        const char* name = field_table[static_cast<size_t>(index)].name;
        if (!form_has_param(body, name)) continue;
        std::string expected = form_param(body, name);
        text_trim(expected);
        FUZZ_CHECK(target.fields[static_cast<size_t>(index)] == expected);
    }
    strbuf json;
    record_to_json(json, target);
    FUZZ_CHECK(fuzz::json_valid(json.view()));
    strbuf_free(json);
    return 0;
}
