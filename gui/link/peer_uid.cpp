/*
 * Finds the owner of the far end of a loopback TCP connection by looking up the far end's own
 * socket, which the same kernel also holds. LoopbackPeerUid reads both ends of the descriptor,
 * swaps them and asks the netlink socket diagnostics; if that yields nothing, it goes through
 * /proc/net/tcp line by line. Failures end as nullopt, which means unknown and not a particular
 * user.
 */
#include "gui/link/peer_uid.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "gui/link/os_socket.h"

namespace {

// Asks for the one socket whose local end is `self` and whose remote end is `other`.
std::optional<uid_t> QuerySockDiag(const sockaddr_in& self, const sockaddr_in& other) {
  UniqueSocket nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) return std::nullopt;
  SetSocketTimeouts(nl.Get(), std::chrono::milliseconds(1000), std::chrono::milliseconds(1000));

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No dump flag: this asks for one exact socket, so the id below has to name both ends.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The diagnostics id takes ports and addresses in network byte order, just as sockaddr_in holds
  // them, so nothing is converted.
  message.request.id.idiag_sport = self.sin_port;
  message.request.id.idiag_dport = other.sin_port;
  message.request.id.idiag_src[0] = self.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = other.sin_addr.s_addr;
  // The socket's cookie is not known here; this value tells the kernel not to compare it.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  ssize_t n = recv(nl.Get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR or done
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // Accept the uid only if all four values agree. A listener on the same local port, for
    // example, has no such remote end, and its owner must not be reported.
    if (diag->id.idiag_sport == self.sin_port && diag->id.idiag_dport == other.sin_port &&
        diag->id.idiag_src[0] == self.sin_addr.s_addr &&
        diag->id.idiag_dst[0] == other.sin_addr.s_addr)
      return static_cast<uid_t>(diag->idiag_uid);
  }
  return std::nullopt;
}

std::optional<uid_t> ScanProcNetTcp(const sockaddr_in& self, const sockaddr_in& other) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    if (auto uid = MatchProcNetTcpLine(line, self.sin_addr.s_addr, self.sin_port,
                                       other.sin_addr.s_addr, other.sin_port))
      return uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> MatchProcNetTcpLine(std::string_view line, uint32_t local_addr,
                                         uint16_t local_port, uint32_t remote_addr,
                                         uint16_t remote_port) {
  // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
  // Addresses are the raw 32-bit value in the kernel's byte order, ports in host order.
  std::string text(line);
  unsigned laddr = 0, lport = 0, raddr = 0, rport = 0, uid = 0;
  if (std::sscanf(text.c_str(), " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u", &laddr,
                  &lport, &raddr, &rport, &uid) != 5)
    return std::nullopt;
  if (laddr != local_addr || raddr != remote_addr || lport != ntohs(local_port) ||
      rport != ntohs(remote_port))
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

std::optional<uid_t> LoopbackPeerUid(int fd) {
  sockaddr_in self{};
  sockaddr_in peer{};
  socklen_t self_len = sizeof self;
  socklen_t peer_len = sizeof peer;
  // Both ends must be IPv4, since the lookups below read only sockaddr_in and the IPv4 table.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      self.sin_family != AF_INET || peer.sin_family != AF_INET)
    return std::nullopt;
  // The peer's own socket has the peer's address as its local end and ours as its remote end.
  if (auto uid = QuerySockDiag(peer, self)) return uid;
  return ScanProcNetTcp(peer, self);
}
