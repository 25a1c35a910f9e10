// Unit tests for the German/English choice of message wordings.
// Only a leading lower-case 'e' selects English; German is the default.
#include "base/lang.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

class LangPick : public testing::Test {
protected:
    // The choice is program-wide; later tests expect the German default.
    void TearDown() override { lang_set_ui_language(""); }
};

TEST_F(LangPick, EnglishOnlyForLowerCaseE) {
    struct Case {
        std::string_view setting;
        bool english;
    };
    const Case cases[] = {
        {"", false}, {"de", false}, {"DE", false}, {"en", true},
        {"EN", false}, {"e", true}, {"english", true}, {" en", false}, {"fr", false},
    };
    const char* german = "Gespeichert";
    const char* english = "Saved";
    for (const Case& c : cases) {
        lang_set_ui_language(c.setting);
        EXPECT_EQ(lang_pick(german, english), c.english ? english : german) << "'" << c.setting << "'";
    }
}

TEST_F(LangPick, GermanUntilEnglishIsChosenAndAgainAfterwards) {
    EXPECT_STREQ(lang_pick("Ja", "Yes"), "Ja");
    lang_set_ui_language("en");
    EXPECT_STREQ(lang_pick("Ja", "Yes"), "Yes");
    lang_set_ui_language("de");
    EXPECT_STREQ(lang_pick("Ja", "Yes"), "Ja");
}

}  // namespace
