// The state the device session shares with the rest of the service: the current device
// server and the time of the last device heartbeat of a phone.
#pragma once

#include <ctime>
#include <string>

#include "service/db/db_accessors.h"  // ServerEntry

// The device server the session uses; readers get a copy. The host is kept to 31 characters,
// as the one-shot request uses no more.
ServerEntry GetCurrentServer();
void SetCurrentServer(const ServerEntry& server);

// The local time ("%Y-%m-%d %H:%M:%S") of the last device heartbeat of a phone; empty until
// the first. Guarded by g_MutexLastHBTime.
std::string GetLastHBTime();
void SetLastHBTime(const std::string& time_text);

// True when a phone's device heartbeat came at most the mobile window (60 s) ago.
bool CheckMobileLinked();
// The test itself over two time texts: last at most window_seconds from now, either way.
bool MobileHeardWithin(const std::string& last, const std::string& now, long window_seconds);
