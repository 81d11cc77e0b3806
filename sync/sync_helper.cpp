/*
 * Carries out the commands that need root: starting edge for the calling user, stopping it, and
 * loading the tun module. RunSyncHelper checks the arguments and the key before Start, StopEdge or
 * LoadTun touches the system. Start relies on its order: it ends an earlier edge, gets tun ready,
 * spawns the new one, records its pid, waits for the adapter and then for the dropped rights, and
 * adds the firewall rule last. The pid file in run_dir is what one run leaves for the next, so a
 * later stop can find the process. Messages are appended to err along the way.
 */
#include "sync/sync_helper.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "common/process_run.h"
#include "common/unique_fd.h"
#include "sync/pid_file.h"
#include "sync/sync_rules.h"

namespace {

constexpr const char* kTable = "vardel_sync";

// wait_ms and test_caller keep their defaults; only the paths move under dir.
HelperPaths UnderFolder(const std::string& dir) {
  HelperPaths paths;
  paths.run_dir = dir + "/run";
  paths.edge = dir + "/edge";
  paths.nft = dir + "/nft";
  paths.modprobe = dir + "/modprobe";
  paths.tun = dir + "/tun";
  paths.net_dir = dir + "/net";
  return paths;
}

std::string PidFile(const std::string& run_dir) { return run_dir + "/edge.pid"; }

// Signal 0 only tests whether the pid exists. EPERM would mean that it does, so ESRCH alone counts
// as gone. This suits an edge left by an earlier helper, which is not our child and cannot be
// waited for.
bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The condition is tested before the clock, so done runs at least once even with ms at 0, and once
// more after the last sleep. With 3000 ms that is about 150 polls at most.
bool WaitFor(const std::function<bool()>& done, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// argv must hold at least the program. The message names only the program and its first argument,
// followed by the captured output, or by "not started" when there is no result at all.
bool Run(const std::vector<std::string>& argv, std::string& err) {
  std::optional<ProcessResult> result = RunAndCapture(argv);
  if (result && result->exit_code == 0) return true;
  err += argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " +
         (result ? result->output : std::string("not started")) + "\n";
  return false;
}

// Deleting the table takes its chain and rule with it. The error is dropped because having no
// table, as before a first start, is a normal case.
void DropFirewall(const HelperPaths& paths) {
  std::string ignored;
  Run({paths.nft, "delete", "table", "inet", kTable}, ignored);
}

// Ends our edge, which runs as uid once it has made its adapter.
bool StopEdge(const HelperPaths& paths, uid_t uid, std::string& err) {
  // With no running edge of ours this falls through to the unlink, which clears a stale pid file
  // and counts as success.
  if (std::optional<pid_t> pid = RunningEdge(paths.run_dir, paths.edge, uid)) {
    kill(*pid, SIGTERM);
    if (!WaitFor([&] { return ProcessGone(*pid); }, 3000)) {
      kill(*pid, SIGKILL);
      if (!WaitFor([&] { return ProcessGone(*pid); }, 3000)) {
        err += "edge " + std::to_string(*pid) + " does not end\n";
        // The pid file stays in this case, so a later stop can still find the process.
        return false;
      }
    }
  }
  unlink(PidFile(paths.run_dir).c_str());
  return true;
}

// A successful modprobe is not enough: the device node must be there afterwards too.
bool LoadTun(const HelperPaths& paths, std::string& err) {
  if (access(paths.tun.c_str(), F_OK) == 0) return true;
  return Run({paths.modprobe, "tun"}, err) && access(paths.tun.c_str(), F_OK) == 0;
}

// The key: standard input up to its end, one trailing line break allowed.
std::optional<std::string> ReadKey(int fd) {
  std::string key;
  char buffer[256];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    key.append(buffer, size_t(n));
    // Keeps endless input from filling memory. The limit is tested after each append, so key never
    // holds more than 512 bytes (256 kept plus one full buffer).
    if (key.size() > 256) return std::nullopt;
  }
  if (!key.empty() && key.back() == '\n') key.pop_back();
  if (!IsNetKey(key)) return std::nullopt;
  return key;
}

// edge while it is this helper's child: its end is seen here, and reaped (a child that ended
// but was not reaped still answers kill(pid, 0) as if it ran).
class EdgeChild {
 public:
  explicit EdgeChild(pid_t pid) : pid_(pid) {}
  pid_t Pid() const { return pid_; }

  // The status is stored once and waitpid is not asked again: after reaping, the pid no longer
  // belongs to our child and the call would fail.
  bool Ended() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  // Reads only the stored status, so Ended() has to be called first for a current answer.
  std::string HowItEnded() const {
    if (!status_) return "still running";
    if (WIFEXITED(*status_)) return "exit code " + std::to_string(WEXITSTATUS(*status_));
    return "signal " + std::to_string(WTERMSIG(*status_));
  }
  // Until it is reaped, the child's pid cannot be reused, so both signals reach edge and nothing
  // else. The last wait blocks, since SIGKILL cannot be caught or ignored.
  void End() {
    if (Ended()) return;
    kill(pid_, SIGTERM);
    if (WaitFor([this] { return Ended(); }, 3000)) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// edge runs as root until its adapter is made and then as the caller; it drops the user before
// the group, and a process that is no longer root cannot change its group. So it starts in the
// caller's group already (real, effective and saved), without root's supplementary groups.
std::optional<pid_t> SpawnEdge(std::vector<std::string> args, std::vector<std::string> env,
                               gid_t gid, std::string& err) {
  // Both arrays point into args and env, which are this function's own copies. They are built
  // before the fork because the child must not allocate memory.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int report[2];
  // Close-on-exec makes the pipe tell the outcome: a successful execve closes the child's write
  // end and the parent reads 0 bytes, while a failure sends errno through it first.
  if (pipe2(report, O_CLOEXEC) != 0) {
    err += "edge cannot be started: no pipe\n";
    return std::nullopt;
  }
  UniqueFd read_end(report[0]), write_end(report[1]);
  const pid_t pid = fork();
  if (pid < 0) {
    err += std::string("edge cannot be started: ") + std::strerror(errno) + "\n";
    return std::nullopt;
  }
  if (pid == 0) {
    // Only calls that are safe after fork until exec; why it failed goes back on the pipe.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The chain stops at the first failure, whose errno is then reported. setsid takes edge out of
    // the helper's session, and the group calls come before execve because they need root.
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        setsid() < 0 || setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        execve(argv[0], argv.data(), envp.data()) != 0) {
      const int error = errno;
      [[maybe_unused]] ssize_t n = write(write_end.Get(), &error, sizeof error);
    }
    _exit(127);
  }
  // The parent's own copy must be closed, or the read below would never see the end of the pipe.
  write_end.Reset();
  int error = 0;
  ssize_t n = 0;
  while ((n = read(read_end.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == 0) return pid;  // the pipe closed at exec
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  err += std::string("edge cannot be started: ") + (n > 0 ? std::strerror(error) : "no word") +
         "\n";
  return std::nullopt;
}

// Whether pid runs as uid and gid alone (all four ids of each, no supplementary groups); what it
// runs as goes to seen.
bool RunsAs(pid_t pid, uid_t uid, gid_t gid, std::string& seen) {
  // If the process is gone the file cannot be read, the id strings stay empty, and the count of 0
  // below gives false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string uids, gids, groups;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) uids = line.substr(4);
    if (line.starts_with("Gid:")) gids = line.substr(4);
    if (line.starts_with("Groups:")) groups = line.substr(7);
  }
  // True for exactly four equal ids: "1000 1000 1000 1000" passes for 1000, while "1000 1000 0
  // 1000" fails at the third, a saved id still at root.
  auto all = [](const std::string& ids, unsigned id) {
    std::istringstream in(ids);
    int count = 0;
    for (unsigned long value = 0; in >> value; ++count)
      if (value != id) return false;
    return count == 4;
  };
  std::istringstream extra(groups);
  std::string group;
  const bool no_groups = !(extra >> group);
  seen = "uids" + uids + ", gids" + gids + ", groups" + groups;
  return all(uids, uid) && all(gids, gid) && no_groups;
}

// The user who asked: pkexec names them; edge runs with their rights once its adapter is made.
std::optional<std::pair<uid_t, gid_t>> CallingUser(const HelperPaths& paths) {
  uid_t uid = getuid();
  if (paths.test_caller) {
    uid = *paths.test_caller;
  } else if (const char* text = std::getenv("PKEXEC_UID")) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // Malformed text such as "" or "1000x" is refused instead of falling back to getuid(), which
    // under pkexec is root.
    if (end == text || *end != '\0') return std::nullopt;
    uid = static_cast<uid_t>(value);
  }
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  // The group comes from the user's passwd entry, as the helper's own group under pkexec is
  // root's. A uid without an entry is refused.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::make_pair(uid, found->pw_gid);
}

int Start(SyncRole role, const std::string& community, const std::string& supernode,
          const std::string& key, const HelperPaths& paths, std::string& err) {
  std::optional<std::pair<uid_t, gid_t>> user = CallingUser(paths);
  if (!user) {
    err += "the calling user is unknown\n";
    return kHelperFailed;
  }
  if (mkdir(paths.run_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    err += "cannot make " + paths.run_dir + "\n";
    return kHelperFailed;
  }
  // The old edge has to be gone first: it holds the adapter name and port that the new one asks
  // for, and the pid file has room for one process.
  if (!StopEdge(paths, user->first, err)) return kHelperFailed;
  DropFirewall(paths);
  if (!LoadTun(paths, err)) return kHelperFailed;

  // The key is left out here because a command line can be read by other users through /proc.
  std::vector<std::string> args = {paths.edge, "-d", kSyncDevice, "-a", RoleAddress(role),
                                   "-s", kSyncNetmask, "-c", community, "-l", supernode,
                                   "-p", std::to_string(RoleEdgePort(role)), "-m",
                                   RoleMac(role), "-u", std::to_string(user->first), "-g",
                                   std::to_string(user->second)};
  // The key only in the environment; edge configures its adapter with ifconfig.
  std::optional<pid_t> spawned = SpawnEdge(
      args, {"N2N_KEY=" + key, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, user->second, err);
  if (!spawned) return kHelperFailed;
  // edge stays our child until this helper ends; it is then reparented and keeps running.
  EdgeChild edge(*spawned);
  // Failures from here on go through this, so that neither the process nor its pid file outlives a
  // failed start.
  auto fail = [&](const std::string& why) {
    err += why;
    edge.End();
    unlink(PidFile(paths.run_dir).c_str());
    return kHelperFailed;
  };
  if (!WritePidFile(PidFile(paths.run_dir), edge.Pid()))
    return fail("the pid file cannot be written\n");
  const std::string adapter = paths.net_dir + "/" + kSyncDevice;
  // An ended edge also ends the wait, so up can be true without an adapter. That is why Ended() is
  // tested before up.
  const bool up = WaitFor([&] { return access(adapter.c_str(), F_OK) == 0 || edge.Ended(); },
                          paths.wait_ms);
  if (edge.Ended())
    return fail("edge ended (" + edge.HowItEnded() + ") before its adapter " + kSyncDevice +
                " was made\n");
  if (!up)
    return fail("edge made no adapter " + std::string(kSyncDevice) + " within " +
                std::to_string(paths.wait_ms) + " ms\n");
  // Only then does edge leave root; it must run as the caller alone.
  std::string ids;
  // ids keeps what the last poll saw, for the message below.
  const bool dropped = WaitFor(
      [&] { return edge.Ended() || RunsAs(edge.Pid(), user->first, user->second, ids); },
      paths.wait_ms);
  if (edge.Ended()) return fail("edge ended (" + edge.HowItEnded() + ") after its adapter\n");
  if (!dropped)
    return fail("edge runs with " + ids + " instead of uid " + std::to_string(user->first) +
                " and gid " + std::to_string(user->second) + " alone\n");
  // The sync port answers on the TAP adapter only.
  const std::string chain_spec = "{ type filter hook input priority 0 ; policy accept ; }";
  // The rule drops TCP to the sync port from every interface but the adapter, loopback included;
  // other traffic meets the accept policy. The inet family covers IPv4 and IPv6. A failure partway
  // removes the whole table again.
  if (!Run({paths.nft, "add", "table", "inet", kTable}, err) ||
      !Run({paths.nft, "add", "chain", "inet", kTable, "input", chain_spec}, err) ||
      !Run({paths.nft, "add", "rule", "inet", kTable, "input", "tcp", "dport",
            std::to_string(kSyncPort), "iifname", "!=", kSyncDevice, "drop"},
           err)) {
    DropFirewall(paths);
    return fail("");
  }
  return kHelperOk;
}

}  // namespace

std::optional<pid_t> RunningEdge(const std::string& run_dir, const std::string& edge_program,
                                 uid_t uid) {
  return RunningProgram(PidFile(run_dir), edge_program, uid);
}

HelperPaths HelperPathsFromEnvironment() {
  const char* dir = std::getenv("VARDEL_SYNC_HELPER_TEST_DIR");
  // Being started through pkexec, or with effective ids that differ from the real ones, gives the
  // fixed paths, so the environment cannot choose which programs root runs. A relative folder is
  // ignored as well.
  if (dir == nullptr || *dir != '/' || std::getenv("PKEXEC_UID") != nullptr ||
      getuid() != geteuid() || getgid() != getegid())
    return {};
  HelperPaths paths = UnderFolder(dir);
  if (const char* uid = std::getenv("VARDEL_SYNC_HELPER_TEST_UID")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(uid, &end, 10);
    // Text that is not a whole number leaves test_caller unset, and CallingUser then goes on to
    // its other sources.
    if (end != uid && *end == '\0') paths.test_caller = static_cast<uid_t>(value);
  }
  return paths;
}

int RunSyncHelper(const std::vector<std::string>& args, const HelperPaths& paths, int key_input,
                  std::string& err) {
  if (args.size() == 1 && args[0] == "stop") {
    std::optional<std::pair<uid_t, gid_t>> user = CallingUser(paths);
    if (!user) {
      err += "the calling user is unknown\n";
      return kHelperFailed;
    }
    // The firewall table goes even if edge did not end, but the exit code tells only about edge.
    bool stopped = StopEdge(paths, user->first, err);
    DropFirewall(paths);
    return stopped ? kHelperOk : kHelperFailed;
  }
  if (args.size() == 1 && args[0] == "load-tun")
    return LoadTun(paths, err) ? kHelperOk : kHelperFailed;
  if (args.size() == 4 && args[0] == "start") {
    std::optional<SyncRole> role = RoleFromName(args[1]);
    // Checked before the key is read, so wrong usage is reported without waiting on standard
    // input.
    if (!role || !IsCommunity(args[2]) || !IsSupernode(args[3])) {
      err += "usage: start primary|secondary COMMUNITY HOST:PORT\n";
      return kHelperBadArguments;
    }
    std::optional<std::string> key = ReadKey(key_input);
    if (!key) {
      err += "no valid key on standard input\n";
      return kHelperBadArguments;
    }
    return Start(*role, args[2], args[3], *key, paths, err);
  }
  err += "usage: start primary|secondary COMMUNITY HOST:PORT | stop | load-tun\n";
  return kHelperBadArguments;
}
