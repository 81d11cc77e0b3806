// One instance per user: an exclusive flock on a lock file named after the instance text, in
// $XDG_RUNTIME_DIR (or /run for root, /tmp otherwise). Held until the process ends.
#pragma once

#include <string>

// True when this process now holds the lock; false when another process holds it.
// A lock file that cannot be opened also gives false.
bool AcquireInstanceLock(const std::string& name);
