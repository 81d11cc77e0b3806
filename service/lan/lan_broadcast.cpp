/*
 * Answers discovery requests from phones with a broadcast, and announces the PC's MAC addresses in
 * a periodic wake-up datagram. StartBroadcastServer polls one socket on BROADPORT, filters what
 * arrives through IsDiscoveryRequest and passes the sender to RevAndSendBroadcastData, which
 * builds a fresh answer and sends it through a short-lived socket for each adapter.
 * TimingBroadcastWakeup runs beside it on a socket of its own. Both tasks watch the stop flag
 * between waits.
 */
#include "service/lan/lan_broadcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/socket_timeouts.h"
#include "common/wire.h"
#include "platform/net_info.h"
#include "service/db/db_accessors.h"
#include "service/db/system_queries.h"
#include "service/log/clog.h"
#include "service/session/server_protocol.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"

namespace {

constexpr std::chrono::milliseconds kSockTimeout{5000};

// Takes address and port in host byte order and converts both. An address from inet_pton is in
// network order already, so callers write it straight into sin_addr.
sockaddr_in Ipv4(uint32_t host_order_address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(host_order_address);
  to.sin_port = htons(port);
  return to;
}

bool SendAll(int fd, std::span<const uint8_t> data, const sockaddr_in& to) {
  ssize_t n = sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A failed sendto gives -1, which matches no size, so errors and short sends both come out as
  // false.
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace

// Fields sit at fixed offsets and the gaps between them stay zero. The last one, the device id,
// starts at 142 and takes 64 bytes, which ends exactly at 206, the size of the array.
std::array<uint8_t, kDiscoveryAnswerSize> BuildDiscoveryAnswer(const DiscoveryAnswerFields& f) {
  std::array<uint8_t, kDiscoveryAnswerSize> a{};
  a[0] = 'v';
  a[1] = 'd';
  PutU16(&a[2], PROTOCOL_MARK);
  PutU16(&a[4], static_cast<uint16_t>(kDeviceTypePc));
  PutText(&a[6], 32, f.account, false);
  PutU16(&a[74], f.local_port);
  PutText(&a[78], 64, f.host_name, false);
  PutText(&a[142], 64, f.device_id, false);
  return a;
}

// Reads the settings on every call, so a changed account or port shows in the next answer. The
// password is fetched only because GetUsernfo hands out both; it does not enter the answer.
std::array<uint8_t, kDiscoveryAnswerSize> BuildLocalDiscoveryAnswer() {
  DiscoveryAnswerFields f;
  std::string password;
  GetUsernfo(f.account, password);
  f.local_port = g_LocalPort;
  GetLocalHostName(f.host_name);
  if (g_DefaultEncoding != "en")
    f.host_name = ConvertCharset(g_DefaultEncoding, "utf-8", f.host_name);
  f.device_id = GetDeviceId();
  return BuildDiscoveryAnswer(f);
}

bool IsDiscoveryRequest(std::span<const uint8_t> datagram) {
  // The size is tested first: the type occupies bytes 4 and 5, so a shorter datagram would be read
  // past its end.
  if (datagram.size() < 6 || datagram[0] != 'v' || datagram[1] != 'd') return false;
  uint16_t type = GetU16(&datagram[4]);
  return type == 4 || type == 5;
}

std::vector<uint8_t> BuildWakeupDatagram(const std::string& device_id,
                                         const std::vector<std::string>& macs) {
  // Two MACs give 72 + 36 = 108 bytes, with the texts at 72 and 90.
  std::vector<uint8_t> d(72 + 18 * macs.size(), 0);
  PutU16(&d[0], static_cast<uint16_t>(d.size()));
  PutU16(&d[4], OPCODE_WAKEUP_BROADCAST);
  PutText(&d[6], 64, device_id);
  PutU16(&d[70], static_cast<uint16_t>(macs.size()));
  for (size_t i = 0; i < macs.size(); ++i) PutText(&d[72 + 18 * i], 18, macs[i]);
  return d;
}

// On failure sock is left empty, so the caller has nothing to close.
int InitUdpSock(const std::string& address, UniqueFd& sock) {
  sock.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    VLOG_ERROR(kTagCommLib, "init BROADPORT creat sock error.");
    return -1;
  }
  int on = 1;
  if (setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    // Copied at once, because later calls may change errno.
    int error = errno;
    VLOG_ERROR(kTagCommLib, "Got an error %d (%s) on init BROADPORT sock.", error,
               std::strerror(error));
    sock.Reset();
    return -1;
  }
  SetSocketTimeouts(sock.Get(), kSockTimeout, kSockTimeout);
  // Must come before bind: RevAndSendBroadcastData binds further sockets to BROADPORT while the
  // discovery server still holds it.
  setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = Ipv4(INADDR_ANY, BROADPORT);
  // An empty address keeps INADDR_ANY; a malformed one fails here without reaching bind.
  if ((!address.empty() && inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) ||
      bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    VLOG_ERROR(kTagCommLib, "init BROADPORT bind %s,%d error", address.c_str(), BROADPORT);
    sock.Reset();
    return -1;
  }
  return 0;
}

// The sender's text only selects the route; the answer is broadcast either way. An adapter whose
// socket cannot be set up is skipped, but a failed send ends the round, so 0 does not prove that
// anything was sent.
int RevAndSendBroadcastData(const std::string& sender, int discovery_sock) {
  const auto answer = BuildLocalDiscoveryAnswer();
  const sockaddr_in to = Ipv4(INADDR_BROADCAST, BROADPORT);
  if (sender.empty()) {
    if (SendAll(discovery_sock, answer, to)) return 0;
    VLOG_DEBUG(kTagCommLib, "send broadcast error");
    return -1;
  }
  std::vector<std::string> addresses;
  GetLocalAddressList(addresses);
  for (const std::string& address : addresses) {
    if (address.find('.') == std::string::npos) continue;
    // Bound to the adapter's address, the limited broadcast leaves through that adapter and
    // carries its address: a phone on each adapter hears the PC as it is reached there.
    UniqueFd sock;
    if (InitUdpSock(address, sock) != 0) continue;
    if (!SendAll(sock.Get(), answer, to)) {
      VLOG_DEBUG(kTagCommLib, "send broadcast error");
      return -1;
    }
  }
  return 0;
}

void StartBroadcastServer() {
  UniqueFd sock;
  if (InitUdpSock("", sock) != 0) {
    VLOG_ERROR(kTagCommLib, "init BROADPORT udp socket error");
    return;
  }
  uint8_t buffer[kDiscoveryReadSize];
  while (!g_StopFlag) {
    // Waits in stop-poll steps, so a stop is seen before the socket's time-out.
    pollfd ready{sock.Get(), POLLIN, 0};
    // At least 1 ms, since a zero time-out would make this loop spin.
    auto step = static_cast<int>(std::max<long long>(1, g_ServiceTimes.stop_poll.count()));
    if (poll(&ready, 1, step) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t n = recvfrom(sock.Get(), buffer, sizeof buffer, 0,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
    // The sign of n is settled before the cast: -1 from a failed read would become a huge size.
    if (n < 6 || !IsDiscoveryRequest({buffer, static_cast<size_t>(n)})) continue;
    char sender[INET_ADDRSTRLEN] = "";
    // An empty sender makes the answer go out once on this socket instead.
    if (!inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender)) sender[0] = '\0';
    RevAndSendBroadcastData(sender, sock.Get());
    // Limits answers to about 100 a second; requests meanwhile wait in the socket's buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TimingBroadcastWakeup() {
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    VLOG_ERROR(kTagCommLib, "init BROADPORT creat sock error.");
    return;
  }
  int on = 1;
  if (setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    int error = errno;
    VLOG_ERROR(kTagCommLib, "Got an error %d (%s) on init BROADPORT sock.", error,
               std::strerror(error));
    return;
  }
  std::vector<std::string> macs;
  // Read once, unlike the id and the subnets; without a list the task ends before sending.
  if (GetMacList(macs) != 0) return;
  do {
    // The device id may come only after this task began (the first log-on asks the server for
    // it), so each round takes the one the PC goes by now; the MAC text stands in until then.
    std::string id = GetDeviceId();
    if (id.empty()) id = g_MacText;
    const std::vector<uint8_t> datagram = BuildWakeupDatagram(id, macs);
    // Adapters come and go: each round goes to the subnets there are now.
    std::vector<std::string> broadcasts;
    ListBroadcastAddresses(broadcasts);
    for (const std::string& address : broadcasts) {
      sockaddr_in to = Ipv4(0, kWakeupPort);
      inet_pton(AF_INET, address.c_str(), &to.sin_addr);
      ssize_t rc = sendto(sock.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // A failed send is logged as -1 and the remaining subnets still get their datagram.
      VLOG_DEBUG(kTagCommLib, "%d", static_cast<int>(rc));
    }
  } while (SleepUnlessStopped(g_ServiceTimes.wakeup_period));
}
