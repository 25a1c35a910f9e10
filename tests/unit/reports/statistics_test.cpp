// Unit tests for the statistics: price reading, money sums and their limits, and small
// collections whose figures were worked out by hand, checked member by member in the reply.
#include "reports/statistics.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "reports/report_text.h"

namespace {

// A fixed day makes the overdue decisions independent of the clock.
constexpr std::string_view today = "2026-06-15";
// Copied into the reply as "stand".
constexpr std::string_view stand = "15.06.2026 10:30";

using field_values = std::vector<std::pair<int, std::string>>;

// Ids are numbered 1, 2, 3 in entry order, so a case's auswahl "3,7" picks the third and seventh
// records.
collection_data make_collection(std::initializer_list<field_values> records) {
    collection_data data;
    int next_id = 1;
    for (const field_values& values : records) {
        record rec;
        rec.fields[field_id] = std::to_string(next_id++);
        for (const auto& [index, text] : values) rec.fields[index] = text;
        data.records.push_back(rec);
    }
    return data;
}

// An empty auswahl selects every record; the reply is the JSON text written into the buffer.
std::string report(const collection_data& data, std::string_view auswahl = "") {
    strbuf out;
    collection_statistics(out, data, auswahl, today, stand);
    return std::string(out.view());
}

// A comma is the decimal mark, and a dot before exactly three digits groups thousands ("1.250"
// gives 125000), while any other dot is decimal ("1.2345" gives 123). Further decimals round half
// away from zero: "12,345" gives 1235, "-12,345" gives -1235 and "0,005" gives 1. Text without
// digits gives 0.
TEST(ParsePrice, ReadsThePriceTextsPeopleType) {
    const std::pair<std::string_view, int64_t> cases[] = {
        {"12,50 €", 1250},         {"1.250,00 €", 125000},       {"1.250", 125000},
        {"12.50", 1250},           {"EUR 7", 700},               {"", 0},
        {"-", 0},                  {"ca.", 0},                   {"-3", -300},
        {"1.234.567,00 €", 123456700}, {"1.234.567", 123456700}, {"0,005", 1},
        {"12,345", 1235},          {"-12,345", -1235},           {"12,344", 1234},
        {"-0,001", 0},             {".5", 50},                   {"19,99 $ (VB)", 1999},
        {"12.5", 1250},            {"1.2345", 123},              {"abc", 0},
    };
    for (const auto& [text, cents] : cases) EXPECT_EQ(parse_price(text), cents) << text;
}

// A digit run too long for the money type stops at plus or minus money_limit_cents instead of
// wrapping; "92233720368547758,07" is exactly the limit.
TEST(ParsePrice, HugeAmountsStopAtTheMoneyLimitInsteadOfWrapping) {
    EXPECT_EQ(parse_price(std::string(60, '9')), money_limit_cents);
    EXPECT_EQ(parse_price("-" + std::string(60, '9')), -money_limit_cents);
    EXPECT_EQ(parse_price("92233720368547758,07"), money_limit_cents);
    // Only the first 63 fitting bytes are read: the rest of a long text changes nothing.
    EXPECT_EQ(parse_price(std::string(61, '0') + "12345"), 1200);
}

// Sums stop at plus or minus the limit instead of wrapping, while limit plus minus limit gives
// exactly 0.
TEST(MoneyAdd, SumsSaturateAtTheLimitBothWays) {
    EXPECT_EQ(money_add(money_limit_cents, 1), money_limit_cents);
    EXPECT_EQ(money_add(-money_limit_cents, -5), -money_limit_cents);
    EXPECT_EQ(money_add(money_limit_cents, -money_limit_cents), 0);
    EXPECT_EQ(money_add(1250, -300), 950);
}

// A plain point and two decimals, with a minus sign only for a negative amount; INT64_MIN, one
// cent past minus the limit, prints without overflow.
TEST(MoneyDecimal, TwoDecimalsWithAPointAndNoNegativeZero) {
    const std::pair<int64_t, std::string_view> cases[] = {
        {0, "0.00"}, {1250, "12.50"}, {-7, "-0.07"}, {-123400, "-1234.00"}, {INT64_MIN, "-92233720368547758.08"},
    };
    for (const auto& [cents, text] : cases) {
        strbuf out;
        money_append_decimal(out, cents);
        EXPECT_EQ(out.view(), text);
    }
}

TEST(Statistics, AnEmptyCollectionGivesZerosEmptyListsAndFiveRatings) {
    // Counters are 0 and sums 0.00, bewertung always holds five entries from 5 down to 1 with an
    // integer wert, and every group list is empty with a zero rest.
    const std::string expected =
        R"({"stand":"15.06.2026 10:30","anzahl":0,"gesamt":0,"mit_wert":0,"mit_kauf":0,"wert_summe":0.00,)"
        R"("kauf_summe":0.00,"mit_cover":0,"favoriten":0,"ohne_standort":0,"jahr_min":0,"jahr_max":0,)"
        R"("verliehen_anzahl":0,"ueberfaellig":0,"bewertung":[{"name":"5","anzahl":0,"wert":0},)"
        R"({"name":"4","anzahl":0,"wert":0},{"name":"3","anzahl":0,"wert":0},{"name":"2","anzahl":0,"wert":0},)"
        R"({"name":"1","anzahl":0,"wert":0}],"jahrzehnte":[],"jahrzehnte_rest":{"gruppen":0,"anzahl":0},)"
        R"("genres":[],"genres_rest":{"gruppen":0,"anzahl":0},"stile":[],"stile_rest":{"gruppen":0,"anzahl":0},)"
        R"("label":[],"label_rest":{"gruppen":0,"anzahl":0},"zustand":[],"zustand_rest":{"gruppen":0,"anzahl":0},)"
        R"("regale":[],"regale_rest":{"gruppen":0,"anzahl":0},"haendler":[],"haendler_rest":{"gruppen":0,"anzahl":0},)"
        R"("zugang":[],"zugang_rest":{"gruppen":0,"anzahl":0},"teuerste":[],"verliehen":[]})";
    EXPECT_EQ(report(collection_data{}), expected);
    // A selection that names no record reads the same, except for the size of the collection.
    const collection_data one = make_collection({{{field_kuenstler, "Can"}}});
    std::string with_one = expected;
    // 10 is the length of "\"gesamt\":0", so only that count changes.
    with_one.replace(with_one.find("\"gesamt\":0"), 10, "\"gesamt\":1");
    EXPECT_EQ(report(one, "99"), with_one);
}

// One hand-worked case: a name for the failure message, the collection, the auswahl and the
// fragments the reply must contain.
struct collection_case {
    const char* name;
    collection_data data;
    std::string auswahl;
    std::vector<std::string> fragments;  // each must occur in the reply as written
};

std::vector<collection_case> collection_cases() {
    std::vector<collection_case> cases;
    // Only amounts above zero reach the sums: 12,50 + 1.250,00 = 1262.50 from two values, and only
    // the purchase price 10. Label groups add every amount, so Blue Note gets 0 + -4 = -4.00 and
    // is listed before ECM because their counts tie.
    cases.push_back({"sums count only amounts above zero, groups count every amount",
                     make_collection({
                         {{field_verkaufspreis, "12,50 €"}, {field_kaufpreis, "10"}, {field_label, "ECM"}},
                         {{field_verkaufspreis, "1.250,00 €"}, {field_kaufpreis, "-3"}, {field_label, "ECM"}},
                         {{field_verkaufspreis, "0"}, {field_label, "Blue Note"}},
                         {{field_verkaufspreis, "-4,00"}, {field_label, "Blue Note"}},
                     }),
                     "",
                     {R"("anzahl":4,"gesamt":4,"mit_wert":2,"mit_kauf":1,"wert_summe":1262.50,"kauf_summe":10.00,)",
                      R"("label":[{"name":"Blue Note","anzahl":2,"wert":-4.00},{"name":"ECM","anzahl":2,"wert":1262.50}])"}});
    // "Rock, Pop ,   ,Jazz," yields three trimmed names, listed by name because their counts tie.
    // A style named twice in one record counts twice.
    cases.push_back({"genres split at commas, trimmed, blank pieces and a trailing comma skipped",
                     make_collection({{{field_genre, "Rock, Pop ,   ,Jazz,"}, {field_stil, "Krautrock,Krautrock"}}}),
                     "",
                     {R"("genres":[{"name":"Jazz","anzahl":1,"wert":0.00},{"name":"Pop","anzahl":1,"wert":0.00},)"
                      R"({"name":"Rock","anzahl":1,"wert":0.00}],"genres_rest":{"gruppen":0,"anzahl":0})",
                      R"("stile":[{"name":"Krautrock","anzahl":2,"wert":0.00}])"}});
    // " 1969-01" reads as 1969 despite the leading blank and the rest. 1000 and 3000 are rejected,
    // so min and max are 1969 and 1979, and the 1970 group adds 5 + 2,5 = 7.50.
    cases.push_back({"years: decades sorted by name, 1000 and 3000 not valid",
                     make_collection({{{field_jahr, "1975"}, {field_verkaufspreis, "5"}},
                                      {{field_jahr, " 1969-01"}},
                                      {{field_jahr, "1000"}},
                                      {{field_jahr, "3000"}},
                                      {{field_jahr, "1979"}, {field_verkaufspreis, "2,5"}}}),
                     "",
                     {R"("jahr_min":1969,"jahr_max":1979,)",
                      R"("jahrzehnte":[{"name":"1960","anzahl":1,"wert":0.00},{"name":"1970","anzahl":2,"wert":7.50}],)"}});
    // Both full dates give 2015 and 20 + 5,5 = 25.50. "15.3.15" has no four digits in a row, and
    // "1800 then 1999" takes 1800, which is out of range, so its 1999 is never read.
    cases.push_back({"purchase years: the first four digits in a row, 1901 to 2199",
                     make_collection({{{field_kaufdatum, "15.03.2015"}, {field_kaufpreis, "20"}, {field_haendler, "Hhv"}},
                                      {{field_kaufdatum, "2015-03-15"}, {field_kaufpreis, "5,5"}, {field_haendler, "Hhv"}},
                                      {{field_kaufdatum, "15.3.15"}},
                                      {{field_kaufdatum, "1800 then 1999"}}}),
                     "",
                     {R"("zugang":[{"name":"2015","anzahl":2,"wert":25.50}],"zugang_rest":{"gruppen":0,"anzahl":0})",
                      R"("haendler":[{"name":"Hhv","anzahl":2,"wert":25.50}])"}});
    // Jazz counts 2 and leads. The fourteen names with count 1 follow in byte order, so "Blues"
    // falls between "B" and "C", and the list stops after twelve entries at "J": K, L and M form
    // the rest of three groups with three records.
    cases.push_back({"equal counts list byte-wise by name; the limit leaves a rest",
                     make_collection({{{field_genre, "Jazz,Blues,A,B,C,D,E,F,G,H,I,J,K,L,M"}}, {{field_genre, "Jazz"}}}),
                     "",
                     {R"("genres":[{"name":"Jazz","anzahl":2,"wert":0.00},{"name":"A","anzahl":1,"wert":0.00},)"
                      R"({"name":"B","anzahl":1,"wert":0.00},{"name":"Blues","anzahl":1,"wert":0.00},)",
                      R"({"name":"J","anzahl":1,"wert":0.00}],"genres_rest":{"gruppen":3,"anzahl":3})"}});
    // A return date one day before today is overdue, one equal to today is not, and a loan without
    // a return date never is. A borrower of blanks is no loan even with an old return date, so
    // three loans are counted.
    cases.push_back({"loans: overdue only before today and only with a return date",
                     make_collection({{{field_kuenstler, "A"}, {field_verliehen_an, "Uli"}, {field_rueckgabe_am, "2026-06-14"}},
                                      {{field_kuenstler, "B"}, {field_verliehen_an, "Eva"}, {field_rueckgabe_am, "2026-06-15"}},
                                      {{field_kuenstler, "C"}, {field_verliehen_an, "Jo"}, {field_verliehen_am, "2026-01-02"}},
                                      {{field_kuenstler, "D"}, {field_verliehen_an, "  "}, {field_rueckgabe_am, "2020-01-01"}}}),
                     "",
                     {R"("verliehen_anzahl":3,"ueberfaellig":1,)",
                      R"("verliehen":[{"id":"1","kuenstler":"A","album":"","an":"Uli","seit":"","rueckgabe":"2026-06-14",)"
                      R"("ueberfaellig":true},{"id":"2","kuenstler":"B","album":"","an":"Eva","seit":"",)"
                      R"("rueckgabe":"2026-06-15","ueberfaellig":false},{"id":"3","kuenstler":"C","album":"","an":"Jo",)"
                      R"("seit":"2026-01-02","rueckgabe":"","ueberfaellig":false}]})"}});
    // Ids 3 and 7 give 3 + 7 = 10.00, while gesamt still counts all seven records.
    cases.push_back({"a selection counts its records only; gesamt stays the whole collection",
                     make_collection({{{field_verkaufspreis, "1"}}, {{field_verkaufspreis, "2"}}, {{field_verkaufspreis, "3"}},
                                      {{field_verkaufspreis, "4"}}, {{field_verkaufspreis, "5"}}, {{field_verkaufspreis, "6"}},
                                      {{field_verkaufspreis, "7"}}}),
                     "3,7",
                     {R"("anzahl":2,"gesamt":7,"mit_wert":2,"mit_kauf":0,"wert_summe":10.00,)"}});
    // A cover of blanks does not count, and only the exact "1" is a favourite, not "1 ". Records 3
    // and 4 lack shelf and slot, so ohne_standort is 2, and a slot alone counts as a place but
    // creates no shelf group. Rating 6 is ignored, and " 5 Sterne" counts as 5.
    cases.push_back({"counters: covers, favourites, records without place, ratings",
                     make_collection({{{field_cover_datei, "a.jpg"}, {field_favorit, "1"}, {field_bewertung, "5"}, {field_regal, "A"}},
                                      {{field_cover_datei, "  "}, {field_favorit, "1 "}, {field_bewertung, "4"}, {field_fach, "2"}},
                                      {{field_bewertung, "6"}},
                                      {{field_bewertung, " 5 Sterne"}}}),
                     "",
                     {R"("mit_cover":1,"favoriten":1,"ohne_standort":2,)",
                      R"("bewertung":[{"name":"5","anzahl":2,"wert":0},{"name":"4","anzahl":1,"wert":0},)"
                      R"({"name":"3","anzahl":0,"wert":0},)",
                      R"("regale":[{"name":"A","anzahl":1,"wert":0.00}],)"}});
    // The value 0 is left out. Then come 50, the two 5's in collection order and seven of the
    // eight 1's (ids 5 to 11), so ten entries, and the record with id 12 ("last") falls off the
    // end.
    cases.push_back({"most valuable: ten at most, highest first, equal values in collection order",
                     make_collection({{{field_kuenstler, "r1"}, {field_verkaufspreis, "5"}},
                                      {{field_kuenstler, "r2"}, {field_verkaufspreis, "50"}},
                                      {{field_kuenstler, "r3"}, {field_verkaufspreis, "5"}, {field_preis_stand, "3.5.2024"}},
                                      {{field_kuenstler, "r4"}, {field_verkaufspreis, "0"}},
                                      {{field_verkaufspreis, "1"}}, {{field_verkaufspreis, "1"}}, {{field_verkaufspreis, "1"}},
                                      {{field_verkaufspreis, "1"}}, {{field_verkaufspreis, "1"}}, {{field_verkaufspreis, "1"}},
                                      {{field_verkaufspreis, "1"}}, {{field_kuenstler, "last"}, {field_verkaufspreis, "1"}}}),
                     "",
                     {R"("teuerste":[{"id":"2","kuenstler":"r2","album":"","regal":"","fach":"","preis_stand":"","wert":50.00},)"
                      R"({"id":"1","kuenstler":"r1","album":"","regal":"","fach":"","preis_stand":"","wert":5.00},)"
                      R"({"id":"3","kuenstler":"r3","album":"","regal":"","fach":"","preis_stand":"3.5.2024","wert":5.00},)"
                      R"({"id":"5",)",
                      R"({"id":"11","kuenstler":"","album":"","regal":"","fach":"","preis_stand":"","wert":1.00}],"verliehen":[]})"}});
    return cases;
}

TEST(Statistics, SmallCollectionsGiveTheHandWorkedFigures) {
    for (const collection_case& c : collection_cases()) {
        const std::string reply = report(c.data, c.auswahl);
        for (const std::string& fragment : c.fragments) {
            // The failure message names the case and shows the missing fragment and the whole
            // reply.
            EXPECT_NE(reply.find(fragment), std::string::npos) << c.name << "\n  missing: " << fragment << "\n  in: " << reply;
        }
    }
}

// Each value alone fits, but their sum passes the limit, so both the total and the genre group
// stop at it.
TEST(Statistics, SumsThatWouldOverflowStopAtTheLimit) {
    const collection_data data = make_collection(
        {{{field_verkaufspreis, "90000000000000000"}, {field_genre, "X"}}, {{field_verkaufspreis, "90000000000000000"}, {field_genre, "X"}}});
    const std::string reply = report(data);
    EXPECT_NE(reply.find(R"("wert_summe":92233720368547758.07,)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"({"name":"X","anzahl":2,"wert":92233720368547758.07})"), std::string::npos) << reply;
}

TEST(Statistics, GenrePiecesAreCutAtACharacterBoundary) {
    // 126 ASCII bytes and then "ä" (two bytes): a cut at 127 bytes would split the letter.
    const std::string genre = std::string(126, 'g') + "ä";
    const std::string reply = report(make_collection({{{field_genre, genre}}}));
    // The name keeps the 126 ASCII bytes and drops the two-byte letter whole.
    EXPECT_NE(reply.find("{\"name\":\"" + std::string(126, 'g') + "\",\"anzahl\":1"), std::string::npos) << reply;
}

// Ids compare whole: "1" and "7" occur inside "3,17" but are not selected.
TEST(RecordSelection, IdsMatchWholeAndOnlyWhole) {
    record_selection selection;
    record_selection_read(selection, "3,17");
    EXPECT_TRUE(record_selection_has(selection, "3"));
    EXPECT_TRUE(record_selection_has(selection, "17"));
    EXPECT_FALSE(record_selection_has(selection, "1"));
    EXPECT_FALSE(record_selection_has(selection, "7"));
    EXPECT_FALSE(record_selection_has(selection, "3,17,"));
    EXPECT_TRUE(record_selection_has(selection, "3,17"));
    // An empty selection text lets every id through.
    record_selection_read(selection, "");
    EXPECT_TRUE(record_selection_has(selection, "anything"));
}

// utf8_prefix keeps at most the given number of bytes, cut back to the last whole character: "€"
// needs three bytes, so "a€" at 3 gives "a", and the four-byte emoji after "a" needs a limit of 5.
TEST(ReportText, Utf8PrefixNeverSplitsACharacter) {
    EXPECT_EQ(utf8_prefix("abc", 5), "abc");
    EXPECT_EQ(utf8_prefix("abä", 3), "ab");
    EXPECT_EQ(utf8_prefix("abä", 4), "abä");
    EXPECT_EQ(utf8_prefix("a€", 3), "a");
    EXPECT_EQ(utf8_prefix("a😀b", 4), "a");
    EXPECT_EQ(utf8_prefix("a😀b", 5), "a😀");
}

}  // namespace
