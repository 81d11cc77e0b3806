#include "service/p2p/p2p_client.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/socket_timeouts.h"
#include "common/unique_fd.h"
#include "service/db/db_accessors.h"
#include "service/log/clog.h"
#include "service/p2p/udt_channel.h"
#include "service/p2p/udt_process.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"

namespace {

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

std::optional<sockaddr_in> Resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  sockaddr_in address;
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

void P2PEndpoint::SetServer(std::optional<sockaddr_in> server) {
  std::lock_guard lock(mutex_);
  server_ = server;
}

std::optional<sockaddr_in> P2PEndpoint::Server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

void P2PEndpoint::HandleDatagram(std::span<const uint8_t> received, const sockaddr_in& source) {
  const std::optional<uint16_t> type = P2PDatagramType(received);
  if (!type) return;
  const size_t length = received.size();
  const bool punch = *type == P2P_HOLE_PUNCH && length >= kP2PPunchMinSize;
  const bool ack = *type == P2P_HOLE_ACK && length >= kP2PAckMinSize;
  // Only what a phone sends makes it half open; any datagram of one held adds to its allowance
  // (its UDT handshakes come here until its channel has a socket of its own).
  const bool from_phone =
      (punch && ReadHolePunch(received).origin == 0) || (ack && ReadAckOrigin(received) == 0);
  const bool held = Heard(source, length, from_phone);
  switch (*type) {
    case P2P_HOLE_PUNCH:
      if (!punch)
        VLOG_DEBUG(kTagCommLib, "hole punch msg lens error: %d", static_cast<int>(length));
      else
        P2PHolePunch(ReadHolePunch(received), source);
      break;
    case P2P_HOLE_ACK:
      if (!ack)
        VLOG_DEBUG(kTagCommLib, "ack msg lens error: %d", static_cast<int>(length));
      else
        P2PHoleACK(ReadAckOrigin(received), source);
      break;
    default:
      break;
  }
  if (held) TryStartPeer(source);
}

void P2PEndpoint::P2PHolePunch(const HolePunchRecord& record, const sockaddr_in& source) {
  VLOG_DEBUG(kTagCommLib, "recv hole punch msg.");
  if (record.origin != 0) {
    // Only the server we heartbeat may make us punch elsewhere; anyone else could aim our
    // datagrams at an address of their choosing. Its port is not looked at: the server may
    // answer from another one, and a source port is as easy to forge as the address.
    const std::optional<sockaddr_in> server = Server();
    if (!server || server->sin_addr.s_addr != source.sin_addr.s_addr) {
      if (!server_drop_logged_.exchange(true))
        VLOG_WARNING(kTagCommLib, "hole punch msg from %s:%d not from the p2p server, dropped.",
                     AddressText(source).c_str(), ntohs(source.sin_port));
      return;
    }
    VLOG_DEBUG(kTagCommLib, "recv p2p hole punch msg from p2p server.");
    const auto punch = BuildServerPunchAnswer(record);
    sockaddr_in phone{};
    phone.sin_family = AF_INET;
    phone.sin_addr.s_addr = record.address_a;
    phone.sin_port = htons(record.port_a);
    for (int i = 0; i < 3; ++i) {
      send_(punch, phone);
      send_(punch, source);
    }
    return;
  }
  VLOG_DEBUG(kTagCommLib, "recv p2p hole punch msg from client.");
  // The rendezvous follows (HandleDatagram) once the phone has paid for it.
  const auto punch = BuildPeerPunchAnswer(record, ntohs(source.sin_port));
  for (int i = 0; i < 3 && Spend(source, punch.size()); ++i) send_(punch, source);
}

void P2PEndpoint::P2PHoleACK(uint16_t origin, const sockaddr_in& source) {
  VLOG_DEBUG(kTagCommLib, "recv ack msg ip %s(%u), port %d", AddressText(source).c_str(),
             static_cast<unsigned>(source.sin_addr.s_addr), ntohs(source.sin_port));
  // A phone's acknowledgement was counted in HandleDatagram and leads to its rendezvous there,
  // as its punch does; the server's needs nothing.
  (void)origin;
}

P2PEndpoint::HalfOpen* P2PEndpoint::FindHalfOpen(const sockaddr_in& source) {
  auto held = std::find_if(half_open_.begin(), half_open_.end(),
                           [&](const HalfOpen& h) { return SameEndpoint(h.address, source); });
  return held == half_open_.end() ? nullptr : &*held;
}

bool P2PEndpoint::Heard(const sockaddr_in& source, size_t bytes, bool admit) {
  std::lock_guard lock(mutex_);
  HalfOpen* held = FindHalfOpen(source);
  if (held == nullptr) {
    if (!admit) return false;
    const size_t same_address = static_cast<size_t>(
        std::count_if(half_open_.begin(), half_open_.end(), [&](const HalfOpen& h) {
          return h.address.sin_addr.s_addr == source.sin_addr.s_addr;
        }));
    // Room for every channel and a few punches each. When it is full the oldest phone that has
    // not begun its rendezvous makes way: forged punches from many addresses then cannot keep
    // a real phone out.
    const size_t limit = std::max<size_t>(1, g_ServiceTimes.p2p_peer_limit) *
                         std::max<size_t>(1, g_ServiceTimes.p2p_half_open_per_address);
    if (same_address < g_ServiceTimes.p2p_half_open_per_address && half_open_.size() >= limit) {
      auto oldest = half_open_.end();
      for (auto h = half_open_.begin(); h != half_open_.end(); ++h)
        if (!h->started && (oldest == half_open_.end() || h->since < oldest->since)) oldest = h;
      if (oldest != half_open_.end()) half_open_.erase(oldest);
    }
    if (same_address >= g_ServiceTimes.p2p_half_open_per_address || half_open_.size() >= limit) {
      const auto now = std::chrono::steady_clock::now();
      if (!full_logged_ || now - *full_logged_ >= g_ServiceTimes.p2p_half_open) {
        full_logged_ = now;
        VLOG_WARNING(kTagCommLib, "too many p2p peers half open from %s, punch dropped.",
                     AddressText(source).c_str());
      }
      return false;
    }
    held = &half_open_.emplace_back(
        HalfOpen{source, 0, 0, std::chrono::steady_clock::now(), false});
  }
  held->in += bytes;
  return true;
}

bool P2PEndpoint::Spend(const sockaddr_in& source, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  HalfOpen* held = FindHalfOpen(source);
  if (held == nullptr || held->out + bytes > 3 * held->in) return false;
  held->out += bytes;
  return true;
}

void P2PEndpoint::TryStartPeer(const sockaddr_in& source) {
  // The rendezvous repeats its handshakes by itself until it is done or muted: they are paid
  // for before it starts.
  const uint64_t cost = UdtRendezvousBytes();
  {
    std::lock_guard lock(mutex_);
    HalfOpen* held = FindHalfOpen(source);
    if (held == nullptr || held->started || held->out + cost > 3 * held->in) return;
    held->out += cost;
    held->started = true;
  }
  if (start_peer_(source)) return;
  std::lock_guard lock(mutex_);
  if (HalfOpen* held = FindHalfOpen(source)) {
    held->out -= cost;
    held->started = false;
  }
}

void P2PEndpoint::RendezvousEnded(const sockaddr_in& peer) {
  std::lock_guard lock(mutex_);
  std::erase_if(half_open_, [&](const HalfOpen& h) { return SameEndpoint(h.address, peer); });
}

void P2PEndpoint::ForgetSilentPeers() {
  const auto limit = std::chrono::steady_clock::now() - g_ServiceTimes.p2p_half_open;
  std::lock_guard lock(mutex_);
  std::erase_if(half_open_, [&](const HalfOpen& h) {
    if (h.started || h.since > limit) return false;
    VLOG_DEBUG(kTagCommLib, "p2p peer %s never answered, forgotten.",
               PeerText(h.address).c_str());
    return true;
  });
}

int InitP2PUdpSock() {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  int on = 1;
  if (setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
    return -1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return -1;
  // A peer's socket joins the port unconnected for a moment before it connects; datagrams of
  // others that the kernel spread to it then would be lost (a punch among them). The port's
  // first socket, this one, takes every datagram that no connected socket claims.
  sock_filter first_socket[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  sock_fprog program{1, first_socket};
  if (setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
    return -1;
  SetSocketTimeouts(fd.Get(), g_ServiceTimes.p2p_socket, g_ServiceTimes.p2p_socket);
  return fd.Release();
}

std::array<uint8_t, kP2PHeartbeatSize> CurrentP2PHeartbeat() {
  std::string host;
  GetLocalHostName(host);
  if (g_DefaultEncoding != "en") host = ConvertCharset(g_DefaultEncoding, "utf-8", host);
  std::string account, password;
  GetUsernfo(account, password);
  return BuildP2PHeartbeat(host, g_MacText, account, GetDeviceId());
}

void SendP2PHearBeat(int udp_fd, const std::function<void(const sockaddr_in&)>& resolved) {
  std::string host;
  uint16_t port = 0;
  GetP2PServerInfo(host, port);
  VLOG_INFO(kTagCommLib, "p2p heart beat started.");
  if (host.empty()) return;  // no P2P server set for this installation
  while (!g_StopFlag) {
    const std::optional<sockaddr_in> server = Resolve(host, port);
    if (!server) {
      VLOG_WARNING(kTagCommLib, "gethostbyname error host %s", host.c_str());
      SleepUnlessStopped(g_ServiceTimes.p2p_resolve_retry);
      continue;
    }
    resolved(*server);
    while (!g_StopFlag) {
      const auto datagram = CurrentP2PHeartbeat();
      sendto(udp_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&*server), sizeof *server);
      SleepUnlessStopped(g_ServiceTimes.p2p_heartbeat);
    }
  }
}

void RunP2PClient(int udp_fd, const std::function<void(P2PEndpoint&)>& beside,
                  P2PLoopHooks hooks, std::optional<sockaddr_in> server) {
  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  if (getsockname(udp_fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    VLOG_ERROR(kTagCommLib, "get udp bind port error");
    return;
  }
  UdtPeers* channels = nullptr;  // made after the endpoint, which it tells of ended rendezvous
  P2PEndpoint endpoint(
      [udp_fd](std::span<const uint8_t> bytes, const sockaddr_in& to) {
        // Never waits for room: a full send buffer would stop the loop for the port's whole
        // send time-out, and a lost answer is what a phone's repeated punch allows for.
        sendto(udp_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      },
      [&channels](const sockaddr_in& peer) { return channels->Add(peer); });
  UdtPeers peers(
      ntohs(bound.sin_port),
      [&endpoint](const sockaddr_in& peer) { endpoint.RendezvousEnded(peer); }, hooks.sink);
  channels = &peers;
  endpoint.SetServer(server);
  std::thread beside_thread([&] { beside(endpoint); });
  VLOG_INFO(kTagCommLib, "p2p client started.");
  uint8_t buffer[2048];
  while (!g_StopFlag) {
    if (hooks.last_turn != nullptr)
      hooks.last_turn->store(std::chrono::steady_clock::now().time_since_epoch().count());
    sockaddr_in source{};
    socklen_t source_size = sizeof source;
    const ssize_t got = recvfrom(udp_fd, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&source), &source_size);
    if (got >= static_cast<ssize_t>(kP2PHeaderSize) && source.sin_family == AF_INET)
      endpoint.HandleDatagram(std::span<const uint8_t>(buffer, static_cast<size_t>(got)), source);
    endpoint.ForgetSilentPeers();
  }
  VLOG_DEBUG(kTagCommLib, "p2p --- exit loop singnal.");
  beside_thread.join();
  peers.CloseAll();
}

void StartP2PClient() {
  UniqueFd udp(InitP2PUdpSock());
  if (!udp) {
    VLOG_ERROR(kTagCommLib, "init udp socket error");
    return;
  }
  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  if (getsockname(udp.Get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    VLOG_ERROR(kTagCommLib, "get udp bind port error");
    return;
  }
  // The service keeps the port open and only sends on it (the heartbeat): the UDT process
  // reads it, and a restarted one finds the same port.
  UdtProcess udt(udp.Get());
  std::thread heartbeat([&] {
    SendP2PHearBeat(udp.Get(), [&udt](const sockaddr_in& server) { udt.SetServer(server); });
  });
  udt.Run();
  heartbeat.join();
}
