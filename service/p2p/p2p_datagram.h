// The datagrams the PC exchanges with the P2P server and with phones on its one public UDP port:
// the heartbeat, hole punches and their acknowledgements. All u16 fields in network order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// PROTOCOL_MARK (412), shared with the device servers.
#include "service/session/server_protocol.h"

enum : uint16_t {
  P2P_HOLE_PUNCH = 3,
  P2P_HOLE_ACK = 4,
  P2P_HEARTBEAT = 5,
};

inline constexpr size_t kP2PHeaderSize = 6;        // length, mark, type
inline constexpr size_t kP2PHeartbeatSize = 214;
inline constexpr size_t kP2PPunchMinSize = 32;     // a received punch carries the whole record
inline constexpr size_t kP2PAckMinSize = 20;
inline constexpr size_t kP2PServerPunchSize = 32;  // the PC's answer to the server's punch
inline constexpr size_t kP2PPeerPunchSize = 20;    // the PC's answer to a phone's punch

// The six bytes of a MAC text: its hexadecimal digits, case ignored, other characters skipped,
// taken two by two; missing digits give zero bytes.
std::array<uint8_t, 6> MacBytes(std::string_view mac_text);

// host_name is already in the code set it goes out in; each text is cut to its field less one.
std::array<uint8_t, kP2PHeartbeatSize> BuildP2PHeartbeat(std::string_view host_name,
                                                          std::string_view mac_text,
                                                          std::string_view account,
                                                          std::string_view device_id);

// The type of a received datagram; nullopt when fewer than its 6 header bytes came. What is
// read of it is measured by the bytes that came: its own length field and mark are not
// looked at.
std::optional<uint16_t> P2PDatagramType(std::span<const uint8_t> received);

// The record of a punch, from offset 6 of a datagram of at least 32 bytes. Addresses stay in
// network order, as they are used.
struct HolePunchRecord {
  uint16_t origin = 0;  // not 0: sent by the P2P server
  uint32_t address_a = 0;
  uint16_t port_a = 0;
  uint32_t address_b = 0;
  uint16_t port_b = 0;
  std::array<uint8_t, 12> passed{};  // datagram bytes 20-31, handed on unread
};
HolePunchRecord ReadHolePunch(std::span<const uint8_t> datagram);

// origin (u16 at offset 6) of an acknowledgement of at least 20 bytes.
uint16_t ReadAckOrigin(std::span<const uint8_t> datagram);

std::array<uint8_t, kP2PServerPunchSize> BuildServerPunchAnswer(const HolePunchRecord& record);
std::array<uint8_t, kP2PPeerPunchSize> BuildPeerPunchAnswer(const HolePunchRecord& record,
                                                             uint16_t source_port);
