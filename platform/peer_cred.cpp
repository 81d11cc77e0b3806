#include "platform/peer_cred.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/unique_fd.h"

namespace {

// The peer's socket: its local end is our remote end and the other way round.
struct PeerEnds {
  sockaddr_in local{};   // the peer's own address
  sockaddr_in remote{};  // our address
};

std::optional<PeerEnds> FindPeerEnds(int fd) {
  PeerEnds ends;
  socklen_t len = sizeof ends.local;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ends.local), &len) != 0 ||
      ends.local.sin_family != AF_INET)
    return std::nullopt;
  len = sizeof ends.remote;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ends.remote), &len) != 0 ||
      ends.remote.sin_family != AF_INET)
    return std::nullopt;
  return ends;
}

// One exact lookup through sock_diag. pending: the peer's end is still a half-open connection,
// which the kernel reports with uid 0 (its owner is not known until the handshake ends).
std::optional<uid_t> UidBySockDiag(const PeerEnds& ends, bool& pending) {
  pending = false;
  UniqueFd nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.Get() < 0) return std::nullopt;
  timeval timeout{1, 0};
  setsockopt(nl.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = ends.local.sin_port;
  message.request.id.idiag_dport = ends.remote.sin_port;
  message.request.id.idiag_src[0] = ends.local.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = ends.remote.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  alignas(nlmsghdr) uint8_t buffer[8192];
  ssize_t n = recv(nl.Get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR and others
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (diag->id.idiag_sport != ends.local.sin_port ||
        diag->id.idiag_dport != ends.remote.sin_port ||
        diag->id.idiag_src[0] != ends.local.sin_addr.s_addr ||
        diag->id.idiag_dst[0] != ends.remote.sin_addr.s_addr)
      continue;
    if (diag->idiag_state == TCP_TIME_WAIT) return std::nullopt;
    if (diag->idiag_state == TCP_SYN_RECV) {
      pending = true;
      return std::nullopt;
    }
    return static_cast<uid_t>(diag->idiag_uid);
  }
  return std::nullopt;
}

// /proc/net/tcp, for kernels without the TCP diag module. Addresses appear as the raw 32-bit
// value printed in hex, ports in host order.
std::optional<uid_t> UidByProcNetTcp(const PeerEnds& ends) {
  FILE* file = std::fopen("/proc/net/tcp", "re");
  if (!file) return std::nullopt;
  std::optional<uid_t> result;
  char line[512];
  std::fgets(line, sizeof line, file);  // column titles
  while (std::fgets(line, sizeof line, file)) {
    unsigned local_addr, local_port, remote_addr, remote_port, state, uid;
    if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u", &local_addr,
                    &local_port, &remote_addr, &remote_port, &state, &uid) != 6)
      continue;
    if (local_addr != ends.local.sin_addr.s_addr || local_port != ntohs(ends.local.sin_port) ||
        remote_addr != ends.remote.sin_addr.s_addr || remote_port != ntohs(ends.remote.sin_port))
      continue;
    if (state != TCP_TIME_WAIT) result = static_cast<uid_t>(uid);
    break;
  }
  std::fclose(file);
  return result;
}

}  // namespace

std::optional<uid_t> PeerUid(int fd) {
  auto ends = FindPeerEnds(fd);
  if (!ends) return std::nullopt;
  // Right after our connect the peer's kernel may not have taken the handshake's last step yet;
  // it follows at once, so wait a little for it rather than read a made-up owner.
  for (int tries = 0; tries < 200; ++tries) {
    bool pending = false;
    if (auto uid = UidBySockDiag(*ends, pending)) return uid;
    if (!pending) return UidByProcNetTcp(*ends);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

std::optional<uid_t> LocalPeerUid(int fd) {
  ucred credentials{};
  socklen_t len = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &len) != 0 ||
      len != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}
