// The app window: a browser in application mode on the local address, with a profile of
// the program's own. The wait loop watches its process to know when the window closed.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"

// The first installed browser of the platform's candidates (Edge first), or none.
std::optional<std::string> browser_find();
// The browser's command line: the local address in app mode, our profile, the window size.
std::vector<std::string> app_window_arguments(const std::string& browser_path, int port);
// Starts the window; its process is what the wait loop watches. no_process on failure.
process_id app_window_open(const std::string& browser_path, int port);
