/*
 * Builds a small home network out of two network namespaces and runs miniupnpd as its router.
 * Start writes the daemon's files and forks a child, and the two then take turns over a pair of
 * pipes: the child reports its new namespace, the parent links the two with a veth pair, and the
 * child sets up its side and becomes the daemon. Start returns a router only once the daemon has
 * answered a search. The LAN side is set up in the caller's own namespace, which gains lan0 and a
 * default route, so the caller needs the rights to change it.
 */
#include "tests/support/upnp_router.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/process_run.h"
#include "common/unique_fd.h"

namespace {

constexpr const char* kDaemon = "/usr/sbin/miniupnpd";

// Success means exit code 0. Otherwise error, which may be null, gets the whole command line
// followed by the program's output.
bool Run(const std::vector<std::string>& argv, std::string* error) {
  std::optional<ProcessResult> result = RunAndCapture(argv);
  if (result && result->exit_code == 0) return true;
  if (error) {
    *error = argv[0];
    for (size_t i = 1; i < argv.size(); ++i) *error += " " + argv[i];
    *error += ": " + (result ? result->output : std::string("cannot start"));
  }
  return false;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Flushing first matters, since a full disk may show only when the buffered text is written.
  return static_cast<bool>(out.flush());
}

// The daemon only fills chains that exist already.
constexpr const char* kRules = R"(table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop; jump miniupnpd;
  }
  chain miniupnpd { }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd;
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd;
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
)";

// miniupnpd applies the first permission line that matches, so the caller's lines come ahead of
// the general ones and override them. The closing pair lets LAN clients map external ports from
// 1024 up and refuses the rest.
std::string Config(const std::string& dir, const std::vector<std::string>& permissions) {
  std::string text =
      "ext_ifname=wan0\n"
      "listening_ip=rtr0\n"
      "port=0\n"
      "enable_natpmp=no\n"
      "secure_mode=no\n"
      "system_uptime=no\n"
            "lease_file=" + dir + "/leases\n"
      "uuid=3b5cc0e1-7c1b-4c7a-9d7a-1e7d2b7f0a11\n";
  for (const std::string& line : permissions) text += line + "\n";
  text += "allow 1024-65535 192.168.1.0/24 1-65535\n"
          "deny 0-65535 0.0.0.0/0 0-65535\n";
  return text;
}

std::string LeaseText(const std::vector<UpnpRouter::Lease>& leases) {
  std::string text;
  for (const auto& l : leases)
    text += l.protocol + ":" + std::to_string(l.external_port) + ":" + l.internal_client + ":" +
            std::to_string(l.internal_port) + ":0:" + l.description + "\n";
  return text;
}

// The router's side: its own network namespace, the WAN veth, the LAN address, the chains,
// then the daemon in the foreground.
[[noreturn]] void RunRouter(int ready_fd, int go_fd, const std::string& dir) {
  char byte = 0;
  // The daemon goes with the test's process, whatever ends it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Leaves through _exit here and below, because a forked copy must not run the test process's
  // exit handlers or flush its buffers.
  if (unshare(CLONE_NEWNET) != 0) _exit(2);
  // The first byte says the namespace exists; the read then blocks until the parent has put rtr0
  // into it, which the commands below need. This process also holds a copy of the go pipe's write
  // end, so the read sees no end of file when Start gives up; the SIGTERM from the router's
  // destructor ends it.
  if (write(ready_fd, &byte, 1) != 1 || read(go_fd, &byte, 1) != 1) _exit(2);
  std::string error;
  // Both ends of the WAN pair stay in this namespace; wanx is brought up because a veth end has
  // carrier only while its peer is up.
  const std::vector<std::vector<std::string>> setup = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wanx"},
      {"ip", "link", "set", "wanx", "up"},
      {"ip", "addr", "add", "11.12.13.14/24", "dev", "wan0"},
      {"ip", "link", "set", "wan0", "up"},
      {"ip", "addr", "add", "192.168.1.1/24", "dev", "rtr0"},
      {"ip", "link", "set", "rtr0", "up"},
      {"nft", "-f", dir + "/rules.nft"},
  };
  int log = open((dir + "/miniupnpd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  for (const auto& command : setup) {
    if (!Run(command, &error)) {
      if (log >= 0 && write(log, error.data(), error.size()) < 0) _exit(2);
      _exit(2);
    }
  }
  dup2(log, 1);
  dup2(log, 2);
  // Closes the pipe ends and the spare log descriptor, so the daemon inherits only the standard
  // three.
  close_range(3, ~0U, 0);
  // The daemon replaces this process and, with -d, stays in the foreground, so the pid from fork
  // remains the one to signal and wait for.
  execl(kDaemon, kDaemon, "-d", "-f", (dir + "/miniupnpd.conf").c_str(), "-P",
        (dir + "/miniupnpd.pid").c_str(), static_cast<char*>(nullptr));
  // Reached only when execl fails; WaitUntilServing then notices the exit.
  _exit(127);
}

// Searches for the gateway on the LAN until the daemon answers: it is then serving.
bool WaitUntilServing(pid_t router, std::string* error) {
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sock && std::chrono::steady_clock::now() < deadline) {
    // Sent again on each pass, since the daemon may not be listening yet and a UDP datagram can be
    // lost.
    sendto(sock.Get(), search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&group),
           sizeof group);
    pollfd p{sock.Get(), POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      char buffer[2048];
      ssize_t n = recv(sock.Get(), buffer, sizeof buffer, 0);
      if (n > 0 && std::string(buffer, n).rfind("HTTP/1.1 200", 0) == 0) return true;
    }
    int status = 0;
    // Checking the child on each pass reports a daemon that quit at once, without waiting out the
    // 30 seconds.
    if (waitpid(router, &status, WNOHANG) == router) {
      *error = "the router ended before it served (see miniupnpd.log)";
      return false;
    }
  }
  *error = "the router did not answer a search";
  return false;
}

}  // namespace

std::optional<UpnpRouter> UpnpRouter::Start(const std::string& dir,
                                            const std::vector<std::string>& permissions,
                                            const std::vector<Lease>& leases,
                                            std::string* error) {
  if (access(kDaemon, X_OK) != 0 || ResolveSystemProgram("nft").empty()) {
    *error = "cannot run here: miniupnpd or nft missing (miniupnpd-nftables, nftables)";
    return std::nullopt;
  }
  if (!WriteText(dir + "/miniupnpd.conf", Config(dir, permissions)) ||
      !WriteText(dir + "/rules.nft", kRules) ||
      (!leases.empty() && !WriteText(dir + "/leases", LeaseText(leases)))) {
    *error = "cannot write the router's files in " + dir;
    return std::nullopt;
  }
  int ready[2], go[2];
  // O_CLOEXEC keeps the pipe ends out of the ip commands the parent runs.
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
    *error = "pipe";
    return std::nullopt;
  }
  pid_t pid = fork();
  if (pid == 0) RunRouter(ready[1], go[0], dir);
  // Without this close the read below would hang when the child exits early, because the parent's
  // own copy would hold the write end open.
  close(ready[1]);
  close(go[0]);
  UniqueFd ready_in(ready[0]), go_out(go[1]);
  if (pid < 0) {
    *error = "fork";
    return std::nullopt;
  }
  // From here the object owns the child, so the early returns below also end and reap it.
  UpnpRouter router(pid, dir);
  char byte = 0;
  if (read(ready_in.Get(), &byte, 1) != 1) {
    *error = "cannot run here: no router namespace can be made";
    return std::nullopt;
  }
  // Naming the pid creates rtr0 directly in the child's namespace, which is why the ready byte
  // must come first. The address and the link must precede the route, as the gateway is reachable
  // only through lan0's subnet.
  const std::vector<std::vector<std::string>> lan = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "rtr0", "netns",
       std::to_string(pid)},
      {"ip", "addr", "add", "192.168.1.23/24", "dev", "lan0"},
      {"ip", "link", "set", "lan0", "up"},
      {"ip", "route", "add", "default", "via", "192.168.1.1"},
  };
  for (const auto& command : lan) {
    if (!Run(command, error)) {
      *error = "cannot run here: " + *error;
      return std::nullopt;
    }
  }
  if (write(go_out.Get(), &byte, 1) != 1) {
    *error = "the router ended early";
    return std::nullopt;
  }
  if (!WaitUntilServing(pid, error)) return std::nullopt;
  return router;
}

UpnpRouter::UpnpRouter(UpnpRouter&& other) noexcept
    : pid_(other.pid_), dir_(std::move(other.dir_)) {
  // The moved-from object must not end the daemon when it is destroyed, as happens to the local
  // router when Start returns.
  other.pid_ = -1;
}

UpnpRouter::~UpnpRouter() {
  // The guard matters beyond skipping work: kill with -1 would signal every process the caller may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, so no zombie is left. Its namespace goes with its last process and takes rtr0
  // along, which removes lan0 too.
  waitpid(pid_, &status, 0);
}

std::vector<UpnpRouter::Lease> UpnpRouter::Leases() const {
  std::vector<Lease> leases;
  std::ifstream in(dir_ + "/leases");
  std::string line;
  // PROTO:EXTPORT:IP:INTPORT:EXPIRY:DESCRIPTION
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; f.size() < 5 && std::getline(fields, part, ':');) f.push_back(part);
    std::string description;
    std::getline(fields, description);
    // Skips short lines; the expiry in f[4] is read but not kept.
    if (f.size() < 5) continue;
    leases.push_back({f[0], std::stoi(f[1]), f[2], std::stoi(f[3]), description});
  }
  return leases;
}

std::string LeaseLines(const std::vector<UpnpRouter::Lease>& leases) {
  std::string text;
  for (const auto& l : leases)
    text += l.protocol + " " + std::to_string(l.external_port) + " " + l.internal_client + ":" +
            std::to_string(l.internal_port) + " " + l.description + "\n";
  return text;
}
