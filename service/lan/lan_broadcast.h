// Phones on the LAN: the discovery server that tells a phone where this PC is, and the
// wake-up broadcast of the PC's MAC addresses.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.h"

inline constexpr uint16_t BROADPORT = 61617;     // discovery, asked and answered
inline constexpr uint16_t kWakeupPort = 60000;
inline constexpr uint16_t OPCODE_WAKEUP_BROADCAST = 0x3101;
inline constexpr size_t kDiscoveryAnswerSize = 206;
inline constexpr size_t kDiscoveryReadSize = 513;

// What the discovery answer tells a phone.
struct DiscoveryAnswerFields {
  std::string account;     // cut to 32 bytes
  uint16_t local_port = 0;
  std::string host_name;   // already in UTF-8; cut to 64 bytes
  std::string device_id;
};
std::array<uint8_t, kDiscoveryAnswerSize> BuildDiscoveryAnswer(const DiscoveryAnswerFields& f);
// The answer of this PC: stored account, local port, host name and device id.
std::array<uint8_t, kDiscoveryAnswerSize> BuildLocalDiscoveryAnswer();

// At least 6 bytes, "vd" and type 4 or 5.
bool IsDiscoveryRequest(std::span<const uint8_t> datagram);

// 72 + 18 * n bytes: length, 0, opcode, device id, n and the MAC texts.
std::vector<uint8_t> BuildWakeupDatagram(const std::string& device_id,
                                         const std::vector<std::string>& macs);

// A UDP socket that may broadcast and share its port, with 5 s time-outs, bound to address
// (all addresses when empty) and BROADPORT. 0 or -1 (logged).
int InitUdpSock(const std::string& address, UniqueFd& sock);

// Sends the discovery answer once from every local IPv4 address, out of its own adapter;
// without a sender address, once on discovery_sock. 0 or -1.
int RevAndSendBroadcastData(const std::string& sender, int discovery_sock = -1);

// The two tasks; each returns when the stop flag is set.
void StartBroadcastServer();
void TimingBroadcastWakeup();
