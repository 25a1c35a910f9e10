// The language choice behind lang_pick.
// An atomic flag lets connection threads read it without the lock that guards the settings.
#include "base/lang.h"

#include <atomic>

namespace {

std::atomic<bool> lang_english{false};

}  // namespace

const char* lang_pick(const char* german, const char* english) {
    return lang_english.load(std::memory_order_relaxed) ? english : german;
}

void lang_set_ui_language(std::string_view setting) {
    // The setting holds "de" or "en"; anything not starting with a lower-case 'e' falls
    // back to German, so a damaged settings file never leaves the page without messages it knows.
    lang_english.store(!setting.empty() && setting.front() == 'e', std::memory_order_relaxed);
}
