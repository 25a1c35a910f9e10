// Starting the browser that shows the page as the program's window: Edge or Chrome (on Linux
// also Chromium) as the platform finds it, in app mode with a profile of our own.
#include "app/app_window.h"

#include "platform/files.h"
#include "settings/settings.h"

namespace {

std::string profile_folder() { return platform_browser_profile_folder(settings().data_root); }

}  // namespace

std::optional<std::string> browser_find() { return platform_find_browser(); }

std::vector<std::string> app_window_arguments(const std::string& browser_path, int port) {
    const settings_record& s = settings();
    return {
        browser_path,
        "--app=http://127.0.0.1:" + std::to_string(port) + "/",
        "--user-data-dir=" + profile_folder(),
        "--window-size=" + std::to_string(s.fensterbreite) + "," + std::to_string(s.fensterhoehe),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-mode",
        "--disable-features=Translate,TranslateUI",
    };
}

process_id app_window_open(const std::string& browser_path, int port) {
    (void)folder_create_path(profile_folder());  // the browser copes with a missing one itself
    return platform_spawn(app_window_arguments(browser_path, port));
}
