/*
 * Accepts loopback connections on a thread of its own, one at a time, reads a push from each and
 * answers as the mode given at construction says. The constructor learns the port before it starts
 * the thread, so Port() is valid at once. The thread and the test share the list of pushes under
 * the mutex, and an atomic flag tells the thread to stop.
 */
#include "tests/support/fake_gui_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/install_tree.h"  // FreeTcpPort

namespace {

// Reads count bytes, giving up when stop is set or the peer closes.
bool ReadAll(int fd, uint8_t* data, size_t count, const std::atomic<bool>& stop) {
  size_t done = 0;
  while (done < count) {
    if (stop) return false;
    pollfd p{fd, POLLIN, 0};
    // Polling in 50 ms steps instead of blocking in recv lets the loop see stop even when the peer
    // stays silent.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, data + done, count - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FakeGuiListener::FakeGuiListener(Mode mode, uint32_t answer) : mode_(mode), answer_(answer) {
  if (mode_ == Mode::kAbsent) {
    // No socket and no thread exist in this mode: listen_fd_ stays -1 and thread_ is not joinable,
    // which is why the destructor tests both.
    port_ = FreeTcpPort();
    return;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the system picks a free one and getsockname tells which.
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listen_fd_, 8);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

FakeGuiListener::~FakeGuiListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::vector<uint8_t>> FakeGuiListener::Pushes() const {
  std::lock_guard lock(mutex_);
  return pushes_;
}

void FakeGuiListener::Loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<uint8_t> push(264);
    if (ReadAll(fd, push.data(), push.size(), stop_)) {
      {
        // Recorded before the answer goes out, so a client that has its answer finds the push in
        // Pushes().
        std::lock_guard lock(mutex_);
        pushes_.push_back(push);
      }
      if (mode_ == Mode::kSilent) {
        uint8_t byte;
        ReadAll(fd, &byte, 1, stop_);  // until the service gives up
      } else {
        uint16_t opcode = mode_ == Mode::kWrongOpcode ? 0x5001 : 0x500D;
        uint32_t value = mode_ == Mode::kRefuse ? 1 : mode_ == Mode::kAnswer ? answer_ : 0;
        // Bytes 4 to 7 echo the push's id. Numbers are big-endian: opcode 0x500D goes out as 0x50,
        // 0x0D.
        uint8_t answer[12] = {0, 12, static_cast<uint8_t>(opcode >> 8),
                              static_cast<uint8_t>(opcode), push[4], push[5], push[6], push[7],
                              static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        send(fd, answer, sizeof answer, MSG_NOSIGNAL);
      }
    }
    close(fd);
  }
}
