#include "sync/sync_launch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>

#include "common/unique_fd.h"

extern char** environ;

SyncLaunchSettings SyncLaunchSettingsFor(const std::string& program_folder) {
  SyncLaunchSettings settings;
  settings.archive = program_folder + "/sync-archive";
  if (const char* listen = std::getenv("VARDEL_SYNC_LISTEN")) {
    std::string text = listen;
    size_t colon = text.rfind(':');
    in_addr address{};
    if (colon != std::string::npos && text.starts_with("127.") &&
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) == 1) {
      settings.listen_address = text.substr(0, colon);
      settings.port = std::atoi(text.c_str() + colon + 1);
    }
  }
  return settings;
}

namespace {

int removed_count = 0;

int RemoveIfTemp(const char* path, const struct stat* info, int type, FTW* where) {
  const char* name = path + where->base;
  size_t length = std::strlen(name);
  constexpr std::string_view kHead = ".unison.", kTail = ".unison.tmp";
  if (type == FTW_F && S_ISREG(info->st_mode) && length > kHead.size() + kTail.size() &&
      std::string_view(name).starts_with(kHead) && std::string_view(name).ends_with(kTail) &&
      unlink(path) == 0)
    ++removed_count;
  return 0;
}

}  // namespace

int RemoveUnisonTempFiles(const std::string& folder) {
  removed_count = 0;
  nftw(folder.c_str(), RemoveIfTemp, 16, FTW_PHYS);
  return removed_count;
}

int RemoveUnisonLocks(const std::string& archive) {
  int removed = 0;
  DIR* folder = opendir(archive.c_str());
  if (folder == nullptr) return 0;
  while (dirent* entry = readdir(folder)) {
    struct stat info{};
    if (std::string_view(entry->d_name).starts_with("lk") &&
        fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && unlinkat(dirfd(folder), entry->d_name, 0) == 0)
      ++removed;
  }
  closedir(folder);
  return removed;
}

std::string LocalRoot(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-root" && args[i + 1].starts_with("/")) return args[i + 1];
  return {};
}

std::string ServerArchive(const std::string& folder) { return folder + "/.SyncConfig"; }

std::vector<std::string> ServerCommand(const std::string& folder,
                                       const SyncLaunchSettings& settings) {
  // Nothing but the program files (read-only) and the sync folder, its archive inside it: a
  // client that names another root ("//etc", "//tmp/x") finds nothing there and can make
  // nothing there.
  std::vector<std::string> argv = {settings.bwrap, "--unshare-all", "--die-with-parent",
                                   "--new-session", "--ro-bind", "/usr", "/usr",
                                   "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin",
                                   "/sbin", "--symlink", "usr/lib", "/lib"};
  struct stat info {};
  if (lstat("/usr/lib64", &info) == 0) {
    for (const char* a : {"--symlink", "usr/lib64", "/lib64"}) argv.push_back(a);
  }
  for (const char* a : {"--proc", "/proc", "--dev", "/dev"}) argv.push_back(a);
  if (!settings.unison.starts_with("/usr/")) {
    for (const std::string& a : {std::string("--ro-bind"), settings.unison, settings.unison})
      argv.push_back(a);
  }
  const std::string archive = ServerArchive(folder);
  for (const std::string& a :
       {std::string("--bind"), folder, folder, std::string("--remount-ro"), std::string("/"),
        std::string("--remount-ro"), std::string("/dev"), std::string("--chdir"), folder,
        std::string("--setenv"), std::string("HOME"), folder, std::string("--setenv"),
        std::string("UNISON"), archive, std::string("--"), settings.unison,
        std::string("-server")})
    argv.push_back(a);
  return argv;
}

namespace {

void KeepAlive(int fd, const SyncLaunchSettings& settings) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &settings.keepalive_idle_s, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &settings.keepalive_interval_s, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &settings.keepalive_count, sizeof(int));
}

pid_t SpawnServer(int connection, const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, connection, 0);
  posix_spawn_file_actions_adddup2(&actions, connection, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

int ServeFolder(const std::string& folder, const SyncLaunchSettings& settings) {
  const std::string archive = ServerArchive(folder);
  if (mkdir(archive.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "VardelSync: cannot make %s\n", archive.c_str());
    return 1;
  }
  if (access(settings.bwrap.c_str(), X_OK) != 0) {
    // Never serve unconfined: a client could name any path of this PC.
    std::fprintf(stderr, "VardelSync: %s is missing; not serving\n", settings.bwrap.c_str());
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGCHLD);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Not blocking: the loop below reads every queued signal and must not wait for one more.
  UniqueFd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));

  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(settings.port));
  inet_pton(AF_INET, settings.listen_address.c_str(), &address.sin_addr);
  if (!listener || !signal_fd ||
      bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.Get(), 8) != 0) {
    std::fprintf(stderr, "VardelSync: cannot listen on %s:%d: %s\n",
                 settings.listen_address.c_str(), settings.port, std::strerror(errno));
    return 1;
  }
  const std::vector<std::string> command = ServerCommand(folder, settings);
  std::set<pid_t> servers;
  auto reap = [&servers] {
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) servers.erase(pid);
  };
  bool stopping = false;
  while (!stopping) {
    pollfd fds[2] = {{listener.Get(), POLLIN, 0}, {signal_fd.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (!stopping && read(signal_fd.Get(), &info, sizeof info) == sizeof info)
        stopping = info.ssi_signo != SIGCHLD;
      reap();
    }
    if (!stopping && (fds[0].revents & POLLIN)) {
      UniqueFd connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      // The secondary keeps one connection for all its rounds, so a new one means it started
      // again: the server of a client that was killed ends as its link closes, and the lock it
      // left would make unison refuse every later round. Locks go only when no server runs.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (reap(); !servers.empty() && std::chrono::steady_clock::now() < deadline; reap())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (servers.empty()) RemoveUnisonLocks(archive);
      KeepAlive(connection.Get(), settings);
      pid_t pid = SpawnServer(connection.Get(), command);
      if (pid > 0) servers.insert(pid);
    }
  }
  for (pid_t pid : servers) kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!servers.empty() && std::chrono::steady_clock::now() < deadline) {
    reap();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : servers) kill(pid, SIGKILL);
  return 0;
}
