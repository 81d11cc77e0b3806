// The shortened timers that tests hand a program through its environment:
// "name=number,name=number,..." (for example "heartbeat_ms=50,recv_ms=200").
#pragma once

#include <functional>
#include <string_view>

// Calls set(name, value) for every item with a name and a whole non-negative number; other
// items are passed over.
void ForEachTimeSetting(std::string_view settings,
                        const std::function<void(std::string_view, long long)>& set);
