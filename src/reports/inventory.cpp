// Layout of the inventory list: title block, table with shelf groups and page breaks, totals,
// the records on loan, footnotes and page footers; then the file in the folder Listen.
#include "reports/inventory.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/clock.h"
#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/text.h"
#include "platform/files.h"
#include "reports/pdf_writer.h"
#include "reports/report_text.h"
#include "reports/statistics.h"
#include "settings/settings.h"

namespace {

// These are PDF coordinates with y growing upward. Content runs from top_y down to bottom_y, and
// every line drawn lowers layout::y.
constexpr double top_y = 790;
constexpr double bottom_y = 72;
constexpr double left_x = 40;
constexpr double rule_right_x = 555;
constexpr double figure_right_x = 551;
constexpr double text_width = rule_right_x - left_x;
constexpr double row_size = 8.5;
constexpr double notes_x = 102;
constexpr double notes_width = 405;
constexpr double loan_title_width = 300;
// The borrower stands right of the shortened title (which ends at 340) and must not reach it.
constexpr double loan_borrower_width = 200;
constexpr double footer_rule_y = 60;
constexpr double footer_text_y = 50;
constexpr double footer_size = 7.5;
// Room kept free for the page number at the right of the footer.
constexpr double footer_title_width = text_width - 45;

// Byte limits for texts that cut shortens through utf8_prefix before layout.
constexpr size_t running_title_max_bytes = 159;
constexpr size_t group_name_max_bytes = 159;
constexpr size_t slot_max_bytes = 95;
constexpr size_t condition_max_bytes = 31;
constexpr size_t price_date_max_bytes = 31;
constexpr size_t money_max_bytes = 63;

// The host named in the data-source footnote.
constexpr std::string_view discogs_host = "www.discogs.com";

// A table column. german and english are its captions, picked by lang_pick. x and width give its
// left edge and extent, and right selects alignment 4 points in from the right edge instead of 2
// in from the left.
struct column {
    const char* german;
    const char* english;
    double x;
    double width;
    bool right;
};

// Each column starts where the one before it ends (40+60=100, 100+108=208 and so on, up to
// 511+44=555). So the table spans exactly from left_x to rule_right_x.
constexpr column columns[] = {
    {"Standort", "Location", 40, 60, false},  {"Künstler", "Artist", 100, 108, false},
    {"Album", "Album", 208, 128, false},       {"Jahr", "Year", 336, 30, true},
    {"Zustand", "Condition", 366, 38, false}, {"Kauf", "Paid", 404, 53, true},
    {"Wert", "Value", 457, 54, true},         {"Wert vom", "as of", 511, 44, true},
};
constexpr size_t column_count = sizeof columns / sizeof columns[0];

// doc is borrowed from the caller, and y is the current baseline. pages counts the pages added,
// which draw_page_footers needs. running_title heads every later page and every footer. group_name
// is non-empty while a shelf group is open, so that a page break repeats it with "continued".
struct layout {
    pdf_document& doc;
    double y = 0;
    int pages = 0;
    std::string running_title;
    std::string group_name;
};

// rec points into collection_data.records, so that data must outlive the list. fach and position
// are parsed numbers used only for sorting. value and purchase are cents from parse_price.
struct listed_record {
    const record* rec;
    int fach;
    int position;
    int64_t value;
    int64_t purchase;
};

// 24 characters hold any int64_t including its sign, so to_chars cannot run short.
std::string number_text(int64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, static_cast<size_t>(result.ptr - text));
}

std::string cut(std::string_view text, size_t max_bytes) { return std::string(utf8_prefix(text, max_bytes)); }

void draw_cell(layout& l, const column& col, std::string_view utf8) {
    // The text is fitted to the width minus 6 points, which leaves room for the 2-point and
    // 4-point insets.
    const std::string fitted = pdf_fit_text(utf8, col.width - 6, row_size);
    if (col.right) pdf_text_right_winansi(l.doc, col.x + col.width - 4, l.y, fitted, row_size, false);
    else pdf_text_winansi(l.doc, col.x + 2, l.y, fitted, row_size, false);
}

void table_header_row(layout& l) {
    // The grey band is 15 points high and starts 4 below the baseline. "0 g" before each caption
    // sets the fill back to black after the grey rectangle.
    pdf_rect_fill(l.doc, 0.92, left_x, l.y - 4, text_width, 15);
    for (const column& col : columns) {
        pdf_raw(l.doc, "0 g\n");
        const char* caption = lang_pick(col.german, col.english);
        if (col.right) pdf_text_right(l.doc, col.x + col.width - 4, l.y, caption, row_size, true);
        else pdf_text(l.doc, col.x + 2, l.y, caption, row_size, true);
    }
    l.y -= 15;
}

void draw_bold_line(layout& l, std::string_view utf8, double size) {
    pdf_text_winansi(l.doc, left_x, l.y, pdf_fit_text_font(utf8, text_width, size, true), size, true);
}

void page_break(layout& l, bool with_header) {
    pdf_page_add(l.doc);
    l.pages++;
    l.y = top_y;
    // The running title stands at top_y, and content continues at 774. Pages added for the loans
    // or footnotes pass with_header false and carry only this title line.
    pdf_text_winansi(l.doc, left_x, top_y, pdf_fit_text(l.running_title, text_width, 8), 8, false);
    l.y = 774;
    if (!with_header) return;
    table_header_row(l);
    l.y -= 4;
    if (!l.group_name.empty()) {
        pdf_raw(l.doc, "0 g\n");
        draw_bold_line(l, l.group_name + " (" + lang_pick("Fortsetzung", "continued") + ")", 10);
        l.y -= 13;
    }
}

// Leaves room for height points above the bottom of the content area.
void need_room(layout& l, double height, bool with_header) {
    if (l.y - height < bottom_y) page_break(l, with_header);
}

std::string slot_text(const record& rec) {
    // With fach "3" and position "12", German prints "Fach 3 #12" and English "Slot 3 #12". A
    // record with only a position prints "#12".
    const std::string& fach = rec.fields[field_fach];
    const std::string& position = rec.fields[field_position];
    if (text_is_blank(fach) && text_is_blank(position)) return lang_pick("ohne Fach", "no slot");
    std::string text;
    if (!text_is_blank(fach)) text = std::string(lang_pick("Fach ", "Slot ")) + fach;
    if (!text_is_blank(position)) {
        if (!text.empty()) text += ' ';
        text += '#';
        text += position;
    }
    return cut(text, slot_max_bytes);
}

// "Near Mint (NM)" prints NM; a text without a filled pair of parentheses prints itself.
std::string condition_text(std::string_view condition) {
    const size_t open = condition.find('(');
    if (open != std::string_view::npos) {
        const size_t close = condition.find(')', open + 1);
        // Empty parentheses, as in "Mint ()", fail this check, and the whole text is printed
        // instead.
        if (close != std::string_view::npos && close > open + 1) {
            return cut(condition.substr(open + 1, close - open - 1), condition_max_bytes);
        }
    }
    return cut(condition, condition_max_bytes);
}

// Declared here because draw_row needs it, while its definition follows the scan helpers further
// down.
std::string as_of_text(std::string_view date);

void draw_row(layout& l, const listed_record& item) {
    const auto& f = item.rec->fields;
    // A record without a positive value shows "-" for the value and also for its date, even when a
    // date is stored.
    const bool valued = item.value > 0;
    // The cells follow the order of columns. Artist, album and year are used as stored, and
    // draw_cell fits them to their width.
    const std::string cells[column_count] = {
        slot_text(*item.rec),
        f[field_kuenstler],
        f[field_album],
        f[field_jahr],
        condition_text(f[field_zustand_platte]),
        item.purchase > 0 ? money_text(item.purchase) : "-",
        valued ? money_text(item.value) : "-",
        valued && !f[field_preis_stand].empty() ? as_of_text(f[field_preis_stand]) : "-",
    };
    pdf_raw(l.doc, "0 g\n");
    for (size_t i = 0; i < column_count; i++) draw_cell(l, columns[i], cells[i]);
    l.y -= 12;
}

// The number of records and the sum of positive values of the open shelf group.
struct group_state {
    int count = 0;
    int64_t value_sum = 0;
};

void close_group(layout& l, const group_state& group) {
    // The count line is grey at notes_x, and the sum is printed only when above zero. A thin rule
    // follows. Clearing group_name stops a later page break from announcing a closed group as
    // continued.
    need_room(l, 16, true);
    pdf_raw(l.doc, "0.35 g\n");
    const std::string line = number_text(group.count) + " " +
                             (group.count == 1 ? lang_pick("Platte", "record") : lang_pick("Platten", "records"));
    pdf_text(l.doc, notes_x, l.y, line, 8, false);
    if (group.value_sum > 0) pdf_text_right(l.doc, figure_right_x, l.y, money_text(group.value_sum), 8, true);
    l.y -= 6;
    pdf_line(l.doc, 0.75, 0.4, left_x, l.y, rule_right_x, l.y);
    l.y -= 12;
    l.group_name.clear();
}

void draw_total_line(layout& l, const char* label, const std::string& figure, double size, bool bold) {
    pdf_text(l.doc, left_x, l.y, label, size, bold);
    pdf_text_right(l.doc, figure_right_x, l.y, figure, size, bold);
}

void draw_loans(layout& l, const std::vector<listed_record>& listed) {
    // The section appears only when at least one listed record has a borrower. Entries follow the
    // sorted order of the table.
    const bool any = std::any_of(listed.begin(), listed.end(), [](const listed_record& item) {
        return !text_is_blank(item.rec->fields[field_verliehen_an]);
    });
    if (!any) return;
    // 40 points keep the heading (15) on the same page as at least its first entry.
    need_room(l, 40, false);
    l.y -= 6;
    pdf_raw(l.doc, "0 g\n");
    pdf_text(l.doc, left_x, l.y, lang_pick("Derzeit verliehen", "Currently on loan"), 11, true);
    l.y -= 15;
    for (const listed_record& item : listed) {
        const auto& f = item.rec->fields;
        if (text_is_blank(f[field_verliehen_an])) continue;
        need_room(l, 12, false);
        // The title is fitted to 300 points from left_x. The borrower is right-aligned at 551 and
        // fitted to 200, so it begins at 351 at the earliest.
        const std::string title = pdf_fit_text(f[field_kuenstler] + " – " + f[field_album], loan_title_width, row_size);
        pdf_raw(l.doc, "0 g\n");
        pdf_text_winansi(l.doc, left_x, l.y, title, row_size, false);
        std::string borrower = f[field_verliehen_an];
        if (!text_is_blank(f[field_verliehen_am])) {
            borrower += std::string(" (") + lang_pick("seit", "since") + " " + f[field_verliehen_am] + ")";
        }
        pdf_text_right_winansi(l.doc, figure_right_x, l.y, pdf_fit_text(borrower, loan_borrower_width, row_size), row_size,
                               false);
        l.y -= 11;
    }
    l.y -= 8;
}

void draw_footnotes(layout& l) {
    // The four lines reach 29 points below the first baseline, so reserving 52 keeps them together
    // on one page.
    need_room(l, 52, false);
    pdf_raw(l.doc, "0.35 g\n");
    pdf_text(l.doc, left_x, l.y,
             lang_pick("Der Zeitwert ist der zuletzt abgerufene Marktpreis und dient als Anhaltspunkt, nicht als "
                       "Wertgutachten. Die Spalte \"Wert vom\" nennt den Tag des Abrufs.",
                       "The current value is the market price last retrieved and is an indication, not a formal "
                       "valuation. The \"as of\" column gives the day it was retrieved."),
             footer_size, false);
    l.y -= 10;
    pdf_text(l.doc, left_x, l.y,
             std::string(lang_pick("Daten von Discogs (", "Data provided by Discogs (")) + std::string(discogs_host) + ").",
             footer_size, false);
    l.y -= 10;
    pdf_text(l.doc, left_x, l.y,
             "This application uses Discogs' API but is not affiliated with, sponsored or endorsed by Discogs.",
             footer_size, false);
    l.y -= 9;
    pdf_text(l.doc, left_x, l.y, "\"Discogs\" is a trademark of Zink Media, LLC.", footer_size, false);
}

void draw_page_footers(layout& l) {
    // Footers are drawn only after all content, when the page count is final. They stand at 60 and
    // 50, below bottom_y, so they never meet the content.
    const std::string title = pdf_fit_text(l.running_title, footer_title_width, footer_size);
    for (int page = 1; page <= l.pages; page++) {
        // Drawn on a scratch page, then appended to the page it belongs to.
        pdf_document scratch;
        // Grey stroke 0.4 wide. The built text is the line from (40, 60) to (555, 60) with two
        // decimals, followed by "0.35 g" as the fill for the footer text.
        pdf_raw(scratch, "0.45 G 0.4 w ");
        strbuf rule;
        number_append_fixed(rule, left_x, 2);
        strbuf_append_char(rule, ' ');
        number_append_fixed(rule, footer_rule_y, 2);
        strbuf_append(rule, " m ");
        number_append_fixed(rule, rule_right_x, 2);
        strbuf_append_char(rule, ' ');
        number_append_fixed(rule, footer_rule_y, 2);
        strbuf_append(rule, " l S\n0.35 g ");
        pdf_raw(scratch, rule.view());
        pdf_text_winansi(scratch, left_x, footer_text_y, title, footer_size, false);
        pdf_text_right_winansi(scratch, rule_right_x, footer_text_y, number_text(page), footer_size, false);
        // Only the scratch document's first page is used; its drawing goes onto the page counted
        // from one.
        pdf_raw_on_page(l.doc, static_cast<size_t>(page - 1), scratch.pages[0].view());
    }
}

std::vector<listed_record> select_and_sort(const inventory_request& request, const collection_data& data) {
    record_selection selection;
    record_selection_read(selection, request.auswahl);
    std::vector<listed_record> listed;
    for (const record& rec : data.records) {
        // Only records whose id is in the request's selection are kept. With nur_mit_wert, records
        // without a positive price are dropped as well.
        if (!record_selection_has(selection, rec.fields[field_id])) continue;
        const int64_t value = parse_price(rec.fields[field_verkaufspreis]);
        if (request.nur_mit_wert && value <= 0) continue;
        listed.push_back({&rec, whole_number(rec.fields[field_fach]), whole_number(rec.fields[field_position]), value,
                          parse_price(rec.fields[field_kaufpreis])});
    }
    // Stable, so records equal in every key keep their collection order.
    std::stable_sort(listed.begin(), listed.end(), [](const listed_record& a, const listed_record& b) {
        const auto& fa = a.rec->fields;
        const auto& fb = b.rec->fields;
        // The shelf text comes first, so equal shelves lie next to each other and inventory_build
        // can group them in one pass. fach texts that parse to the same number are ordered by
        // their text.
        if (fa[field_regal] != fb[field_regal]) return fa[field_regal] < fb[field_regal];
        if (a.fach != b.fach) return a.fach < b.fach;
        if (fa[field_fach] != fb[field_fach]) return fa[field_fach] < fb[field_fach];
        if (a.position != b.position) return a.position < b.position;
        if (fa[field_kuenstler] != fb[field_kuenstler]) return fa[field_kuenstler] < fb[field_kuenstler];
        return fa[field_album] < fb[field_album];
    });
    return listed;
}

bool scan_int(std::string_view text, size_t& pos, int& value) {
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) pos++;
    size_t start = pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) pos++;
    const size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') pos++;
    if (pos == digits) return false;
    value = whole_number(text.substr(start, pos - start));
    return true;
}

// The separator must follow each number directly, with no blanks before it. Text after the third
// number is not checked, so "03.05.2024 12:00" is read as three numbers.
bool scan_three(std::string_view text, char separator, int numbers[3]) {
    size_t pos = 0;
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != separator) return false;
            pos++;
        }
        if (!scan_int(text, pos, numbers[i])) return false;
    }
    return true;
}

// "2024-05-03", as imports and the page's date fields write it, read as the date it is; the
// collection view shortens such dates the same way, and unshortened they cannot fit the column.
std::string as_of_text(std::string_view date) {
    // "2024-05-03" becomes "03.05.2024", and price_date_short turns that into "03.05.24".
    const bool iso = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                     std::all_of(date.begin(), date.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    if (!iso) return price_date_short(date);
    std::string german;
    german.append(date.substr(8, 2)).append(".").append(date.substr(5, 2)).append(".").append(date.substr(0, 4));
    return price_date_short(german);
}

std::string two_digits(int value) {
    std::string text = number_text(value);
    // Only 0 to 9 get a leading zero. Negative numbers and numbers of two or more digits stay as
    // they are.
    return value >= 0 && value < 10 ? "0" + text : text;
}

}  // namespace

std::string money_text(int64_t cents) {
    // The magnitude is negated in unsigned arithmetic, which keeps even the most negative int64_t
    // in range.
    const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude / 100);
    const size_t count = static_cast<size_t>(result.ptr - digits);
    std::string text;
    text.reserve(money_max_bytes);
    if (cents < 0) text += '-';
    for (size_t i = 0; i < count; i++) {
        // A dot before every digit that starts a full group of three, never before the last digit.
        const size_t following = count - i;
        // For 123456789 cents there are seven digits "1234567". Dots go before i=1 (six digits
        // follow) and i=4 (three follow), giving "1.234.567,89" followed by a space and the euro
        // sign in UTF-8.
        if (i > 0 && following % 3 == 0) text += '.';
        text += digits[i];
    }
    text += ',';
    text += static_cast<char>('0' + magnitude % 100 / 10);
    text += static_cast<char>('0' + magnitude % 10);
    text += " \xE2\x82\xAC";
    return text;
}

std::string price_date_short(std::string_view text) {
    for (const char separator : {'.', '/'}) {
        int n[3];
        if (!scan_three(text, separator, n)) continue;
        // Only a year from 1000 to 9999 is shortened. A match with another year leaves the loop
        // without trying '/', and the text is just cut. "3/5/2024" gives "03/05/24".
        if (n[2] < 1000 || n[2] > 9999) break;
        return two_digits(n[0]) + separator + two_digits(n[1]) + separator + two_digits(n[2] % 100);
    }
    return cut(text, price_date_max_bytes);
}

std::string inventory_folder() { return path_join(settings().data_root, "Listen"); }

int inventory_build(const inventory_request& request, const collection_data& data, std::string_view stand,
                    pdf_document& doc, std::string& document_title) {
    const std::vector<listed_record> listed = select_and_sort(request, data);
    // An empty selection returns 0 and leaves doc and document_title untouched.
    if (listed.empty()) return 0;
    document_title = request.titel.empty()
                         ? lang_pick("Inventarliste der Schallplattensammlung", "Inventory of the record collection")
                         : request.titel;
    layout l{doc, 0, 0, {}, {}};
    l.running_title = cut(document_title, running_title_max_bytes);

    // The first page is laid out here rather than through page_break. Title at 790, subtitle at
    // 770, rule at 752, and the table header at 736.
    pdf_page_add(doc);
    l.pages = 1;
    pdf_text_winansi(doc, left_x, 790, pdf_fit_text_font(document_title, text_width, 17, true), 17, true);
    std::string subtitle;
    if (!request.besitzer.empty()) subtitle = lang_pick("Sammlung von ", "Collection of ") + request.besitzer + " · ";
    subtitle += std::string(lang_pick("Stand", "As of")) + " " + std::string(stand) + " · " +
                number_text(static_cast<int64_t>(listed.size())) + " " + lang_pick("Platten", "records");
    pdf_text_winansi(doc, left_x, 770, pdf_fit_text(subtitle, text_width, 9), 9, false);
    pdf_line(doc, 0.2, 0.8, left_x, 752, rule_right_x, 752);
    l.y = 736;
    table_header_row(l);
    l.y -= 4;

    int64_t value_total = 0;
    int64_t purchase_total = 0;
    group_state group;
    // The current group's shelf text is compared with each record's shelf, and every change of
    // text opens a new group. 40 points reserved before a heading keep it off the very bottom of a
    // page.
    const std::string* group_shelf = nullptr;
    for (const listed_record& item : listed) {
        const auto& f = item.rec->fields;
        if (!group_shelf || f[field_regal] != *group_shelf) {
            if (group_shelf) close_group(l, group);
            need_room(l, 40, true);
            group = {};
            group_shelf = &f[field_regal];
            l.group_name = text_is_blank(f[field_regal]) ? std::string(lang_pick("Ohne Regal", "No shelf"))
                                                         : cut(f[field_regal], group_name_max_bytes);
            pdf_raw(doc, "0 g\n");
            draw_bold_line(l, l.group_name, 10);
            l.y -= 13;
        }
        // A break here repeats the column header and a "continued" line for the open shelf.
        need_room(l, 13, true);
        draw_row(l, item);
        if (request.mit_notizen && !text_is_blank(f[field_notizen])) {
            need_room(l, 11, true);
            pdf_raw(doc, "0.4 g\n");
            pdf_text_winansi(doc, notes_x, l.y, pdf_fit_text(f[field_notizen], notes_width, 7.5), 7.5, false);
            l.y -= 10;
        }
        // Only the figures the columns show add up, so every sum equals what a reader can add.
        group.count++;
        if (item.value > 0) {
            group.value_sum = money_add(group.value_sum, item.value);
            value_total = money_add(value_total, item.value);
        }
        if (item.purchase > 0) purchase_total = money_add(purchase_total, item.purchase);
    }
    // The list is not empty, so at least one group is open and must be closed.
    close_group(l, group);

    // 70 points hold the rule and the three total lines, which together lower y by 52.
    need_room(l, 70, false);
    l.y -= 6;
    pdf_line(doc, 0.2, 0.8, left_x, l.y, rule_right_x, l.y);
    l.y -= 16;
    pdf_raw(doc, "0 g\n");
    draw_total_line(l, lang_pick("Platten insgesamt", "Records in total"), number_text(static_cast<int64_t>(listed.size())),
                    10, true);
    l.y -= 15;
    draw_total_line(l, lang_pick("Summe Kaufpreise", "Sum of prices paid"), money_text(purchase_total), 10, false);
    l.y -= 15;
    draw_total_line(l, lang_pick("Summe Zeitwert", "Sum of current value"), money_text(value_total), 11, true);
    l.y -= 20;

    draw_loans(l, listed);
    draw_footnotes(l);
    draw_page_footers(l);
    return static_cast<int>(listed.size());
}

inventory_result inventory_list(const inventory_request& request, const collection_data& data, const std::string& folder,
                                std::string_view file_stamp, std::string_view stand) {
    inventory_result result;
    pdf_document doc;
    std::string title;
    result.anzahl = inventory_build(request, data, stand, doc, title);
    if (result.anzahl == 0) return result;
    // Once the build has records, the outcome stays not_written until the folder exists and the
    // file has been written.
    result.outcome = inventory_outcome::not_written;
    if (!folder_create_path(folder)) return result;
    // The file name is the prefix for the chosen language, an underscore, the file stamp and
    // ".pdf".
    const std::string name =
        std::string(lang_pick("Korvanta-Inventar", "Korvanta-Inventory")) + "_" + std::string(file_stamp) + ".pdf";
    const std::string path = path_join(folder, name);
    if (!pdf_write_file(doc, title, path)) return result;
    result.outcome = inventory_outcome::written;
    result.path = path;
    return result;
}

void handle_inventory(const http_request& request, http_reply& reply) {
    inventory_request wanted;
    wanted.auswahl = form_param(request.body, "auswahl");
    // Both options are on only for exactly "1". Title and owner are trimmed, so a title of blanks
    // falls back to the default title.
    wanted.nur_mit_wert = form_param(request.body, "nur_mit_wert") == "1";
    wanted.mit_notizen = form_param(request.body, "mit_notizen") == "1";
    wanted.titel = form_param(request.body, "titel");
    text_trim(wanted.titel);
    wanted.besitzer = form_param(request.body, "besitzer");
    text_trim(wanted.besitzer);

    const std::string folder = inventory_folder();
    const inventory_result result = inventory_list(wanted, collection(), folder, time_file_stamp(), time_display());
    // An empty selection answers 400, a failed write 500. Otherwise the JSON carries the count,
    // the file's path and the folder.
    switch (result.outcome) {
        case inventory_outcome::nothing_selected:
            reply_error(reply, 400,
                        lang_pick("Es gibt nichts zu drucken - die Auswahl ist leer.",
                                  "Nothing to print - the selection is empty."));
            return;
        case inventory_outcome::not_written:
            reply_error(reply, 500,
                        lang_pick("Die Inventarliste konnte nicht geschrieben werden.",
                                  "The inventory list could not be written."));
            return;
        case inventory_outcome::written: break;
    }
    strbuf out;
    strbuf_append(out, "{\"ok\":true,\"anzahl\":");
    number_append(out, result.anzahl);
    strbuf_append(out, ",\"datei\":");
    json_append_string(out, result.path);
    strbuf_append(out, ",\"ordner\":");
    json_append_string(out, folder);
    strbuf_append_char(out, '}');
    reply_json(reply, out.view());
}
