/*
 * Checks the arguments, the key and the configured supernode, then starts the helper through
 * pkexec and returns its exit code. The checks come before the spawn, so input they refuse ends
 * with code 2 or 3 and no process started. The key reaches the child as one line on its standard
 * input.
 */
#include "sync/net_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "common/file_util.h"
#include "common/profile_file.h"
#include "common/unique_fd.h"
#include "sync/sync_rules.h"

extern char** environ;

int RunSyncNet(const std::vector<std::string>& args, const std::string& key,
               const NetLaunchSettings& settings, std::string& err) {
  if (args.size() != 4 || args[0] != "-c" || args[2] != "-a" || args[1].empty() ||
      args[1].size() > 254) {
    err = "usage: VardelSyncNet -c ACCOUNT -a 172.10.10.1|172.10.10.2\n";
    return 2;
  }
  std::optional<SyncRole> role = RoleFromAddress(args[3]);
  if (!role) {
    err = "the address is neither 172.10.10.1 nor 172.10.10.2\n";
    return 2;
  }
  if (!IsNetKey(key)) {
    err = "no key in N2N_KEY\n";
    return 2;
  }
  std::string supernode =
      ReadProfileString(settings.config_file, "vd_config", "SyncNetHost").value_or("");
  if (!IsSupernode(supernode)) {
    err = supernode.empty() ? "no supernode: the setting SyncNetHost is empty\n"
                            : "the setting SyncNetHost is no host:port\n";
    return 3;
  }
  std::vector<std::string> command = {settings.pkexec, settings.helper, "start", RoleName(*role),
                                      CommunityOf(args[1]), supernode};
  // These pointers lead into the strings of command, so command must not change until posix_spawn
  // has returned.
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  // Both ends close on exec; an inherited write end would keep the child from seeing the end of
  // its input.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 4;
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.Get(), 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  read_end.Reset();
  if (rc != 0) {
    err = command[0] + " cannot be started\n";
    return 4;
  }
  std::string line = key + "\n";
  // If the child exits before reading, the write then fails instead of ending this process by
  // SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  WriteAll(write_end.Get(), line.data(), line.size());
  // Closed before the wait: a child that reads to the end of its input would otherwise never exit.
  write_end.Reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 15 gives 143.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
