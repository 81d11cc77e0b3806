#include "sync/sync_helper.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "common/process_run.h"
#include "common/unique_fd.h"
#include "sync/sync_rules.h"

namespace {

constexpr const char* kTable = "vardel_sync";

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

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

bool WaitFor(const std::function<bool()>& done, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Run(const std::vector<std::string>& argv, std::string& err) {
  std::optional<ProcessResult> result = RunAndCapture(argv);
  if (result && result->exit_code == 0) return true;
  err += argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " +
         (result ? result->output : std::string("not started")) + "\n";
  return false;
}

void DropFirewall(const HelperPaths& paths) {
  std::string ignored;
  Run({paths.nft, "delete", "table", "inet", kTable}, ignored);
}

bool StopEdge(const HelperPaths& paths, std::string& err) {
  if (std::optional<pid_t> pid = RunningEdge(paths.run_dir, paths.edge)) {
    kill(*pid, SIGTERM);
    if (!WaitFor([&] { return ProcessGone(*pid); }, 3000)) {
      kill(*pid, SIGKILL);
      if (!WaitFor([&] { return ProcessGone(*pid); }, 3000)) {
        err += "edge " + std::to_string(*pid) + " does not end\n";
        return false;
      }
    }
  }
  unlink(PidFile(paths.run_dir).c_str());
  return true;
}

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
    if (key.size() > 256) return std::nullopt;
  }
  if (!key.empty() && key.back() == '\n') key.pop_back();
  if (!IsNetKey(key)) return std::nullopt;
  return key;
}

// The user who asked: pkexec names them; edge runs with their rights once its adapter is made.
std::optional<std::pair<uid_t, gid_t>> CallingUser() {
  uid_t uid = getuid();
  if (const char* text = std::getenv("PKEXEC_UID")) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0') return std::nullopt;
    uid = static_cast<uid_t>(value);
  }
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::make_pair(uid, found->pw_gid);
}

int Start(SyncRole role, const std::string& community, const std::string& supernode,
          const std::string& key, const HelperPaths& paths, std::string& err) {
  std::optional<std::pair<uid_t, gid_t>> user = CallingUser();
  if (!user) {
    err += "the calling user is unknown\n";
    return kHelperFailed;
  }
  if (mkdir(paths.run_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    err += "cannot make " + paths.run_dir + "\n";
    return kHelperFailed;
  }
  if (!StopEdge(paths, err)) return kHelperFailed;
  DropFirewall(paths);
  if (!LoadTun(paths, err)) return kHelperFailed;

  std::vector<std::string> args = {paths.edge, "-d", kSyncDevice, "-a", RoleAddress(role),
                                   "-s", kSyncNetmask, "-c", community, "-l", supernode,
                                   "-p", std::to_string(RoleEdgePort(role)), "-m",
                                   RoleMac(role), "-u", std::to_string(user->first), "-g",
                                   std::to_string(user->second)};
  // The key only in the environment; edge configures its adapter with ifconfig.
  std::string key_env = "N2N_KEY=" + key;
  std::vector<std::string> env = {key_env, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    err += "edge cannot be started\n";
    return kHelperFailed;
  }
  {
    std::string temp = PidFile(paths.run_dir) + ".new";
    std::ofstream out(temp, std::ios::trunc);
    out << pid << "\n";
    out.close();
    if (!out || rename(temp.c_str(), PidFile(paths.run_dir).c_str()) != 0) {
      kill(pid, SIGTERM);
      err += "the pid file cannot be written\n";
      return kHelperFailed;
    }
  }
  // edge stays our child until this helper ends; it is then reparented and keeps running.
  std::string adapter = paths.net_dir + "/" + kSyncDevice;
  bool up = WaitFor([&] {
    return access(adapter.c_str(), F_OK) == 0 || waitpid(pid, nullptr, WNOHANG) == pid;
  }, paths.wait_ms);
  if (!up || access(adapter.c_str(), F_OK) != 0) {
    err += "edge made no adapter\n";
    StopEdge(paths, err);
    return kHelperFailed;
  }
  // The sync port answers on the TAP adapter only.
  const std::string chain_spec = "{ type filter hook input priority 0 ; policy accept ; }";
  if (!Run({paths.nft, "add", "table", "inet", kTable}, err) ||
      !Run({paths.nft, "add", "chain", "inet", kTable, "input", chain_spec}, err) ||
      !Run({paths.nft, "add", "rule", "inet", kTable, "input", "tcp", "dport",
            std::to_string(kSyncPort), "iifname", "!=", kSyncDevice, "drop"},
           err)) {
    StopEdge(paths, err);
    DropFirewall(paths);
    return kHelperFailed;
  }
  return kHelperOk;
}

}  // namespace

std::optional<pid_t> RunningEdge(const std::string& run_dir, const std::string& edge_program) {
  std::ifstream in(PidFile(run_dir));
  long pid = 0;
  if (!(in >> pid) || pid <= 1) return std::nullopt;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  // The kernel keeps 15 characters of the name.
  if (name != edge_program.substr(edge_program.rfind('/') + 1).substr(0, 15)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

HelperPaths HelperPathsFromEnvironment() {
  const char* dir = std::getenv("VARDEL_SYNC_HELPER_TEST_DIR");
  if (dir != nullptr && *dir == '/' && std::getenv("PKEXEC_UID") == nullptr &&
      getuid() == geteuid() && getgid() == getegid())
    return UnderFolder(dir);
  return {};
}

int RunSyncHelper(const std::vector<std::string>& args, const HelperPaths& paths, int key_input,
                  std::string& err) {
  if (args.size() == 1 && args[0] == "stop") {
    bool stopped = StopEdge(paths, err);
    DropFirewall(paths);
    return stopped ? kHelperOk : kHelperFailed;
  }
  if (args.size() == 1 && args[0] == "load-tun")
    return LoadTun(paths, err) ? kHelperOk : kHelperFailed;
  if (args.size() == 4 && args[0] == "start") {
    std::optional<SyncRole> role = RoleFromName(args[1]);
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
