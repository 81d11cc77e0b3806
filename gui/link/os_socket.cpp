/*
 * Moves bytes over blocking IPv4 stream sockets. Creation hands back an owned descriptor, while
 * the other calls borrow a raw one and never close it. Sending and receiving loop until the whole
 * span is done.
 */
#include "gui/link/os_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/socket_timeouts.h"

UniqueFd OS_SocketCreate(std::chrono::milliseconds send_timeout,
                         std::chrono::milliseconds recv_timeout) {
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Without its time-outs the socket could block for ever, so it is closed and returned invalid.
  if (sock && SetSocketTimeouts(sock.Get(), send_timeout, recv_timeout) != 0) sock.Reset();
  return sock;
}

int OS_SocketConnect(int fd, const std::string& host, uint16_t port) {
  if (fd < 0 || host.empty() || port == 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

int OS_SocketBind(int fd, uint16_t port) {
  int on = 1;
  // Must come before bind; it lets a restarted program take the port while old connections linger
  // in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : -1;
}

int OS_SocketSend(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    // May take only part: if 60 of 100 bytes go out, the next round sends 40 from offset 60.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

RecvStatus OS_SocketRecvAll(int fd, std::span<uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = recv(fd, data.data() + done, data.size() - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return RecvStatus::kClosed;
    if (errno == EINTR) continue;
    // An expired receive time-out shows up as EAGAIN.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return RecvStatus::kTimeout;
    return RecvStatus::kError;
  }
  return RecvStatus::kOk;
}
