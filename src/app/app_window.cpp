// Finding and starting the browser that shows the page as the program's window: the first of
// a fixed list of Chromium-family browsers on PATH, in app mode with a profile of our own.
#include "app/app_window.h"

#include "platform/files.h"
#include "settings/settings.h"

namespace {

// Edge before Chrome before Chromium, as on the desktop the program comes from.
constexpr const char* browser_candidates[] = {
    "microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
};

// Apart from the user's own browser profile, so the window keeps its size and settings.
std::string profile_folder() {
    std::string base = platform_env("XDG_DATA_HOME");
    if (base.empty() || base[0] != '/') {
        std::string home = platform_env("HOME");
        base = home.empty() || home[0] != '/' ? settings().data_root : home + "/.local/share";
    }
    return base + "/Korvanta/Fenster";
}

}  // namespace

std::optional<std::string> browser_find() {
    for (const char* name : browser_candidates) {
        if (std::optional<std::string> path = platform_find_program(name)) return path;
    }
    return std::nullopt;
}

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
