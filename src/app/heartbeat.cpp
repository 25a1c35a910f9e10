// Three atomic values shared between the connection threads and the main thread;
// nothing else passes between them while the program serves.
#include "app/heartbeat.h"

#include <atomic>

#include "base/clock.h"

namespace {
std::atomic<bool> g_request_seen{false};
std::atomic<int64_t> g_last_request_time{0};
std::atomic<bool> g_goodbye{false};
}  // namespace

void heartbeat_touch() {
    g_request_seen = true;
    g_last_request_time = clock_now_seconds();
    g_goodbye = false;
}

void heartbeat_goodbye() { g_goodbye = true; }

bool heartbeat_request_seen() { return g_request_seen; }

bool heartbeat_goodbye_pending() { return g_goodbye; }

int64_t seconds_since_request() {
    int64_t last = g_last_request_time;
    if (last == 0) return 0;
    return clock_now_seconds() - last;
}
