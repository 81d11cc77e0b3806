// VardelSyncHelper: the one program of the sync that runs as root (through pkexec, with an
// argument vector). It starts and stops n2n's edge for this PC, limits the sync port to the
// TAP adapter (nftables) and loads the tun module. Every argument is checked before anything
// runs; processes are found by our own pid file, never by name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct HelperPaths {
  std::string run_dir = "/run/vardel-sync";  // edge.pid; root's own folder
  std::string edge = "/usr/sbin/edge";
  std::string nft = "/usr/sbin/nft";
  std::string modprobe = "/usr/sbin/modprobe";
  std::string tun = "/dev/net/tun";
  std::string net_dir = "/sys/class/net";  // where the TAP adapter shows up
  int wait_ms = 5000;  // for the adapter after edge starts, and again for edge to drop root
  // Whom edge runs as: the caller pkexec names, or the user who runs the helper. A test's tree
  // may name another (VARDEL_SYNC_HELPER_TEST_UID) when the helper runs as root.
  std::optional<uid_t> test_caller;
};

// The paths to use: the fixed ones, or under VARDEL_SYNC_HELPER_TEST_DIR when the helper was
// started directly by a user who already has its rights (not through pkexec): a test's tree,
// with VARDEL_SYNC_HELPER_TEST_UID as the caller if set.
HelperPaths HelperPathsFromEnvironment();

// Our edge while it runs: the process that run_dir's "edge.pid" names, still the one started
// there, running edge_program as uid (the user it was started for); a reused pid, another
// account's process or another program is not ours (see RunningProgram).
std::optional<pid_t> RunningEdge(const std::string& run_dir, const std::string& edge_program,
                                 uid_t uid);

// Runs a command line (args without the program name). key_input is read for "start" only.
// Returns the exit code; messages go to err (never the key).
//   start primary|secondary COMMUNITY HOST:PORT   (the key on standard input)
//   stop
//   load-tun
int RunSyncHelper(const std::vector<std::string>& args, const HelperPaths& paths, int key_input,
                  std::string& err);

// Exit codes.
inline constexpr int kHelperOk = 0;
inline constexpr int kHelperBadArguments = 2;
inline constexpr int kHelperFailed = 1;
