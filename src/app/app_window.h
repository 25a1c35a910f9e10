// The app window: a browser in application mode on the local address, with a profile of
// the program's own. The wait loop watches its process to know when the window closed.
#pragma once
#include <optional>
#include <string>

#include "platform/system.h"

std::optional<std::string> browser_find();
process_id app_window_open(const std::string& browser_path, int port);
