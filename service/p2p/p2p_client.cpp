#include "service/p2p/p2p_client.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/socket_timeouts.h"
#include "common/unique_fd.h"
#include "service/db/db_accessors.h"
#include "service/log/clog.h"
#include "service/p2p/udt_channel.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"

namespace {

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
  switch (*type) {
    case P2P_HOLE_PUNCH:
      if (length < kP2PPunchMinSize) {
        VLOG_DEBUG(kTagCommLib, "hole punch msg lens error: %d", static_cast<int>(length));
        return;
      }
      P2PHolePunch(ReadHolePunch(received), source);
      return;
    case P2P_HOLE_ACK:
      if (length < kP2PAckMinSize) {
        VLOG_DEBUG(kTagCommLib, "ack msg lens error: %d", static_cast<int>(length));
        return;
      }
      P2PHoleACK(ReadAckOrigin(received), source);
      return;
    default:
      return;
  }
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
  const auto punch = BuildPeerPunchAnswer(record, ntohs(source.sin_port));
  for (int i = 0; i < 3; ++i) send_(punch, source);
  start_peer_(source);
}

void P2PEndpoint::P2PHoleACK(uint16_t origin, const sockaddr_in& source) {
  VLOG_DEBUG(kTagCommLib, "recv ack msg ip %s(%u), port %d", AddressText(source).c_str(),
             static_cast<unsigned>(source.sin_addr.s_addr), ntohs(source.sin_port));
  if (origin == 0) start_peer_(source);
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

void SendP2PHearBeat(int udp_fd, P2PEndpoint& endpoint) {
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
    endpoint.SetServer(server);
    while (!g_StopFlag) {
      const auto datagram = CurrentP2PHeartbeat();
      sendto(udp_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&*server), sizeof *server);
      SleepUnlessStopped(g_ServiceTimes.p2p_heartbeat);
    }
  }
}

void RunP2PClient(int udp_fd, const std::function<void(P2PEndpoint&)>& heartbeat) {
  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  if (getsockname(udp_fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    VLOG_ERROR(kTagCommLib, "get udp bind port error");
    return;
  }
  UdtPeers peers(ntohs(bound.sin_port));
  P2PEndpoint endpoint(
      [udp_fd](std::span<const uint8_t> bytes, const sockaddr_in& to) {
        sendto(udp_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      },
      [&peers](const sockaddr_in& peer) { peers.Add(peer); });
  std::thread heartbeat_thread([&] { heartbeat(endpoint); });
  VLOG_INFO(kTagCommLib, "p2p client started.");
  uint8_t buffer[2048];
  while (!g_StopFlag) {
    sockaddr_in source{};
    socklen_t source_size = sizeof source;
    const ssize_t got = recvfrom(udp_fd, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&source), &source_size);
    if (got < static_cast<ssize_t>(kP2PHeaderSize) || source.sin_family != AF_INET) continue;
    endpoint.HandleDatagram(std::span<const uint8_t>(buffer, static_cast<size_t>(got)), source);
  }
  VLOG_DEBUG(kTagCommLib, "p2p --- exit loop singnal.");
  heartbeat_thread.join();
  peers.CloseAll();
}

void StartP2PClient() {
  UniqueFd udp(InitP2PUdpSock());
  if (!udp) {
    VLOG_ERROR(kTagCommLib, "init udp socket error");
    return;
  }
  RunP2PClient(udp.Get(), [fd = udp.Get()](P2PEndpoint& endpoint) { SendP2PHearBeat(fd, endpoint); });
}
