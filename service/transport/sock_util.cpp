/*
 * Wraps the blocking IPv4 socket calls so that callers get 0 or -1 and whole buffers instead of
 * partial transfers. Connecting and listening work on a socket the caller has created, and leave
 * it open when they fail, so the caller still has to pass it to OS_SockClose. Sending and
 * receiving loop until the full count has moved.
 */
#include "service/transport/sock_util.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/log/clog.h"

int OS_SockConnect(int sock, uint16_t port, const std::string& host) {
  if (sock < 0 || host.empty() || port == 0xFFFF) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // AF_INET in the hints guarantees that the result is a sockaddr_in, which the copy below relies
  // on. No service is given, so the port is filled in afterwards.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return -1;
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
}

int OS_SockListen(uint16_t port, int sock) {
  if (sock < 0 || port == 0 || port == 0xFFFF) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return listen(sock, 32) == 0 ? 0 : -1;
}

// A count of 0 succeeds at once, even with a null buffer. On failure the bytes that did arrive are
// in buffer, but their number is not reported.
int OS_SockRecv(int sock, size_t count, uint8_t* buffer) {
  if (sock < 0 || (count > 0 && !buffer)) return -1;
  size_t done = 0;
  while (done < count) {
    ssize_t n = recv(sock, buffer + done, count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A signal interrupted the call before any data came; the loop resumes at the same offset.
    if (n < 0 && errno == EINTR) continue;
    int error = n == 0 ? 0 : errno;
    VLOG_ERROR(kTagCommLib, "recv error, code %d msg %s", error,
               n == 0 ? "connection closed by peer" : std::strerror(error));
    return -1;
  }
  return 0;
}

int OS_SockSend(int sock, size_t count, const uint8_t* data) {
  if (sock < 0 || !data) return -1;
  size_t done = 0;
  while (done < count) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = send(sock, data + done, count - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Takes the descriptor by reference and overwrites it with -1, so a second call cannot close a
// number the system has since reused.
int OS_SockClose(int& sock) {
  if (sock == -1) return -1;
  shutdown(sock, SHUT_RDWR);
  close(sock);
  sock = -1;
  return 0;
}

std::string OS_IpToString(uint32_t address) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}
