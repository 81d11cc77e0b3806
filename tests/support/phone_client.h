// A stand-in for a phone on the LAN: local frames over TCP (8-byte header: u16 length, u16
// opcode, u32 id, big-endian), built and read byte by byte without the service's codec.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tcp_client.h"

class PhoneClient {
 public:
  explicit PhoneClient(int port, const std::string& bind_address = "127.0.0.1");
  bool Connected() const { return client_.Connected(); }

  // The 256-byte device login record: account (32), password text (32), device name (64),
  // second text (64), 64 further bytes.
  static std::vector<uint8_t> LoginInfo(const std::string& account, const std::string& password,
                                        const std::string& device_name = "Test phone",
                                        const std::string& second = "android");

  bool Send(uint16_t opcode, uint32_t id, const std::vector<uint8_t>& body);
  std::optional<std::vector<uint8_t>> Receive(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Send, then the next frame.
  std::optional<std::vector<uint8_t>> Ask(uint16_t opcode, uint32_t id,
                                          const std::vector<uint8_t>& body);

  // Device login (8, or 7 for the new form): the result in the reply, nullopt without one.
  std::optional<uint16_t> Login(uint16_t opcode, const std::string& account,
                                const std::string& password);
  struct Disk {
    float total_gib = 0;
    float free_gib = 0;
  };
  // Disk information (0x1014) with the given id; nullopt without a well-formed reply.
  std::optional<Disk> DiskInfo(uint32_t id);

  bool WaitClosed(std::chrono::milliseconds timeout) { return client_.WaitClosed(timeout); }

 private:
  TcpClient client_;
};

// Reads a big-endian u16 / u32 / IEEE single from a reply.
uint16_t ReadBe16(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t ReadBe32(const std::vector<uint8_t>& bytes, size_t offset);
float ReadBeFloat(const std::vector<uint8_t>& bytes, size_t offset);
