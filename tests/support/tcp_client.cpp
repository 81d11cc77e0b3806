/*
 * Opens one IPv4 connection to a loopback port and moves exact byte counts and length-prefixed
 * frames over it. The descriptor is the state its methods share, and -1 means there is no
 * connection: a failed connect and Close both end there, so callers check Connected() after
 * construction. RecvFrame is built from two Recv calls and reads the layout that MakeFrame writes.
 */
#include "tests/support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

TcpClient::TcpClient(int port, const std::string& bind_address) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding before connecting fixes the source address the service sees; the local port stays 0,
  // so the kernel picks one.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    Close();
}

TcpClient::~TcpClient() { Close(); }

void TcpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool TcpClient::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // a false return instead of a SIGPIPE that ends the test.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

std::optional<std::vector<uint8_t>> TcpClient::Recv(size_t count,
                                                    std::chrono::milliseconds timeout) {
  std::vector<uint8_t> data(count);
  size_t done = 0;
  // One deadline spans all the pieces, so a peer that trickles bytes cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (done < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = recv(fd_, data.data() + done, count - done, 0);
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return data;
}

std::optional<std::vector<uint8_t>> TcpClient::RecvFrame(std::chrono::milliseconds timeout) {
  auto header = Recv(8, timeout);
  if (!header) return std::nullopt;
  // The length counts the header too: bytes 01 08 give 264, so 256 body bytes follow.
  size_t length = size_t{(*header)[0]} << 8 | (*header)[1];
  if (length <= 8) return header;
  auto body = Recv(length - 8, timeout);
  if (!body) return std::nullopt;
  header->insert(header->end(), body->begin(), body->end());
  return header;
}

bool TcpClient::WaitClosed(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  uint8_t byte;
  // A closed connection polls as readable as well; peeking tells the two apart and leaves a
  // waiting byte for Recv.
  return recv(fd_, &byte, 1, MSG_PEEK) <= 0;
}

std::vector<uint8_t> MakeFrame(uint16_t opcode, uint32_t id, const std::vector<uint8_t>& body) {
  // The field has 16 bits, so a body may have at most 65527 bytes.
  size_t length = 8 + body.size();
  std::vector<uint8_t> frame(length);
  frame[0] = static_cast<uint8_t>(length >> 8);
  frame[1] = static_cast<uint8_t>(length);
  frame[2] = static_cast<uint8_t>(opcode >> 8);
  frame[3] = static_cast<uint8_t>(opcode);
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 8);
  return frame;
}
