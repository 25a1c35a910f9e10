// The page's heartbeat as the main thread sees it: when the last request came and whether
// the page said goodbye since. Written by connection threads, read by the wait loop.
#pragma once
#include <cstdint>

void heartbeat_touch();
void heartbeat_goodbye();
bool heartbeat_request_seen();
bool heartbeat_goodbye_pending();
// Whole seconds since the last request; 0 while none has come.
int64_t seconds_since_request();
