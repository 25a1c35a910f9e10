// Choice between the German and English wording of every message sent to the page.
// German until the user picks English; safe to read from any thread.
#pragma once
#include <string_view>

// One of the two given wordings, as the current language setting decides.
[[nodiscard]] const char* lang_pick(const char* german, const char* english);

// Takes the value of the language setting: English when it starts with a lower-case 'e'.
void lang_set_ui_language(std::string_view setting);
