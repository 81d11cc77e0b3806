// VardelSync: the synchronisation program of a sync pair, over Debian's unison. On the primary
// ("-socket 8679", started in the sync folder) it serves that folder on the virtual address
// only, each connection with its own "unison -server" confined to the folder (bubblewrap); on
// the secondary it runs unison with the arguments it was given, its connection to the primary
// going through VardelSync itself (unison's remote-shell hook). Every connection is a secure
// channel keyed by the pair's key (VARDEL_SYNC_KEY, sync_channel.h): unison sees a byte of it
// only after both ends proved the key, and all its bytes go through the channel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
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
  // A peer that says nothing is dropped after this; until then others are still served.
  std::chrono::milliseconds handshake_timeout{10000};
  size_t max_handshakes = 8;  // more at once: the oldest is dropped
  // Guesses at the key: after this many failed handshakes within the window the server takes
  // no connection for the pause.
  size_t guess_failures = 5;
  std::chrono::seconds guess_window{60};
  std::chrono::seconds guess_pause{60};
  // For the archive of a VardelSync of ours that was just ended (its unison ends after it).
  std::chrono::milliseconds archive_wait{5000};
};

// Exit codes of VardelSync besides unison's own (0 to 3).
inline constexpr int kSyncExitFailed = 1;
inline constexpr int kSyncExitBadUse = 20;        // no key, bad arguments
inline constexpr int kSyncExitCannotListen = 21;  // the port is taken
inline constexpr int kSyncExitArchiveBusy = 22;   // another VardelSync works on the archive

// The pid file the sync page keeps of the VardelSync it started, in the program's folder.
inline constexpr const char* kSyncPidFile = "VardelSync.pid";

// The settings beside the program: the archive in "sync-archive" of the program's folder; the
// listen address and port from VARDEL_SYNC_LISTEN ("127.x.y.z:port", loopback only: tests).
SyncLaunchSettings SyncLaunchSettingsFor(const std::string& program_folder);

// "a.b.c.d:port" (an IPv4 address, a port of 1 to 65535).
std::optional<std::pair<std::string, int>> ParseAddressPort(const std::string& text);

// The one VardelSync of ours that works on archive, while this lives: the lock (a file in the
// archive folder) is waited for up to wait, as one that is ending still holds it; invalid when
// another keeps it or the folder cannot be made. Children inherit it, so it lasts as long as
// the unison started under it.
UniqueFd HoldArchive(const std::string& archive, std::chrono::milliseconds wait);

// Removes the temporary files that an interrupted transfer left (".unison.*.unison.tmp"),
// following no symbolic link; the number removed.
int RemoveUnisonTempFiles(const std::string& folder);

// Removes the lock files ("lk*") that a unison killed in the middle of a round left in its
// archive folder; unison refuses every later round while one is there. Call it only under
// HoldArchive and when no unison of ours uses that archive. The number removed.
int RemoveUnisonLocks(const std::string& archive);

// The folder given to the first "-root" that is a local path, if any.
std::string LocalRoot(const std::vector<std::string>& args);

// The primary's server: serves folder until SIGTERM or SIGINT, each connection only after the
// channel's handshake proved key on both ends (then a child of its own carries it to its own
// unison server); the servers of open connections end with it. Returns the exit code;
// messages go to standard error. Call it with one thread.
int ServeFolder(const std::string& folder, const SyncLaunchSettings& settings,
                const std::string& key);

// What the secondary's unison is given: a "socket://HOST:PORT/PATH" root becomes
// "ssh://HOST/PATH" and unison's remote shell is relay (VardelSync again, see RunSyncRelay),
// which goes to HOST:PORT (target). nullopt when a socket root is malformed or two name
// different servers; target empty without any.
struct SyncClientPlan {
  std::vector<std::string> args;
  std::string target;
};
std::optional<SyncClientPlan> PlanSyncClient(const std::vector<std::string>& args,
                                             const std::string& relay);

// The secondary: unison with args (PlanSyncClient) as a child that ends with this program, its
// archive under HoldArchive whatever UNISON says. Returns unison's exit code, or one of ours.
int RunSyncClient(const std::vector<std::string>& args, const SyncLaunchSettings& settings,
                  const std::string& key);

// The remote shell that the secondary's unison starts (VARDEL_SYNC_RELAY names the server):
// connects, makes the channel (both ends prove the key), then carries unison's standard input
// into the channel and the server's bytes to standard output. 0 when the server closed the
// channel.
int RunSyncRelay(const std::string& target, const SyncLaunchSettings& settings,
                 const std::string& key);

// The server's archive: ".SyncConfig" in the folder it serves, the one name the secondary leaves
// out of the synchronisation; a client can reach nothing outside that folder.
std::string ServerArchive(const std::string& folder);

// The argument vector of one connection's server.
std::vector<std::string> ServerCommand(const std::string& folder,
                                       const SyncLaunchSettings& settings);
