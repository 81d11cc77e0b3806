// One instance per user: an exclusive flock on a lock file named after the instance text, in a
// folder that only the user can write: $XDG_RUNTIME_DIR, else the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache, made 0700 when missing). Held until the process ends.
#pragma once

#include <string>

enum class InstanceLockResult {
  kAcquired,  // this process holds the lock now
  kHeld,      // another process holds it
  kFailed,    // no usable lock file; error says why
};

struct InstanceLockOutcome {
  InstanceLockResult result = InstanceLockResult::kFailed;
  std::string error;
  std::string path;  // the lock file, when one was opened
};

InstanceLockOutcome AcquireInstanceLock(const std::string& name);

// The folder the lock file goes into, as the environment names it; empty when there is none.
std::string InstanceLockFolder();

// Whether some process holds the lock of that name now (the test takes no lock itself, so it
// never keeps the owner from starting).
bool IsInstanceLockHeld(const std::string& name);
// Sends signal to the process of our own user that holds the lock of that name (the lock is
// its own: the lock folder is the user's); false when none does.
bool SignalInstanceLockHolder(const std::string& name, int signal);

// A folder of the user's own below the lock folder (e.g. "vardel" for the GUI's lock and
// sockets): made 0700 when missing, its mode set to 0700 when it is ours. Empty, with error
// set, when there is no lock folder or the folder is not a folder of this user.
std::string PrivateRuntimeFolder(const std::string& name, std::string* error = nullptr);
