// The P2P server stand-in: takes the PC's heartbeats on a loopback UDP port and can send it
// punches from there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class FakeP2PServer {
 public:
  struct Heartbeat {
    std::vector<uint8_t> bytes;
    uint16_t source_port = 0;  // the PC's public port
  };

  FakeP2PServer();
  ~FakeP2PServer();

  uint16_t Port() const { return port_; }
  // The first heartbeat; nullopt when none came within timeout.
  std::optional<Heartbeat> WaitHeartbeat(std::chrono::milliseconds timeout);
  // Datagrams other than heartbeats that reached the server (punches sent back by the PC).
  size_t OtherDatagrams();
  void SendTo(uint16_t port, const std::vector<uint8_t>& bytes);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heartbeat> heartbeats_;
  size_t others_ = 0;
  std::thread reader_;
};
