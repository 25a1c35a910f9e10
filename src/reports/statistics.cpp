// The statistics report: one pass over the selected records into counters and group lists,
// then the reply object written by hand. Money is summed in whole cents, never as floating point.
#include "reports/statistics.h"

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "reports/report_text.h"

namespace {

// Only the first 63 characters that parse_price keeps (digits, commas, dots, minus signs) are
// read. Any later ones are ignored.
constexpr size_t price_max_collected = 63;
// Byte cap on one piece of a genre or style list. It is applied before trimming and is cut at a
// UTF-8 character boundary by utf8_prefix.
constexpr size_t split_piece_max = 127;
// Whole euros beyond this count as the money limit: cents and rounding then still fit 64 bits.
constexpr int64_t price_whole_limit = 90'000'000'000'000'000;
// How many records the teuerste list shows at most.
constexpr size_t most_valuable_count = 10;
// Years outside this range count as no year (0), so the decades and jahr_min/jahr_max see only
// four-digit years.
constexpr int year_first_valid = 1001;
constexpr int year_last_valid = 2999;
// Purchase years outside this range give 0, which leaves the record out of the zugang list.
constexpr int purchase_year_first = 1901;
constexpr int purchase_year_last = 2199;
// Also sizes the ratings array as rating_best + 1, so a rating indexes it directly and slot 0
// stays unused.
constexpr int rating_best = 5;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A dot before exactly three digits that no further digit follows groups thousands:
// "1.250", "1.250,00" and "1.234.567,00". Every other dot is a decimal point.
bool is_thousands_dot(std::string_view text, size_t dot) {
    size_t digits = 0;
    size_t i = dot + 1;
    while (i < text.size() && is_digit(text[i])) {
        digits++;
        i++;
    }
    // Example: in "1.250,00" the dot is followed by 250 and then a comma, three digits, so it
    // groups thousands. In "12.50" only two digits follow, so it stays a decimal point.
    return digits == 3;
}

// Reads [sign] digits [. digits] and rounds to cents, half away from zero.
int64_t read_cents(std::string_view text) {
    // Only a sign at the very start counts. A minus later ends the whole part, so "5-3" reads as
    // 5.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    bool any_digit = false;
    bool saturated = false;
    int64_t whole = 0;
    for (; i < text.size() && is_digit(text[i]); i++) {
        any_digit = true;
        const int digit = text[i] - '0';
        // This holds exactly when whole * 10 + digit would exceed price_whole_limit. Once set,
        // saturation stays, and further digits are only consumed.
        if (whole > (price_whole_limit - digit) / 10) saturated = true;
        if (!saturated) whole = whole * 10 + digit;
    }
    int fraction[3] = {0, 0, 0};
    if (i < text.size() && text[i] == '.') {
        i++;
        // Only three decimal places matter: two are kept as cents and the third rounds. "12.345"
        // gives 1234 plus 1, so 1235, while "12.3449" gives 1234 because the fourth digit is never
        // looked at.
        for (int place = 0; i < text.size() && is_digit(text[i]); i++, place++) {
            any_digit = true;
            if (place < 3) fraction[place] = text[i] - '0';
        }
    }
    // A bare sign, a bare dot or empty text reads as 0 rather than as a number.
    if (!any_digit) return 0;
    // A saturated amount returns the signed money limit, whatever decimals followed.
    if (saturated) return negative ? -money_limit_cents : money_limit_cents;
    // With whole at most price_whole_limit, whole * 100 plus at most 100 stays below INT64_MAX, so
    // this sum cannot overflow.
    int64_t cents = whole * 100 + fraction[0] * 10 + fraction[1] + (fraction[2] >= 5 ? 1 : 0);
    return negative ? -cents : cents;
}

// piece is the literal JSON text before the value, with its comma and key, as the callers pass it;
// the same holds for the two helpers below.
void append_count_member(strbuf& out, const char* piece, int64_t count) {
    strbuf_append(out, piece);
    number_append(out, count);
}

void append_money_member(strbuf& out, const char* piece, int64_t cents) {
    strbuf_append(out, piece);
    money_append_decimal(out, cents);
}

void append_text_member(strbuf& out, const char* piece, std::string_view text) {
    strbuf_append(out, piece);
    json_append_string(out, text);
}

// Reads the year with whole_number, so "1978 (Reissue)" gives 1978. A result of 0 marks no usable
// year, and that is what the callers' if tests.
int valid_year(const record& rec) {
    const int year = whole_number(rec.fields[field_jahr]);
    return year >= year_first_valid && year <= year_last_valid ? year : 0;
}

// The first four digits in a row anywhere in the date; only that first place counts.
int purchase_year(std::string_view date) {
    // Example: in "15.03.1998" the first four digits in a row start at position 6, giving 1998.
    for (size_t i = 0; i + 4 <= date.size(); i++) {
        if (is_digit(date[i]) && is_digit(date[i + 1]) && is_digit(date[i + 2]) && is_digit(date[i + 3])) {
            const int year = (date[i] - '0') * 1000 + (date[i + 1] - '0') * 100 + (date[i + 2] - '0') * 10 + (date[i + 3] - '0');
            return year >= purchase_year_first && year <= purchase_year_last ? year : 0;
        }
    }
    return 0;
}

// The result views the same characters, so it lives only as long as the text it was given.
std::string_view trim_view(std::string_view text) {
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    return text;
}

// Every piece of a comma list, each cut to its byte cap and trimmed; empty pieces are skipped.
void add_list_pieces(stat_group_list& list, std::string_view text, int64_t amount) {
    // Each piece adds the record's full amount, so a record listed as "Rock, Pop" counts in both
    // groups, and the group sums can together exceed the total. "Rock,,Pop" and a trailing comma
    // add no empty group.
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        // Cutting before trimming means the cap also counts leading blanks.
        const std::string_view key = trim_view(utf8_prefix(piece, split_piece_max));
        if (!key.empty()) stat_group_add(list, key, amount);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

// Any non-blank borrower marks a record as lent, whatever the dates say.
bool is_lent(const record& rec) { return !text_is_blank(rec.fields[field_verliehen_an]); }

bool is_overdue(const record& rec, std::string_view today) {
    const std::string& due = rec.fields[field_rueckgabe_am];
    // The dates compare as text, which orders correctly when both are written as "%Y-%m-%d". A
    // blank due date never counts as overdue.
    return is_lent(rec) && !text_is_blank(due) && due < today;
}

// rec points into the collection's record vector, so it is valid only while that collection stays
// unchanged during the report.
struct valued_record {
    const record* rec;
    int64_t value;
};

// count_record fills this for each selected record, and the emit functions then read it. year_min
// and year_max stay 0 when no record has a valid year.
struct statistics_state {
    int32_t selected = 0;
    int32_t with_value = 0;
    int32_t with_purchase = 0;
    int64_t value_sum = 0;
    int64_t purchase_sum = 0;
    int32_t with_cover = 0;
    int32_t favourites = 0;
    int32_t without_place = 0;
    int year_min = 0;
    int year_max = 0;
    int32_t lent = 0;
    int32_t overdue = 0;
    int32_t ratings[rating_best + 1] = {};
    stat_group_list decades, genres, styles, labels, conditions, shelves, dealers, purchase_years;
    std::vector<valued_record> valued;
    std::vector<const record*> lent_records;
};

void count_record(statistics_state& s, const record& rec, std::string_view today) {
    const auto& f = rec.fields;
    // Both prices are read for every record. The groups below take these amounts whatever their
    // sign, and 0 when no price is readable.
    const int64_t value = parse_price(f[field_verkaufspreis]);
    const int64_t purchase = parse_price(f[field_kaufpreis]);
    s.selected++;
    // Only positive values count toward mit_wert and the value sum, and only they can appear in
    // teuerste.
    if (value > 0) {
        s.with_value++;
        s.value_sum = money_add(s.value_sum, value);
        s.valued.push_back({&rec, value});
    }
    if (purchase > 0) {
        s.with_purchase++;
        s.purchase_sum = money_add(s.purchase_sum, purchase);
    }
    if (!text_is_blank(f[field_cover_datei])) s.with_cover++;
    if (f[field_favorit] == "1") s.favourites++;
    // A record counts as without place only when both shelf and compartment are blank.
    if (text_is_blank(f[field_regal]) && text_is_blank(f[field_fach])) s.without_place++;

    if (const int year = valid_year(rec)) {
        if (s.year_min == 0 || year < s.year_min) s.year_min = year;
        if (year > s.year_max) s.year_max = year;
        strbuf decade;
        // Decades are named by their first year, so 1978 gives "1970". Because every valid year
        // has four digits, sorting these names as text sorts them by time.
        number_append(decade, year / 10 * 10);
        stat_group_add(s.decades, decade.view(), value);
    }
    add_list_pieces(s.genres, f[field_genre], value);
    add_list_pieces(s.styles, f[field_stil], value);
    // These four groups are keyed by the field text as it stands and are skipped only when it is
    // empty. Dealers and purchase years sum the purchase price; the others sum the value.
    if (!f[field_label].empty()) stat_group_add(s.labels, f[field_label], value);
    if (!f[field_zustand_platte].empty()) stat_group_add(s.conditions, f[field_zustand_platte], value);
    if (!f[field_regal].empty()) stat_group_add(s.shelves, f[field_regal], value);
    if (!f[field_haendler].empty()) stat_group_add(s.dealers, f[field_haendler], purchase);
    if (const int year = purchase_year(f[field_kaufdatum])) {
        strbuf name;
        number_append(name, year);
        stat_group_add(s.purchase_years, name.view(), purchase);
    }

    // whole_number stops at the first non-digit, so "4 Sterne" counts as 4. Anything outside 1..5
    // is not counted.
    const int rating = whole_number(f[field_bewertung]);
    if (rating >= 1 && rating <= rating_best) s.ratings[rating]++;
    if (is_lent(rec)) {
        s.lent++;
        if (is_overdue(rec, today)) s.overdue++;
        s.lent_records.push_back(&rec);
    }
}

void emit_ratings(strbuf& out, const statistics_state& s) {
    strbuf_append(out, ",\"bewertung\":[");
    // Always five entries, from best to worst, with zero counts included. wert is written as 0 so
    // that each entry has the same members as a group entry.
    for (int rating = rating_best; rating >= 1; rating--) {
        if (rating != rating_best) strbuf_append_char(out, ',');
        strbuf_append(out, "{\"name\":\"");
        number_append(out, rating);
        append_count_member(out, "\",\"anzahl\":", s.ratings[rating]);
        strbuf_append(out, ",\"wert\":0}");
    }
    strbuf_append_char(out, ']');
}

// Takes the state as non-const because it sorts valued in place.
void emit_most_valuable(strbuf& out, statistics_state& s) {
    // Stable, so records of equal value keep their collection order.
    std::stable_sort(s.valued.begin(), s.valued.end(),
                     [](const valued_record& a, const valued_record& b) { return a.value > b.value; });
    strbuf_append(out, ",\"teuerste\":[");
    const size_t shown = std::min(s.valued.size(), most_valuable_count);
    for (size_t i = 0; i < shown; i++) {
        const auto& f = s.valued[i].rec->fields;
        if (i > 0) strbuf_append_char(out, ',');
        append_text_member(out, "{\"id\":", f[field_id]);
        append_text_member(out, ",\"kuenstler\":", f[field_kuenstler]);
        append_text_member(out, ",\"album\":", f[field_album]);
        append_text_member(out, ",\"regal\":", f[field_regal]);
        append_text_member(out, ",\"fach\":", f[field_fach]);
        append_text_member(out, ",\"preis_stand\":", f[field_preis_stand]);
        append_money_member(out, ",\"wert\":", s.valued[i].value);
        strbuf_append_char(out, '}');
    }
    strbuf_append_char(out, ']');
}

void emit_lent(strbuf& out, const statistics_state& s, std::string_view today) {
    strbuf_append(out, ",\"verliehen\":[");
    bool first = true;
    // Records appear in collection order. Overdue is tested again for each record, with the same
    // today as the count.
    for (const record* rec : s.lent_records) {
        const auto& f = rec->fields;
        if (!first) strbuf_append_char(out, ',');
        first = false;
        append_text_member(out, "{\"id\":", f[field_id]);
        append_text_member(out, ",\"kuenstler\":", f[field_kuenstler]);
        append_text_member(out, ",\"album\":", f[field_album]);
        append_text_member(out, ",\"an\":", f[field_verliehen_an]);
        append_text_member(out, ",\"seit\":", f[field_verliehen_am]);
        append_text_member(out, ",\"rueckgabe\":", f[field_rueckgabe_am]);
        strbuf_append(out, is_overdue(*rec, today) ? ",\"ueberfaellig\":true}" : ",\"ueberfaellig\":false}");
    }
    strbuf_append_char(out, ']');
}

}  // namespace

int64_t parse_price(std::string_view text) {
    std::string collected;
    for (char c : text) {
        if (collected.size() == price_max_collected) break;
        if (is_digit(c) || c == ',' || c == '-' || c == '.') collected.push_back(c);
    }
    std::string number;
    for (size_t i = 0; i < collected.size(); i++) {
        const char c = collected[i];
        if (c == '.' && is_thousands_dot(collected, i)) continue;
        number.push_back(c == ',' ? '.' : c);
    }
    return read_cents(number);
}

void record_selection_read(record_selection& selection, std::string_view list) {
    // Example: "3,7,12" gives wrapped ",3,7,12," and the ids 3, 7 and 12. The empty list selects
    // every record.
    selection.all = list.empty();
    selection.wrapped.clear();
    selection.ids.clear();
    if (selection.all) return;
    selection.wrapped.reserve(list.size() + 2);
    selection.wrapped += ',';
    selection.wrapped += list;
    selection.wrapped += ',';
    size_t start = 0;
    // The test uses <=, so a trailing comma or two commas in a row add an empty id, which then
    // matches records whose id is empty.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        selection.ids.emplace(list.substr(start, comma - start));
        start = comma + 1;
    }
}

bool record_selection_has(const record_selection& selection, std::string_view id) {
    if (selection.all) return true;
    // An id is a piece of the list; one that holds a comma itself can only be found in the text.
    if (id.find(',') == std::string_view::npos) return selection.ids.count(std::string(id)) > 0;
    // Example: the id "a,b" with the list "a,b,c" is found because ",a,b," occurs in ",a,b,c,".
    std::string wrapped_id;
    wrapped_id.reserve(id.size() + 2);
    wrapped_id += ',';
    wrapped_id += id;
    wrapped_id += ',';
    return selection.wrapped.find(wrapped_id) != std::string::npos;
}

// A new name keeps its place of first appearance, with count 1 and the amount given. A known name
// adds 1 to its count and sums the amount with money_add.
void stat_group_add(stat_group_list& list, std::string_view key, int64_t amount) {
    std::string name(key);
    auto found = list.index.find(name);
    if (found != list.index.end()) {
        stat_group& group = list.groups[found->second];
        group.anzahl++;
        group.wert = money_add(group.wert, amount);
        return;
    }
    list.index.emplace(name, list.groups.size());
    list.groups.push_back({std::move(name), 1, amount});
}

void stat_group_emit(strbuf& out, const char* key, stat_group_list& list, stat_sort sort, size_t limit) {
    auto& groups = list.groups;
    // Both sorts are stable, so equal names keep first-appearance order. by_count puts higher
    // counts first and breaks ties by name.
    if (sort == stat_sort::by_name) {
        std::stable_sort(groups.begin(), groups.end(), [](const stat_group& a, const stat_group& b) { return a.name < b.name; });
    } else {
        std::stable_sort(groups.begin(), groups.end(), [](const stat_group& a, const stat_group& b) {
            return a.anzahl != b.anzahl ? a.anzahl > b.anzahl : a.name < b.name;
        });
    }
    list.index.clear();  // positions changed; the list is only written from here on
    // stat_no_limit is 0, so a limit of 0 means all groups rather than none.
    const size_t shown = limit == stat_no_limit ? groups.size() : std::min(limit, groups.size());
    strbuf_append(out, ",\"");
    strbuf_append(out, key);
    strbuf_append(out, "\":[");
    for (size_t i = 0; i < shown; i++) {
        if (i > 0) strbuf_append_char(out, ',');
        append_text_member(out, "{\"name\":", groups[i].name);
        append_count_member(out, ",\"anzahl\":", groups[i].anzahl);
        append_money_member(out, ",\"wert\":", groups[i].wert);
        strbuf_append_char(out, '}');
    }
    // Example: 15 genres with limit 12 show 12 groups, and genres_rest gets gruppen 3 and, as
    // anzahl, the records of those three groups.
    int64_t rest_records = 0;
    for (size_t i = shown; i < groups.size(); i++) rest_records += groups[i].anzahl;
    strbuf_append(out, "],\"");
    strbuf_append(out, key);
    append_count_member(out, "_rest\":{\"gruppen\":", static_cast<int64_t>(groups.size() - shown));
    append_count_member(out, ",\"anzahl\":", rest_records);
    strbuf_append_char(out, '}');
}

void collection_statistics(strbuf& out, const collection_data& data, std::string_view auswahl, std::string_view today,
                           std::string_view stand) {
    // Selected records are counted in one pass before anything is written, because every member
    // below depends on the finished state.
    record_selection selection;
    record_selection_read(selection, auswahl);
    statistics_state s;
    for (const record& rec : data.records) {
        if (record_selection_has(selection, rec.fields[field_id])) count_record(s, rec, today);
    }

    append_text_member(out, "{\"stand\":", stand);
    append_count_member(out, ",\"anzahl\":", s.selected);
    // gesamt counts all records, selected or not, while anzahl counts only the selection.
    append_count_member(out, ",\"gesamt\":", static_cast<int64_t>(data.records.size()));
    append_count_member(out, ",\"mit_wert\":", s.with_value);
    append_count_member(out, ",\"mit_kauf\":", s.with_purchase);
    append_money_member(out, ",\"wert_summe\":", s.value_sum);
    append_money_member(out, ",\"kauf_summe\":", s.purchase_sum);
    append_count_member(out, ",\"mit_cover\":", s.with_cover);
    append_count_member(out, ",\"favoriten\":", s.favourites);
    append_count_member(out, ",\"ohne_standort\":", s.without_place);
    append_count_member(out, ",\"jahr_min\":", s.year_min);
    append_count_member(out, ",\"jahr_max\":", s.year_max);
    append_count_member(out, ",\"verliehen_anzahl\":", s.lent);
    append_count_member(out, ",\"ueberfaellig\":", s.overdue);
    emit_ratings(out, s);
    // The limits passed here decide how many groups each list writes before its rest summary.
    stat_group_emit(out, "jahrzehnte", s.decades, stat_sort::by_name, stat_no_limit);
    stat_group_emit(out, "genres", s.genres, stat_sort::by_count, 12);
    stat_group_emit(out, "stile", s.styles, stat_sort::by_count, 12);
    stat_group_emit(out, "label", s.labels, stat_sort::by_count, 12);
    stat_group_emit(out, "zustand", s.conditions, stat_sort::by_count, stat_no_limit);
    stat_group_emit(out, "regale", s.shelves, stat_sort::by_count, stat_no_limit);
    stat_group_emit(out, "haendler", s.dealers, stat_sort::by_count, 10);
    stat_group_emit(out, "zugang", s.purchase_years, stat_sort::by_name, stat_no_limit);
    emit_most_valuable(out, s);
    emit_lent(out, s, today);
    strbuf_append_char(out, '}');
}

void handle_statistics(const http_request& request, http_reply& reply) {
    // The first ten characters of the time stamp serve as today for the overdue test.
    const std::string today = time_stamp().substr(0, 10);
    strbuf out;
    collection_statistics(out, collection(), form_param(request.body, "auswahl"), today, time_display());
    reply_json(reply, out.view());
}
