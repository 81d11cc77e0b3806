// VardelSync: the synchronisation program of a sync pair, over Debian's unison. On the primary
// ("-socket 8679", started in the sync folder) it serves that folder on the virtual address
// only, each connection with its own "unison -server" confined to the folder (bubblewrap); on
// the secondary it runs unison with the arguments it was given.
#pragma once

#include <string>
#include <vector>

#include "sync/sync_rules.h"

struct SyncLaunchSettings {
  std::string unison = "/usr/bin/unison";
  std::string bwrap = "/usr/bin/bwrap";
  std::string archive;  // the client's archive folder (UNISON)
  // Where the server listens: the primary's virtual address; tests use loopback.
  std::string listen_address = kSyncPrimaryAddress;
  int port = kSyncPort;
  // A peer that vanished (a crashed secondary) is noticed within idle + interval * count.
  int keepalive_idle_s = 20;
  int keepalive_interval_s = 10;
  int keepalive_count = 3;
};

// The settings beside the program: the archive in "sync-archive" of the program's folder; the
// listen address and port from VARDEL_SYNC_LISTEN ("127.x.y.z:port", loopback only: tests).
SyncLaunchSettings SyncLaunchSettingsFor(const std::string& program_folder);

// Removes the temporary files that an interrupted transfer left (".unison.*.unison.tmp"),
// following no symbolic link; the number removed.
int RemoveUnisonTempFiles(const std::string& folder);

// Removes the lock files ("lk*") that a unison killed in the middle of a round left in its
// archive folder; unison refuses every later round while one is there. Call it only when no
// unison uses that archive. The number removed.
int RemoveUnisonLocks(const std::string& archive);

// The folder given to the first "-root" that is a local path, if any.
std::string LocalRoot(const std::vector<std::string>& args);

// The primary's server: serves folder until SIGTERM or SIGINT; the servers of open connections
// end with it. Returns the exit code; messages go to standard error. Call it with one thread.
int ServeFolder(const std::string& folder, const SyncLaunchSettings& settings);

// The server's archive: ".SyncConfig" in the folder it serves, the one name the secondary leaves
// out of the synchronisation; a client can reach nothing outside that folder.
std::string ServerArchive(const std::string& folder);

// The argument vector of one connection's server.
std::vector<std::string> ServerCommand(const std::string& folder,
                                       const SyncLaunchSettings& settings);
