// A blocking TCP client on the loopback range for tests, written without the service's codec.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TcpClient {
 public:
  // Connects to 127.0.0.1:port from bind_address (any 127.x address).
  explicit TcpClient(int port, const std::string& bind_address = "127.0.0.1");
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::vector<uint8_t>& bytes);
  // Exactly count bytes, or nullopt on close or time-out.
  std::optional<std::vector<uint8_t>> Recv(size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // One whole local frame (8-byte header + body), or nullopt.
  std::optional<std::vector<uint8_t>> RecvFrame(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer closed the connection within the time-out (no data arriving).
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Close();

 private:
  int fd_ = -1;
};

// A frame built byte by byte: big-endian length (8 + body), opcode, id, then the body.
std::vector<uint8_t> MakeFrame(uint16_t opcode, uint32_t id, const std::vector<uint8_t>& body = {});
