// Finding and starting the browser that shows the page as the program's window.
// No browser is looked for yet; start-up then opens the page in the default browser.
#include "app/app_window.h"

std::optional<std::string> browser_find() { return std::nullopt; }

process_id app_window_open(const std::string&, int) { return no_process; }
