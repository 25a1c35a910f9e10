// Records and the collection in memory: creation, lookup, removal, cover checks and JSON.
// Nothing here touches the database; callers pair every change with the store's write.
#include "collection/record.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "collection/record_list.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "settings/settings.h"

namespace {

constexpr size_t first_record_capacity = 64;

bool id_is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtol's reading of a leading number, clamped to [lowest, highest] instead of overflowing.
int64_t id_leading_number(std::string_view text, int64_t lowest, int64_t highest) {
    size_t i = 0;
    while (i < text.size() && id_is_white(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign's own limit so the most negative value is reachable.
    const int64_t limit = negative ? lowest : highest;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            if (value < (limit + digit) / 10) return limit;
            value = value * 10 - digit;
        } else {
            if (value > (limit - digit) / 10) return limit;
            value = value * 10 + digit;
        }
    }
    return value;
}

void collection_make_room() {
    std::vector<record>& records = collection().records;
    if (records.size() < records.capacity()) return;
    records.reserve(records.capacity() == 0 ? first_record_capacity : records.capacity() * 2);
}

std::string cover_path(const std::string& file_name) {
    return settings().cover_ordner + path_separator + file_name;
}

uint64_t& change_count() {
    static uint64_t count = 0;
    return count;
}

void mark_changed(record& rec) { rec.changed_at = ++change_count(); }

// Above every id when there is room; at the very top of the 64-bit range, the lowest free one,
// so a new record never takes over the row of a stored one.
int64_t next_free_id() {
    int64_t largest = 0;
    for (const record& rec : collection().records) {
        const int64_t id = record_id_number(rec.fields[field_id]);
        if (id > largest) largest = id;
    }
    if (largest < std::numeric_limits<int64_t>::max()) return largest + 1;
    std::unordered_set<int64_t> taken;
    for (const record& rec : collection().records) taken.insert(record_id_number(rec.fields[field_id]));
    int64_t candidate = 1;
    while (taken.count(candidate) != 0) ++candidate;
    return candidate;
}

}  // namespace

collection_data& collection() {
    static collection_data current;
    return current;
}

void collection_clear() {
    // Assigning a fresh value releases the array itself, not only its elements.
    collection_replace(collection_data{});
}

void collection_replace(collection_data&& fresh) {
    collection() = std::move(fresh);
    ++change_count();
    record_list_forget();
}

uint64_t collection_change_count() { return change_count(); }

record& record_new() {
    collection_make_room();
    collection_data& coll = collection();
    record& rec = coll.records.emplace_back();
    if (!coll.extra_columns.empty()) rec.extra_values.assign(coll.extra_columns.size(), std::string());
    mark_changed(rec);
    return rec;
}

record& record_new_with_id() {
    // Ids were typed or imported by people, so they are read leniently; only a positive
    // number can raise the maximum, and the first id of an empty collection is 1. They are
    // read as wide as the store's key, so a new id never collides with a stored one.
    const int64_t id = next_free_id();
    record& rec = record_new();
    char id_text[24];
    std::snprintf(id_text, sizeof id_text, "%" PRId64, id);
    rec.fields[field_id] = id_text;
    const std::string now = time_stamp();
    rec.fields[field_erfasst_am] = now;
    rec.fields[field_geaendert_am] = now;
    return rec;
}

void record_set_field(record& rec, int index, std::string_view text) {
    if (index < 0 || index >= field_count) return;
    rec.fields[static_cast<size_t>(index)] = text;
    mark_changed(rec);
}

void record_set_fields(record& rec, const record& from) {
    rec.fields = from.fields;
    mark_changed(rec);
}

record* record_find(std::string_view id) {
    // A zero byte would end the id early wherever it is read as a C text.
    if (id.find('\0') != std::string_view::npos) return nullptr;
    for (record& rec : collection().records) {
        if (rec.fields[field_id] == id) return &rec;
    }
    return nullptr;
}

bool record_remove(std::string_view id) {
    record* found = record_find(id);
    if (found == nullptr) return false;
    std::vector<record>& records = collection().records;
    const size_t position = static_cast<size_t>(found - records.data());
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(position));
    ++change_count();
    record_list_note_removal(position);
    return true;
}

int collection_drop_missing_covers() {
    if (!folder_readable(settings().cover_ordner)) return 0;
    std::vector<record*> missing;
    bool any_found = false;
    for (record& rec : collection().records) {
        const std::string& cover = rec.fields[field_cover_datei];
        if (text_is_blank(cover)) continue;
        if (file_exists(cover_path(cover))) {
            any_found = true;
        } else {
            missing.push_back(&rec);
        }
    }
    // A folder that holds none of the named files is not the one they were saved in: an empty
    // stand-in made beneath the mount folder of a drive not attached, or a share's empty mount.
    if (!any_found) return 0;
    for (record* rec : missing) {
        rec->fields[field_cover_datei].clear();
        mark_changed(*rec);
    }
    return static_cast<int>(missing.size());
}

const std::string& record_extra_value(const record& rec, size_t column) {
    static const std::string empty;
    if (column >= rec.extra_values.size()) return empty;
    return rec.extra_values[column];
}

void record_to_json(strbuf& sb, const record& rec) {
    // Each member's opening text ({"id": then ,"kuenstler": ...) written once for all records.
    static const std::array<std::string, field_count> openings = [] {
        std::array<std::string, field_count> made;
        for (size_t i = 0; i < made.size(); ++i) {
            strbuf text;
            strbuf_append_char(text, i == 0 ? '{' : ',');
            json_append_string(text, field_table[i].name);
            strbuf_append_char(text, ':');
            made[i] = strbuf_detach(text);
        }
        return made;
    }();
    for (size_t i = 0; i < openings.size(); ++i) {
        strbuf_append(sb, openings[i]);
        // In ASCII, so that the page turns the whole list into text on its fast path.
        json_append_string_ascii(sb, rec.fields[i]);
    }
    strbuf_append_char(sb, '}');
}

int64_t record_id_number(std::string_view id) {
    return id_leading_number(id, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}
