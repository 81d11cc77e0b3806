// The socket layer of the service link: blocking TCP sockets with time-outs, owned by value.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

// Owns one socket descriptor; closes it when it goes.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(int fd) : fd_(fd) {}
  ~UniqueSocket() { Reset(); }
  UniqueSocket(UniqueSocket&& other) noexcept : fd_(other.Release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A TCP socket with the given send and receive time-outs (the send time-out also bounds
// connect); invalid when it cannot be made.
UniqueSocket OS_SocketCreate(std::chrono::milliseconds send_timeout,
                             std::chrono::milliseconds recv_timeout);
// Connects to a dotted IPv4 address (no name resolution); -1 when the address or port is
// missing or the connect fails.
int OS_SocketConnect(int fd, const std::string& host, uint16_t port);
// Address reuse, then bind to 127.0.0.1 on the port; -1 on failure.
int OS_SocketBind(int fd, uint16_t port);
// Sends every byte; a failing send or one that sends nothing is -1. Never raises SIGPIPE.
int OS_SocketSend(int fd, std::span<const uint8_t> data);
int SetSocketTimeouts(int fd, std::chrono::milliseconds send_timeout,
                      std::chrono::milliseconds recv_timeout);

enum class RecvStatus { kOk, kClosed, kTimeout, kError };
// Receives exactly data.size() bytes; each receive waits at most the socket's time-out.
RecvStatus OS_SocketRecvAll(int fd, std::span<uint8_t> data);
