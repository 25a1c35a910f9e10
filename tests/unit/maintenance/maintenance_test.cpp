// Unit tests for the maintenance password check and the names the clean-ups take as their own.
#include "maintenance/maintenance.h"

#include <gtest/gtest.h>

// Only the first two rows pass, so the hex digest is matched in either letter case. A trailing
// blank or one changed letter in the password is refused, and so is a setting one digit short, one
// character long, holding a non-hex letter, or empty. The last row shows an empty password is
// refused even against its exact digest.
TEST(MaintenancePassword, AcceptsOnlyTheDigestsOwnPassword) {
    struct row {
        const char* password;
        const char* setting;
        bool accepted;
    };
    // sha256("abc") = ba7816bf...; written in both cases, cut short, with a stray letter, empty.
    const row rows[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"abc ", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
        {"abd", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", false},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015adx", false},
        {"abc", "ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
        {"abc", "", false},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},  // the empty text's own digest
    };
    for (const row& r : rows) {
        // Streaming the password and setting names the failing row, since the loop gives every row
        // the same assertion line.
        EXPECT_EQ(maintenance_password_ok(r.password, r.setting), r.accepted) << r.password << " / " << r.setting;
    }
}

// Image names pass with a stem before a known extension in any letter case. Database and settings
// files, a bare ".jpg" with no stem, and a name whose last extension is not an image all fail.
TEST(MaintenanceNames, OwnFilesOnly) {
    EXPECT_TRUE(maintenance_is_image_name("1_can-tago-mago.jpg"));
    EXPECT_TRUE(maintenance_is_image_name("neu_cover-2.JPEG"));
    EXPECT_TRUE(maintenance_is_image_name("x.webp"));
    EXPECT_FALSE(maintenance_is_image_name("korvanta.db"));
    EXPECT_FALSE(maintenance_is_image_name("korvanta.ini"));
    EXPECT_FALSE(maintenance_is_image_name(".jpg"));
    EXPECT_FALSE(maintenance_is_image_name("bild.jpg.part"));

    // Inventory PDFs pass with either prefix followed by a date and time stamp. They fail with a
    // suffix after ".pdf", text in place of the stamp, or any other name.
    EXPECT_TRUE(maintenance_is_inventory_name("Korvanta-Inventar_2025-02-03_0405.pdf"));
    EXPECT_TRUE(maintenance_is_inventory_name("Korvanta-Inventory_2025-02-03_0405.pdf"));
    EXPECT_FALSE(maintenance_is_inventory_name("Korvanta-Inventar_2025-02-03_0405.pdf.txt"));
    EXPECT_FALSE(maintenance_is_inventory_name("Korvanta-Inventar_Steuer.pdf"));
    EXPECT_FALSE(maintenance_is_inventory_name("Meine Liste.pdf"));
}
