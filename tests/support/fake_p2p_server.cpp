/*
 * Sorts the datagrams arriving on a loopback UDP socket into heartbeats and a count of the rest. A
 * reader thread fills both under the mutex and signals changed_, on which WaitHeartbeat sleeps.
 * The destructor sets stop_, joins the thread and only then closes the socket it reads from.
 */
#include "tests/support/fake_p2p_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback.h"

FakeP2PServer::FakeP2PServer() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
  // recvfrom gives up after 50 ms, so the reader gets back to its stop_ test even when nothing
  // arrives.
  timeval tv{0, 50000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  reader_ = std::thread([this] {
    uint8_t buffer[4096];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got <= 0) continue;
      std::lock_guard lock(mutex_);
      // A heartbeat: length 214, mark 412, type 5.
      if (got == 214 && buffer[0] == 0 && buffer[1] == 214 && buffer[5] == 5)
        heartbeats_.push_back({std::vector<uint8_t>(buffer, buffer + got), ntohs(from.sin_port)});
      else
        ++others_;
      changed_.notify_all();
    }
  });
}

FakeP2PServer::~FakeP2PServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  reader_.join();
  close(fd_);
}

std::optional<FakeP2PServer::Heartbeat> FakeP2PServer::WaitHeartbeat(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !heartbeats_.empty(); }))
    return std::nullopt;
  // The heartbeat stays in the list, so later calls return the same first one at once.
  return heartbeats_.front();
}

size_t FakeP2PServer::OtherDatagrams() {
  std::lock_guard lock(mutex_);
  return others_;
}

void FakeP2PServer::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to = Loopback(port);
  // Sent from the socket that takes the heartbeats, so the receiver sees Port() as the source.
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}
