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
#include <sys/file.h>
#include <sys/prctl.h>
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
#include <algorithm>
#include <charconv>
#include <climits>
#include <deque>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include "common/file_util.h"
#include "common/process_run.h"
#include "common/socket_timeouts.h"
#include "common/unique_fd.h"
#include "sync/pid_file.h"
#include "sync/sync_channel.h"

extern char** environ;

std::optional<std::pair<std::string, int>> ParseAddressPort(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  in_addr address{};
  const std::string host = text.substr(0, colon), port_text = text.substr(colon + 1);
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 || error != std::errc() ||
      end != port_text.data() + port_text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return std::make_pair(host, port);
}

SyncLaunchSettings SyncLaunchSettingsFor(const std::string& program_folder) {
  SyncLaunchSettings settings;
  settings.archive = program_folder + "/sync-archive";
  if (const char* listen = std::getenv("VARDEL_SYNC_LISTEN")) {
    auto address = ParseAddressPort(listen);
    if (address && address->first.starts_with("127.")) {
      settings.listen_address = address->first;
      settings.port = address->second;
    }
  }
  return settings;
}

UniqueFd HoldArchive(const std::string& archive, std::chrono::milliseconds wait) {
  if (mkdir(archive.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Not close-on-exec: unison, started under it, keeps it to its end.
  UniqueFd lock(open((archive + "/VardelSync.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
  if (!lock) return {};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lock;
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

std::string PeerName(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

// One connection between accept and the end of its handshake.
struct Handshake {
  std::unique_ptr<SyncChannel> channel;
  std::chrono::steady_clock::time_point deadline;
};

// The child that serves one connection whose client proved the key: unison's server (command)
// on two pipes, its bytes moved through the channel. Never returns.
[[noreturn]] void ServeConnection(SyncChannel& channel, const std::vector<std::string>& command,
                                  TiedSpawn spawn, pid_t parent) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // It ends with the server; nothing of the server's (listener, other connections) stays open.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(kSyncExitFailed);
  const unsigned keep = static_cast<unsigned>(channel.Fd());
  if (keep > 3) close_range(3, keep - 1, 0);
  close_range(keep + 1, ~0U, 0);
  int to_unison[2], from_unison[2];
  if (pipe2(to_unison, O_CLOEXEC) != 0 || pipe2(from_unison, O_CLOEXEC) != 0)
    _exit(kSyncExitFailed);
  spawn.in = to_unison[0];
  spawn.out = from_unison[1];
  const pid_t unison = SpawnTied(command, spawn);
  close(to_unison[0]);
  close(from_unison[1]);
  if (unison < 0) _exit(kSyncExitFailed);
  // The peer's end closes unison's input (as does a failure), and unison's server ends in turn.
  const bool clean = channel.Pump(from_unison[0], to_unison[1]);
  close(from_unison[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (waitpid(unison, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(unison, SIGKILL);
      waitpid(unison, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  _exit(clean ? 0 : kSyncExitFailed);
}

}  // namespace

int ServeFolder(const std::string& folder, const SyncLaunchSettings& settings,
                const std::string& key) {
  const std::string archive = ServerArchive(folder);
  if (mkdir(archive.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "VardelSync: cannot make %s\n", archive.c_str());
    return kSyncExitFailed;
  }
  // Another server of ours on this folder would have its locks cleared under it.
  UniqueFd archive_lock = HoldArchive(archive, settings.archive_wait);
  if (!archive_lock) {
    std::fprintf(stderr, "VardelSync: another VardelSync serves %s\n", folder.c_str());
    return kSyncExitArchiveBusy;
  }
  if (access(settings.bwrap.c_str(), X_OK) != 0) {
    // Never serve unconfined: a client could name any path of this PC.
    std::fprintf(stderr, "VardelSync: %s is missing; not serving\n", settings.bwrap.c_str());
    return kSyncExitFailed;
  }
  // The verifier (with a fresh salt) is all the server keeps of the key.
  std::unique_ptr<SyncServerKey> server_key = SyncServerKey::Make(key);
  if (!server_key) {
    std::fprintf(stderr, "VardelSync: the key cannot be prepared\n");
    return kSyncExitFailed;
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
    const int error = errno;
    if (error == EADDRINUSE) {
      std::fprintf(stderr, "VardelSync: port %d on %s is taken by another program\n",
                   settings.port, settings.listen_address.c_str());
      return kSyncExitCannotListen;
    }
    std::fprintf(stderr, "VardelSync: cannot listen on %s:%d: %s\n",
                 settings.listen_address.c_str(), settings.port, std::strerror(error));
    return kSyncExitCannotListen;
  }
  const std::vector<std::string> command = ServerCommand(folder, settings);
  TiedSpawn spawn;
  spawn.err = STDERR_FILENO;
  spawn.env = EnvironmentWithout({"VARDEL_SYNC_KEY"});
  const pid_t self = getpid();
  std::set<pid_t> servers;
  auto reap = [&servers] {
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) servers.erase(pid);
  };
  // Both ends proved the key: a child of its own moves the connection's bytes to and from its
  // own unison server.
  auto serve = [&](SyncChannel& channel) {
    // The secondary keeps one connection for all its rounds, so a new one means it started
    // again: the server of a client that was killed ends as its link closes, and the lock it
    // left would make unison refuse every later round. Locks go only when no server runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (reap(); !servers.empty() && std::chrono::steady_clock::now() < deadline; reap())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (servers.empty()) RemoveUnisonLocks(archive);
    KeepAlive(channel.Fd(), settings);
    const pid_t pid = fork();
    if (pid == 0) ServeConnection(channel, command, spawn, self);
    if (pid > 0) servers.insert(pid);
  };
  GuessLimit guesses(settings.guess_failures, settings.guess_window, settings.guess_pause);
  std::deque<Handshake> handshakes;
  bool stopping = false;
  while (!stopping) {
    auto now = std::chrono::steady_clock::now();
    std::erase_if(handshakes, [&](const Handshake& h) {
      if (h.deadline > now) return false;
      std::fprintf(stderr, "VardelSync: %s said nothing in time\n",
                   PeerName(h.channel->Fd()).c_str());
      return true;
    });
    int wait_ms = -1;
    if (!handshakes.empty()) {
      auto first = std::min_element(handshakes.begin(), handshakes.end(),
                                    [](const Handshake& a, const Handshake& b) {
                                      return a.deadline < b.deadline;
                                    })->deadline;
      wait_ms = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(first - now).count());
    }
    std::vector<pollfd> fds = {{listener.Get(), POLLIN, 0}, {signal_fd.Get(), POLLIN, 0}};
    for (const Handshake& h : handshakes) fds.push_back({h.channel->Fd(), h.channel->Waits(), 0});
    if (poll(fds.data(), fds.size(), wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (!stopping && read(signal_fd.Get(), &info, sizeof info) == sizeof info)
        stopping = info.ssi_signo != SIGCHLD;
      reap();
    }
    if (stopping) break;
    // Each handshake that can go on: still going, done (served) or failed (closed).
    for (size_t i = handshakes.size(); i-- > 0;) {
      if (fds[2 + i].revents == 0) continue;
      Handshake& h = handshakes[i];
      const ChannelState state = h.channel->Handshake();
      if (state == ChannelState::kWaiting) continue;
      if (state == ChannelState::kReady) {
        serve(*h.channel);
      } else {
        std::fprintf(stderr, "VardelSync: %s did not prove the key (%s)\n",
                     PeerName(h.channel->Fd()).c_str(), h.channel->Error().c_str());
        if (guesses.Failed(std::chrono::steady_clock::now()))
          std::fprintf(stderr,
                       "VardelSync: %zu handshakes failed within %lld s; no connection is "
                       "taken for %lld s\n",
                       settings.guess_failures,
                       static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(
                           settings.guess_window).count()),
                       static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(
                           settings.guess_pause).count()));
      }
      handshakes.erase(handshakes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (fds[0].revents & POLLIN) {
      UniqueFd connection(
          accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // While guesses are paused a connection is closed at once.
      if (!connection || !guesses.Open(std::chrono::steady_clock::now())) continue;
      std::unique_ptr<SyncChannel> channel = SyncChannel::Server(std::move(connection), *server_key);
      if (!channel) continue;
      // Strangers that keep connections open cannot keep the pair's client out for long.
      if (handshakes.size() >= settings.max_handshakes) handshakes.pop_front();
      handshakes.push_back({std::move(channel),
                            std::chrono::steady_clock::now() + settings.handshake_timeout});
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

std::optional<SyncClientPlan> PlanSyncClient(const std::vector<std::string>& args,
                                             const std::string& relay) {
  constexpr std::string_view kSocket = "socket://";
  SyncClientPlan plan;
  for (const std::string& arg : args) {
    if (!arg.starts_with(kSocket)) {
      plan.args.push_back(arg);
      continue;
    }
    const size_t slash = arg.find('/', kSocket.size());
    const std::string target = arg.substr(kSocket.size(), slash - kSocket.size());
    if (slash == std::string::npos || !ParseAddressPort(target) ||
        (!plan.target.empty() && plan.target != target))
      return std::nullopt;
    plan.target = target;
    plan.args.push_back("ssh://" + target.substr(0, target.rfind(':')) + arg.substr(slash));
  }
  if (!plan.target.empty()) {
    for (const std::string& a : {std::string("-sshcmd"), relay}) plan.args.push_back(a);
  }
  return plan;
}

int RunSyncClient(const std::vector<std::string>& args, const SyncLaunchSettings& settings,
                  const std::string& key) {
  // unison takes its remote shell as a command line that it splits at blanks: our own program
  // under a name without any. Not "/proc/PID/exe": this process is not dumpable, so that link
  // is closed to unison; a descriptor of the program that unison inherits is its own to run.
  UniqueFd self(open("/proc/self/exe", O_RDONLY));
  const std::string relay = "/dev/fd/" + std::to_string(self.Get());
  std::optional<SyncClientPlan> plan = PlanSyncClient(args, relay);
  if (!self) {
    std::fprintf(stderr, "VardelSync: its own program cannot be opened\n");
    return kSyncExitFailed;
  }
  if (!plan) {
    std::fprintf(stderr, "VardelSync: a socket:// root is not one server's \"address:port/\"\n");
    return kSyncExitBadUse;
  }
  // Whatever UNISON says (a user's own archive, never to be shared or have its locks cleared),
  // the archive is ours; and it is one client's.
  UniqueFd archive_lock = HoldArchive(settings.archive, settings.archive_wait);
  if (!archive_lock) {
    std::fprintf(stderr, "VardelSync: another VardelSync works on %s\n",
                 settings.archive.c_str());
    return kSyncExitArchiveBusy;
  }
  // A lock left there is a killed unison's: no client of ours runs on the archive.
  RemoveUnisonLocks(settings.archive);
  if (std::string root = LocalRoot(args); !root.empty()) RemoveUnisonTempFiles(root);

  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals, number);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  UniqueFd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC));
  std::vector<std::string> argv = {settings.unison};
  argv.insert(argv.end(), plan->args.begin(), plan->args.end());
  TiedSpawn spawn;
  spawn.in = STDIN_FILENO;
  spawn.out = STDOUT_FILENO;
  spawn.err = STDERR_FILENO;
  spawn.env = EnvironmentWithout({"UNISON", "VARDEL_SYNC_KEY", "VARDEL_SYNC_RELAY"},
                                 {"UNISON=" + settings.archive});
  if (!plan->target.empty()) {
    spawn.env.push_back("VARDEL_SYNC_RELAY=" + plan->target);
    spawn.env.push_back("VARDEL_SYNC_KEY=" + key);
  }
  const pid_t unison = SpawnTied(argv, spawn);
  if (unison < 0 || !signal_fd) {
    std::fprintf(stderr, "VardelSync: %s cannot be started\n", settings.unison.c_str());
    if (unison > 0) kill(unison, SIGKILL);
    return 127;
  }
  // A stop request goes on to unison, which ends its round; its end is ours.
  for (;;) {
    signalfd_siginfo info{};
    ssize_t n = read(signal_fd.Get(), &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != sizeof info) break;
    if (info.ssi_signo != SIGCHLD) kill(unison, static_cast<int>(info.ssi_signo));
    int status = 0;
    if (waitpid(unison, &status, WNOHANG) == unison)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  kill(unison, SIGKILL);
  waitpid(unison, nullptr, 0);
  return kSyncExitFailed;
}

int RunSyncRelay(const std::string& target, const SyncLaunchSettings& settings,
                 const std::string& key) {
  // unison leaves its descriptors open to us, the client's archive lock among them: the lock
  // is unison's and the VardelSync's above it, never the relay's.
  close_range(3, ~0U, 0);
  // The relay ends with the unison that started it; one whose unison already went does not
  // start at all.
  signal(SIGTERM, SIG_DFL);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &term, nullptr);
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent ||
      RunsProgram(parent, settings.unison) != true) {
    std::fprintf(stderr, "VardelSync: the relay's unison is gone\n");
    return kSyncExitFailed;
  }
  signal(SIGPIPE, SIG_IGN);
  std::optional<std::pair<std::string, int>> server = ParseAddressPort(target);
  std::unique_ptr<SyncClientKey> client_key = SyncClientKey::Make(key);
  if (!server || !client_key) {
    std::fprintf(stderr, "VardelSync: no server to go to\n");
    return kSyncExitBadUse;
  }
  const auto deadline = std::chrono::steady_clock::now() + settings.handshake_timeout;
  UniqueFd link(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server->second));
  inet_pton(AF_INET, server->first.c_str(), &address.sin_addr);
  // The send time-out bounds the connect; the handshake has its own deadline.
  SetSocketTimeouts(link.Get(), settings.handshake_timeout, settings.handshake_timeout);
  if (!link || connect(link.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "VardelSync: cannot reach %s: %s\n", target.c_str(),
                 std::strerror(errno));
    return kSyncExitFailed;
  }
  KeepAlive(link.Get(), settings);
  std::unique_ptr<SyncChannel> channel = SyncChannel::Client(std::move(link), *client_key);
  std::string err = "the channel cannot be made";
  if (!channel || !CompleteHandshake(*channel, deadline, err)) {
    std::fprintf(stderr, "VardelSync: %s refused: %s\n", target.c_str(), err.c_str());
    return kSyncExitFailed;
  }
  // unison's end of the pipes closing is this side's end: the server's unison then ends too.
  return channel->Pump(STDIN_FILENO, STDOUT_FILENO) ? 0 : kSyncExitFailed;
}
