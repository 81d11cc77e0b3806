/*
 * Speaks the phone's half of UDP discovery with two long-lived listening sockets and one
 * short-lived socket per request. A request leaves from a socket bound to the chosen local
 * address, while answers and wake-ups arrive on the two ports bound at construction. The addresses
 * asked from are remembered, because a broadcast to the discovery port can also reach the phone's
 * own listener and must not pass for an answer.
 */
#include "tests/support/lan_phone.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Takes the address in network byte order and the port in host order; port 0 lets the kernel
// choose one. The caller owns the returned descriptor, and -1 means failure.
int BoundSocket(uint32_t address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Without this the kernel refuses a send to the broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Makes recvmsg deliver the in_pktinfo record from which Receive takes the adapter and
  // destination.
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Timeouts and errors both give nullopt, but an empty datagram is a result with no bytes. Data
// beyond 2048 bytes is cut off.
std::optional<LanDatagram> Receive(int fd, std::chrono::milliseconds timeout) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  uint8_t buffer[2048];
  iovec io{buffer, sizeof buffer};
  sockaddr_in from{};
  alignas(cmsghdr) char control[256];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &message, 0);
  if (n < 0) return std::nullopt;
  LanDatagram d;
  d.bytes.assign(buffer, buffer + n);
  d.source = Text(from.sin_addr) + ":" + std::to_string(ntohs(from.sin_port));
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info{};
    // Copied out bytewise because CMSG_DATA need not be aligned for in_pktinfo.
    std::copy_n(reinterpret_cast<const uint8_t*>(CMSG_DATA(c)), sizeof info,
                reinterpret_cast<uint8_t*>(&info));
    char name[IF_NAMESIZE] = "";
    if (if_indextoname(info.ipi_ifindex, name)) d.adapter = name;
    d.destination = Text(info.ipi_addr);
  }
  return d;
}

}  // namespace

Bytes DiscoveryRequest(uint16_t type) { return Cat({{'v', 'd'}, Be16(412), Be16(type)}); }

LanPhone::LanPhone()
    : discovery_(BoundSocket(htonl(INADDR_ANY), kPhoneDiscoveryPort)),
      wakeup_(BoundSocket(htonl(INADDR_ANY), kPhoneWakeupPort)) {}

LanPhone::~LanPhone() {
  if (discovery_ >= 0) close(discovery_);
  if (wakeup_ >= 0) close(wakeup_);
}

bool LanPhone::Ask(const std::string& local_address, const Bytes& request) {
  in_addr address{};
  if (inet_pton(AF_INET, local_address.c_str(), &address) != 1) return false;
  // The socket can go right after the send, since NextAnswer reads from discovery_, not from here.
  int fd = BoundSocket(address.s_addr, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  to.sin_port = htons(kPhoneDiscoveryPort);
  ssize_t n = sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
  close(fd);
  if (std::find(own_.begin(), own_.end(), local_address) == own_.end())
    own_.push_back(local_address);
  return n == static_cast<ssize_t>(request.size());
}

std::optional<LanDatagram> LanPhone::NextAnswer(std::chrono::milliseconds timeout) {
  // One deadline covers the whole call, so skipped requests don't prolong it: with 500 ms, an own
  // request seen after 200 leaves about 300.
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    auto d = Receive(discovery_, left);
    if (!d) return std::nullopt;
    // Only the address is compared, because Ask sends from a port the kernel picks.
    std::string from = d->source.substr(0, d->source.find(':'));
    if (std::find(own_.begin(), own_.end(), from) == own_.end()) return d;
  }
}

std::optional<LanDatagram> LanPhone::NextWakeup(std::chrono::milliseconds timeout) {
  return Receive(wakeup_, timeout);
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}
