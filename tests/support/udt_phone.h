// A phone outside the LAN, as the P2P tables describe it: punches the PC's public UDP port from
// a UDP socket of its own, then opens a UDT channel in rendezvous mode over that same socket and
// speaks local frames on it, one UDT message each. Loopback only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class UdtPhone {
 public:
  // own_address: the loopback address the phone's socket is bound to (host order).
  explicit UdtPhone(uint32_t own_address = 0x7F000001);
  ~UdtPhone();
  UdtPhone(const UdtPhone&) = delete;
  UdtPhone& operator=(const UdtPhone&) = delete;

  uint16_t Port() const { return port_; }
  // Sends raw bytes to 127.0.0.1:pc_port from the phone's socket.
  void SendDatagram(uint16_t pc_port, const std::vector<uint8_t>& bytes);
  // The next datagram that reached the phone's socket before the channel took it over.
  std::optional<std::vector<uint8_t>> ReceiveDatagram(std::chrono::milliseconds timeout);
  // A 32-byte punch with origin 0, as a phone sends it; address A and port A are the phone's own.
  void Punch(uint16_t pc_port);
  // Punches every 200 ms until something comes back, as a phone does when its punch may be lost
  // (a full receive queue); false when nothing came within timeout.
  bool PunchUntilAnswered(uint16_t pc_port, std::chrono::milliseconds timeout);
  // count phones of one address that punch and then send three datagrams like a phone's first
  // UDT handshakes (64 bytes), but never finish a rendezvous.
  static std::vector<std::unique_ptr<UdtPhone>> PunchFlood(uint16_t pc_port, uint32_t address,
                                                           int count);
  // A phone on each of addresses that punches and then sends three datagrams like a phone's
  // first UDT handshakes (64 bytes), which pays for a rendezvous, but never answers one. Each
  // waits for the answer to its punch before its handshakes, so that none is lost to a full
  // receive queue of the PC's port.
  static std::vector<std::unique_ptr<UdtPhone>> PayingFlood(uint16_t pc_port,
                                                            const std::vector<uint32_t>& addresses);
  // Forged sources for duration, per_second new ones a second, each from an address of
  // 127.<second_octet>.x.y of its own: a punch and three 64-byte datagrams (which pays for a
  // rendezvous), never answering. hostile: each then sends eight datagrams of random bytes,
  // half of them shaped like UDT handshakes, to its channel's socket. Their sockets stay open
  // until the call returns (but for the oldest of a long flood). Returns the sources.
  static size_t ForgedSources(uint16_t pc_port, double per_second,
                              std::chrono::milliseconds duration, uint8_t second_octet,
                              bool hostile = false);
  // The rendezvous with the PC's port (blocks until it succeeds or fails).
  bool Connect(uint16_t pc_port);
  bool Send(const std::vector<uint8_t>& message);
  // One message; nullopt once the channel has broken.
  std::optional<std::vector<uint8_t>> Receive();
  void Close();

 private:
  int udp_ = -1;
  int udt_ = -1;
  uint16_t port_ = 0;
  uint32_t address_ = 0;
};
