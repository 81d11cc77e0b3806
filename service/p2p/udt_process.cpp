#include "service/p2p/udt_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <udt/udt.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "common/file_util.h"
#include "common/socket_timeouts.h"
#include "common/wire.h"
#include "service/log/clog.h"
#include "service/p2p/p2p_client.h"
#include "service/p2p/udt_channel.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/transport/link.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kHeaderSize = 5;                           // kind, channel
constexpr size_t kLargestMessage = kHeaderSize + 0x10000;  // a frame of any length
constexpr auto kPingEvery = 500ms;
constexpr auto kProbeEvery = 250ms;
constexpr auto kLongLife = 60s;       // a child that lived this long starts the back-off afresh
constexpr auto kLongestWait = 30s;    // the back-off's ceiling
constexpr auto kEndWait = 2s;         // at stop, before the child is killed

std::vector<uint8_t> Message(UdtWire kind, uint32_t channel, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes(kHeaderSize + payload.size());
  bytes[0] = static_cast<uint8_t>(kind);
  PutU32(&bytes[1], channel);
  if (!payload.empty()) std::memcpy(&bytes[kHeaderSize], payload.data(), payload.size());
  return bytes;
}

bool SendMessage(int fd, UdtWire kind, uint32_t channel, std::span<const uint8_t> payload) {
  const auto bytes = Message(kind, channel, payload);
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::array<uint8_t, 4> Be32Bytes(uint32_t value) {
  std::array<uint8_t, 4> bytes;
  PutU32(bytes.data(), value);
  return bytes;
}

// 0 for a payload too short to hold one.
uint32_t ReadBe32(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 ? GetU32(bytes.data()) : 0;
}

std::array<uint8_t, 6> AddressBytes(const sockaddr_in& address) {
  std::array<uint8_t, 6> bytes;
  std::memcpy(bytes.data(), &address.sin_addr.s_addr, 4);
  std::memcpy(bytes.data() + 4, &address.sin_port, 2);
  return bytes;
}

std::optional<sockaddr_in> ReadAddress(std::span<const uint8_t> bytes) {
  if (bytes.size() != 6) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::memcpy(&address.sin_addr.s_addr, bytes.data(), 4);
  std::memcpy(&address.sin_port, bytes.data() + 4, 2);
  return address;
}

// ---- the UDT process ----

// Hands the channels' messages to the service and its replies to UDT, each channel's on a
// sender thread of its own, so that a phone that reads slowly holds up only its own replies.
class ChildBridge : public UdtChannelSink {
 public:
  explicit ChildBridge(int fd) : fd_(fd) {}

  void Post(UdtWire kind, uint32_t channel, std::span<const uint8_t> payload = {}) {
    SendMessage(fd_, kind, channel, payload);
  }

  void Opened(int udt_socket, const sockaddr_in& peer) override {
    auto channel = std::make_shared<Channel>();
    channel->socket = udt_socket;
    {
      std::lock_guard lock(mutex_);
      channels_[udt_socket] = channel;
    }
    channel->sender = std::thread([this, channel] { SendReplies(*channel); });
    Post(UdtWire::kOpened, static_cast<uint32_t>(udt_socket), AddressBytes(peer));
  }

  void Message(int udt_socket, std::span<const uint8_t> message) override {
    {
      std::unique_lock lock(mutex_);
      auto found = channels_.find(udt_socket);
      if (found == channels_.end()) return;
      Channel& channel = *found->second;
      // The service has not served the earlier ones yet: this channel waits, the others go on.
      changed_.wait(lock, [&] { return channel.in_flight < kUdtInboundWindow; });
      ++channel.in_flight;
    }
    Post(UdtWire::kFrame, static_cast<uint32_t>(udt_socket), message);
  }

  void Closed(int udt_socket) override {
    std::shared_ptr<Channel> channel;
    {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(udt_socket);
      if (found == channels_.end()) return;
      channel = found->second;
      channels_.erase(found);
      channel->ended = true;
    }
    changed_.notify_all();
    channel->sender.join();
    Post(UdtWire::kClosed, static_cast<uint32_t>(udt_socket));
  }

  // From the service's socket.
  void Queue(int udt_socket, std::span<const uint8_t> bytes) {
    {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(udt_socket);
      // The service keeps to the window; more than it is a fault and not held.
      if (found == channels_.end() || found->second->queued > 2 * kUdtOutboundWindow + 0x10000)
        return;
      found->second->queued += bytes.size();
      found->second->out.emplace_back(bytes.begin(), bytes.end());
    }
    changed_.notify_all();
  }
  void Taken(int udt_socket, uint32_t count) {
    {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(udt_socket);
      if (found == channels_.end()) return;
      Channel& channel = *found->second;
      channel.in_flight -= std::min<size_t>(count, channel.in_flight);
    }
    changed_.notify_all();
  }

 private:
  struct Channel {
    int socket = -1;
    std::deque<std::vector<uint8_t>> out;
    size_t queued = 0;
    size_t in_flight = 0;
    bool ended = false;
    std::thread sender;
  };

  void SendReplies(Channel& channel) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return channel.ended || !channel.out.empty(); });
      if (channel.ended) return;  // the phone is gone: what waits is dropped
      std::vector<uint8_t> bytes = std::move(channel.out.front());
      channel.out.pop_front();
      channel.queued -= bytes.size();
      lock.unlock();
      UDT::sendmsg(channel.socket, reinterpret_cast<const char*>(bytes.data()),
                   static_cast<int>(bytes.size()), -1, true);
      Post(UdtWire::kSent, static_cast<uint32_t>(channel.socket),
           Be32Bytes(static_cast<uint32_t>(bytes.size())));
      lock.lock();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::shared_ptr<Channel>> channels_;
};

std::atomic<Clock::rep> g_LoopTurn{0};
std::atomic<Clock::rep> g_UdtAnswered{0};

bool Recent(const std::atomic<Clock::rep>& at) {
  return Clock::now() - Clock::time_point(Clock::duration(at.load())) <
         g_ServiceTimes.p2p_udt_silence / 2;
}

// libudt answers while a socket can be made and closed: both take the lock that a hung
// collector holds.
[[noreturn]] void ProbeUdt() {
  for (;;) {
    const UDTSOCKET probe = UDT::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe != UDT::INVALID_SOCK) UDT::close(probe);
    g_UdtAnswered.store(Clock::now().time_since_epoch().count());
    std::this_thread::sleep_for(kProbeEvery);
  }
}

// Reads the service's socket; the process ends with it.
void ReadService(int fd, ChildBridge& bridge, P2PEndpoint& endpoint) {
  std::thread(ProbeUdt).detach();
  std::vector<uint8_t> buffer(kLargestMessage);
  bool silence_logged = false;
  for (;;) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno != EINTR)) std::_Exit(0);
    if (got < static_cast<ssize_t>(kHeaderSize)) continue;
    const auto kind = static_cast<UdtWire>(buffer[0]);
    const int channel = static_cast<int>(ReadBe32(std::span(buffer).subspan(1, 4)));
    const std::span<const uint8_t> payload(buffer.data() + kHeaderSize,
                                           static_cast<size_t>(got) - kHeaderSize);
    switch (kind) {
      case UdtWire::kServer:
        if (auto server = ReadAddress(payload)) endpoint.SetServer(server);
        bridge.Post(UdtWire::kServerSet, 0);
        break;
      case UdtWire::kSend:
        bridge.Queue(channel, payload);
        break;
      case UdtWire::kTaken:
        bridge.Taken(channel, ReadBe32(payload));
        break;
      case UdtWire::kPing: {
        const bool loop = Recent(g_LoopTurn), udt = Recent(g_UdtAnswered);
        if (loop && udt) {
          bridge.Post(UdtWire::kAlive, 0);
          silence_logged = false;
        } else if (!silence_logged) {
          // Which of the two stopped, for the one who reads why it was restarted.
          silence_logged = true;
          VLOG_WARNING(kTagCommLib, "p2p udt process: %s not answering.",
                       loop ? "libudt" : (udt ? "datagram loop" : "datagram loop and libudt"));
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

std::string ServerArgument(const sockaddr_in& server) {
  return std::to_string(ntohl(server.sin_addr.s_addr)) + ":" + std::to_string(ntohs(server.sin_port));
}

std::optional<sockaddr_in> ReadServerArgument(const char* text) {
  unsigned long address = 0, port = 0;
  if (text == nullptr || std::sscanf(text, "%lu:%lu", &address, &port) != 2 ||
      address > 0xFFFFFFFFul || port > 0xFFFFul)
    return std::nullopt;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
  server.sin_port = htons(static_cast<uint16_t>(port));
  return server;
}

int RunUdtProcess(uint32_t log_threshold, const char* server) {
  // Ends with the service even when the service could not close its end.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A flood starts and ends hundreds of threads: a few arenas, trimmed, give the memory back.
  mallopt(M_ARENA_MAX, 2);
  const int fd = kUdtProcessControlFd;
  SetSocketTimeout(fd, SO_SNDTIMEO, 2000ms);
  ChildBridge bridge(fd);
  g_Log.SetThreshold(log_threshold);
  g_Log.SetSink([&bridge](const std::string& line) {
    bridge.Post(UdtWire::kLog, 0,
                std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  });
  // The loop's turns show that it is alive; the service does not read this port.
  SetSocketTimeout(kUdtProcessUdpFd, SO_RCVTIMEO,
             std::min<std::chrono::milliseconds>(g_ServiceTimes.p2p_socket,
                                                 g_ServiceTimes.p2p_udt_silence / 4));
  g_UdtAnswered.store(Clock::now().time_since_epoch().count());
  g_LoopTurn.store(Clock::now().time_since_epoch().count());
  std::thread([] {
    // Memory that a flood's threads left behind goes back once they have ended.
    for (;;) {
      std::this_thread::sleep_for(5s);
      malloc_trim(0);
    }
  }).detach();
  P2PLoopHooks hooks;
  hooks.sink = &bridge;
  hooks.last_turn = &g_LoopTurn;
  RunP2PClient(
      kUdtProcessUdpFd,
      [&bridge, fd](P2PEndpoint& endpoint) {
        ReadService(fd, bridge, endpoint);
      },
      hooks, ReadServerArgument(server));
  std::_Exit(0);
}

// ---- the service's side ----

struct UdtProcess::Channel {
  int socket = -1;
  Link link;
  Control control;  // the child it belongs to
  std::deque<std::vector<uint8_t>> in;
  size_t out_bytes = 0;  // reply bytes the child has not yet given to UDT
  bool ended = false;
};

UdtProcess::UdtProcess(int udp_fd) : udp_fd_(udp_fd) {
  SetLinkSender(LinkKind::kUdt, [this](const Link& link, std::span<const uint8_t> bytes) {
    return SendReply(link.udt_socket, link.id, bytes);
  });
}

UdtProcess::~UdtProcess() {
  EndChild(false);
  EndChannels();
  SetLinkSender(LinkKind::kUdt, {});
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return serving_ == 0; });
}

void UdtProcess::SetServer(const sockaddr_in& server) {
  Control control;
  uint64_t asked;
  {
    std::lock_guard lock(mutex_);
    server_ = server;
    control = control_;
    asked = ++server_asked_;
  }
  if (control) Post(control, UdtWire::kServer, 0, AddressBytes(server));
  // The first heartbeat waits until the child knows the server (a child being started gets it
  // on its command line): the server's punch that the heartbeat brings must not find it
  // without.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 1s, [&] { return server_set_ >= asked; });
}

bool UdtProcess::Post(const Control& control, UdtWire kind, uint32_t channel,
                      std::span<const uint8_t> payload) {
  return control && SendMessage(control->Get(), kind, channel, payload);
}

bool UdtProcess::Spawn() {
  std::string program;
  if (GetModulePath(program) != 0) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]), theirs(pair[1]);
  // Above the numbers the child gets, so that no dup2 overwrites another's source.
  UniqueFd udp(fcntl(udp_fd_, F_DUPFD_CLOEXEC, 10));
  UniqueFd control(fcntl(theirs.Get(), F_DUPFD_CLOEXEC, 10));
  if (!udp || !control) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, udp.Get(), kUdtProcessUdpFd);
  posix_spawn_file_actions_adddup2(&actions, control.Get(), kUdtProcessControlFd);
  // Nothing else of ours: a connection the service closes must not stay open in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, kUdtProcessControlFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const std::string threshold = std::to_string(g_Log.Threshold());
  std::string server_text;
  {
    // Known from its first datagram on.
    std::lock_guard lock(mutex_);
    if (server_) server_text = ServerArgument(*server_);
    server_set_ = server_asked_;
  }
  changed_.notify_all();
  char* argv[] = {program.data(), const_cast<char*>(kUdtProcessArgument),
                  const_cast<char*>(threshold.c_str()),
                  server_text.empty() ? nullptr : server_text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    VLOG_ERROR(kTagCommLib, "p2p udt process not started: %s", std::strerror(rc));
    return false;
  }
  SetSocketTimeout(ours.Get(), SO_SNDTIMEO, 2000ms);
  std::optional<sockaddr_in> server;
  {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    control_ = std::make_shared<UniqueFd>(std::move(ours));
    // Resolved while it was being started: it did not have it on its command line.
    if (server_ && (server_text.empty() || ServerArgument(*server_) != server_text))
      server = server_;
  }
  VLOG_INFO(kTagCommLib, "p2p udt process %d started.", static_cast<int>(pid));
  if (server) Post(control_, UdtWire::kServer, 0, AddressBytes(*server));
  return true;
}

void UdtProcess::Run() {
  auto wait = g_ServiceTimes.p2p_udt_restart;
  while (!g_StopFlag) {
    const auto started = Clock::now();
    if (Spawn()) {
      EndChild(Watch());
      EndChannels();
      if (g_StopFlag) break;
    }
    if (Clock::now() - started >= kLongLife) wait = g_ServiceTimes.p2p_udt_restart;
    VLOG_WARNING(kTagCommLib, "p2p udt process restarted in %lld ms.",
                 static_cast<long long>(wait.count()));
    SleepUnlessStopped(wait);
    wait = std::min<std::chrono::milliseconds>(2 * wait, kLongestWait);
  }
}

bool UdtProcess::Watch() {
  const Control control = control_;
  std::vector<uint8_t> buffer(kLargestMessage);
  auto answered = Clock::now();
  auto pinged = Clock::time_point();
  while (!g_StopFlag) {
    const auto now = Clock::now();
    if (now - answered > g_ServiceTimes.p2p_udt_silence) {
      VLOG_WARNING(kTagCommLib, "p2p udt process %d stopped answering, killed.",
                   static_cast<int>(pid_));
      return false;
    }
    if (now - pinged >= kPingEvery) {
      // Never waits: this thread must go on reading whatever the child sends meanwhile.
      const auto ping = Message(UdtWire::kPing, 0, {});
      send(control->Get(), ping.data(), ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      pinged = now;
    }
    pollfd readable{control->Get(), POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    const ssize_t got = recv(control->Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return true;  // it is ending
    if (got < static_cast<ssize_t>(kHeaderSize)) continue;
    const auto kind = static_cast<UdtWire>(buffer[0]);
    if (kind == UdtWire::kAlive) answered = Clock::now();
    if (kind == UdtWire::kServerSet) {
      std::lock_guard lock(mutex_);
      server_set_ = server_asked_;
      changed_.notify_all();
    }
    Handle(kind, ReadBe32(std::span(buffer).subspan(1, 4)),
           std::span<const uint8_t>(buffer.data() + kHeaderSize,
                                    static_cast<size_t>(got) - kHeaderSize));
  }
  return false;
}

void UdtProcess::Handle(UdtWire kind, uint32_t id, std::span<const uint8_t> payload) {
  const int socket = static_cast<int>(id);
  switch (kind) {
    case UdtWire::kLog: {
      // Its own lines, one each; a line break inside would forge a line of ours.
      std::string line(payload.begin(), payload.end());
      while (!line.empty() && line.back() == '\n') line.pop_back();
      for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
      if (!line.empty()) g_Log.WriteLine(line + "\n");
      break;
    }
    case UdtWire::kOpened: {
      if (!ReadAddress(payload)) break;
      auto channel = std::make_shared<Channel>();
      channel->socket = socket;
      channel->control = control_;
      channel->link.id = NewLinkId();
      channel->link.kind = LinkKind::kUdt;
      channel->link.udt_socket = socket;
      channel->link.lan = true;
      {
        std::lock_guard lock(mutex_);
        if (channels_.count(socket) != 0) break;
        channels_[socket] = channel;
        ++serving_;
      }
      try {
        std::thread([this, channel] { ServeChannel(channel); }).detach();
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        channels_.erase(socket);
        --serving_;
        changed_.notify_all();
      }
      break;
    }
    case UdtWire::kFrame: {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(socket);
      // The child keeps to the window; a frame past it is not held.
      if (found == channels_.end() || found->second->in.size() >= kUdtInboundWindow) break;
      found->second->in.emplace_back(payload.begin(), payload.end());
      changed_.notify_all();
      break;
    }
    case UdtWire::kClosed: {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(socket);
      if (found == channels_.end()) break;
      found->second->ended = true;
      channels_.erase(found);
      changed_.notify_all();
      break;
    }
    case UdtWire::kSent: {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(socket);
      if (found == channels_.end()) break;
      Channel& channel = *found->second;
      channel.out_bytes -= std::min<size_t>(ReadBe32(payload), channel.out_bytes);
      changed_.notify_all();
      break;
    }
    default:
      break;
  }
}

void UdtProcess::ServeChannel(std::shared_ptr<Channel> channel) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return channel->ended || !channel->in.empty(); });
    if (channel->ended) break;
    std::vector<uint8_t> frame = std::move(channel->in.front());
    channel->in.pop_front();
    lock.unlock();
    ServeUdtMessage(channel->socket, channel->link.id, frame);
    Post(channel->control, UdtWire::kTaken, static_cast<uint32_t>(channel->socket),
         Be32Bytes(1));
    lock.lock();
  }
  lock.unlock();
  NotifyLinkClosed(channel->link);
  lock.lock();
  --serving_;
  changed_.notify_all();
}

int UdtProcess::SendReply(int udt_socket, uint64_t link_id, std::span<const uint8_t> bytes) {
  std::shared_ptr<Channel> channel;
  {
    std::unique_lock lock(mutex_);
    auto found = channels_.find(udt_socket);
    if (found == channels_.end() || found->second->link.id != link_id) return -1;
    channel = found->second;
    // A reply larger than the window goes alone.
    changed_.wait(lock, [&] {
      return channel->ended || channel->out_bytes == 0 ||
             channel->out_bytes + bytes.size() <= kUdtOutboundWindow;
    });
    if (channel->ended) return -1;
    channel->out_bytes += bytes.size();
  }
  return Post(channel->control, UdtWire::kSend, static_cast<uint32_t>(udt_socket), bytes) ? 0
                                                                                          : -1;
}

void UdtProcess::EndChannels() {
  std::lock_guard lock(mutex_);
  for (auto& [socket, channel] : channels_) channel->ended = true;
  channels_.clear();
  changed_.notify_all();
}

void UdtProcess::EndChild(bool ending) {
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    pid = pid_;
    pid_ = -1;
    control_.reset();
  }
  if (pid <= 0) return;
  // One that closed its socket is given a moment to end by itself (its status tells why); one
  // that stopped answering, or still runs at stop, is killed: it holds nothing to be saved.
  int status = 0;
  const auto deadline = Clock::now() + (ending && !g_StopFlag ? kEndWait : 0ms);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  if (done == 0) {
    kill(pid, SIGKILL);
    done = waitpid(pid, &status, 0);
  }
  if (g_StopFlag) return;
  if (done == pid && WIFSIGNALED(status))
    VLOG_WARNING(kTagCommLib, "p2p udt process %d ended by signal %d.", static_cast<int>(pid),
                 WTERMSIG(status));
  else if (done == pid)
    VLOG_WARNING(kTagCommLib, "p2p udt process %d ended with %d.", static_cast<int>(pid),
                 WEXITSTATUS(status));
}
