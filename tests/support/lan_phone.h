// A phone on the LAN, written from the discovery and wake-up tables: it asks for the PC with a
// discovery broadcast and listens on the discovery and wake-up ports, noting for each datagram
// the adapter it came in on and its addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

inline constexpr uint16_t kPhoneDiscoveryPort = 61617;
inline constexpr uint16_t kPhoneWakeupPort = 60000;

// "vd", mark 412, the type, then nothing more.
Bytes DiscoveryRequest(uint16_t type);

struct LanDatagram {
  Bytes bytes;
  std::string adapter;      // the interface it came in on
  std::string source;       // "address:port"
  std::string destination;  // the address it was sent to
};

class LanPhone {
 public:
  LanPhone();  // binds both ports on all addresses; Ok() tells whether that worked
  ~LanPhone();
  LanPhone(const LanPhone&) = delete;
  LanPhone& operator=(const LanPhone&) = delete;

  bool Ok() const { return discovery_ >= 0 && wakeup_ >= 0; }
  // Broadcasts a discovery request from local_address, so out of that address's adapter.
  bool Ask(const std::string& local_address, const Bytes& request);
  // The next datagram on each port, the phone's own requests left out; nullopt after timeout.
  std::optional<LanDatagram> NextAnswer(std::chrono::milliseconds timeout);
  std::optional<LanDatagram> NextWakeup(std::chrono::milliseconds timeout);

 private:
  int discovery_ = -1;
  int wakeup_ = -1;
  std::vector<std::string> own_;  // addresses asked from
};

// Bytes as lower-case hex.
std::string Hex(const Bytes& bytes);
