// Unit tests for slug, which names cover and backup files after titles.
// Covers the folding of German letters, separator runs, both length limits and the fallback.
#include "base/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Slug, TitlesBecomeLowerCaseNamesWithSingleDashes) {
    struct Case {
        std::string_view text;
        std::string name;
    };
    const std::string fifty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";
    const Case cases[] = {
        {"Die Ärzte", "die-arzte"},
        {"AC/DC", "ac-dc"},
        {"Straße", "strase"},
        {"Rock - ", "rock"},
        {fifty, "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
        {"???", "platte"},
        {"", "platte"},
        {"  --Pink   Floyd!!", "pink-floyd"},
        {"ÄÖÜäöüß", "aouaous"},
        {"Café Olé", "caf-ol"},            // é is one separator
        {"Motörhead", "motorhead"},
        {"Sigur Rós", "sigur-r-s"},
        {"Björk 1993", "bjork-1993"},
        {"Ænima", "nima"},                 // Æ is another 0xC3 letter, one separator
        {"Jean\xe2\x80\x93Michel", "jean-michel"},  // en dash: three separator bytes, one dash
        {"日本", "platte"},
        {"\xc3", "platte"},                // cut-off sequence
        {"\xc3" "A", "a"},                 // 0xC3 without a continuation byte is one separator
        {"Ǆ", "platte"},                  // two-byte sequence outside 0xC3
        {"1984", "1984"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slug(c.text, 64, 40), c.name) << c.text;
    }
}

TEST(Slug, LimitIsTheSmallerOfBufferAndMaximum) {
    struct Case {
        std::string_view text;
        size_t out_size;
        size_t max_len;
        std::string name;
    };
    const Case cases[] = {
        {"Abbey Road", 64, 5, "abbey"},
        {"Abbey Road", 6, 40, "abbey"},
        {"Abbey Road", 7, 40, "abbey"},   // the dash reached the limit and is then removed
        {"Abbey Road", 8, 40, "abbey-r"},
        {"Abbey Road", 64, 0, "platte"},
        {"Abbey Road", 1, 40, ""},  // no room: the fallback, cut to nothing
        {"Abbey Road", 0, 40, ""},
        {"???", 4, 40, "pla"},
        {"", 7, 40, "platte"},
        {"", 3, 40, "pl"},
        {"Ärzte", 3, 40, "ar"},
        {"-- ab", 3, 40, "ab"},  // skipped separators do not use up the limit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slug(c.text, c.out_size, c.max_len), c.name)
            << c.text << " out_size=" << c.out_size << " max_len=" << c.max_len;
    }
}

}  // namespace
