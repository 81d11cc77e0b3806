// The heartbeat task: logs on again every period for as long as the service runs and moves
// to another server when the current one fails and no phone keeps the PC where it is.
#pragma once

#include <functional>

#include "service/db/db_accessors.h"  // ServerEntry

// Runs on a pool thread; returns when the stop flag is set.
void HeartBeat();

// Told when the heartbeat has moved to another server (the relay link reconnects then).
using ServerChangeListener = std::function<void(const ServerEntry& server)>;
void SetServerChangeListener(ServerChangeListener listener);
