// Local-time formatting for reports, record stamps and file names.
// The platform's reentrant local time keeps the formatting safe on the server's connection threads.
#include "base/clock.h"

#include <ctime>

#include "platform/system.h"

namespace {

std::string clock_format_now(const char* format) {
    const time_t now = std::time(nullptr);
    tm local{};
    if (!platform_local_time(now, local)) return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

}  // namespace

std::string time_display() { return clock_format_now("%d.%m.%Y %H:%M"); }

std::string time_stamp() { return clock_format_now("%Y-%m-%d %H:%M"); }

std::string time_file_stamp() { return clock_format_now("%Y-%m-%d_%H%M"); }

int64_t clock_now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }
