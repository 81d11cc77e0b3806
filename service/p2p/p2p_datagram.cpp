/*
 * Encodes and decodes the UDP datagrams at fixed byte offsets, holding no state and sending
 * nothing itself. A received datagram goes through P2PDatagramType, which checks only for the six
 * header bytes. The caller must therefore check the larger minimum size before the punch or
 * acknowledgement readers, which index without a check. A decoded punch record then feeds one of
 * the two answer builders.
 */
#include "service/p2p/p2p_datagram.h"

#include <algorithm>
#include <cstring>

#include "common/wire.h"

namespace {

void PutHeader(uint8_t* p, uint16_t length, uint16_t type) {
  PutU16(p, length);
  PutU16(p + 2, PROTOCOL_MARK);
  PutU16(p + 4, type);
}

// Addresses travel as they are: the four bytes are copied, never converted.
uint32_t ReadRaw32(const uint8_t* p) {
  // Copied bytewise because the address may be unaligned: one record address sits at offset 14.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutRaw32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::array<uint8_t, 6> MacBytes(std::string_view mac_text) {
  std::array<uint8_t, 6> mac{};
  size_t digits = 0;
  for (char c : mac_text) {
    int v = HexValue(c);
    if (v < 0) continue;
    // A thirteenth digit would index mac[6], past the end.
    if (digits == 12) break;
    // The first digit of a pair moves up when the second arrives: "a4" gives 0x0a, then 0xa4. A
    // lone last digit stays in the low half.
    mac[digits / 2] = static_cast<uint8_t>(mac[digits / 2] << 4 | v);
    ++digits;
  }
  return mac;
}

std::array<uint8_t, kP2PHeartbeatSize> BuildP2PHeartbeat(std::string_view host_name,
                                                          std::string_view mac_text,
                                                          std::string_view account,
                                                          std::string_view device_id) {
  // Zero-filled, so bytes no field covers, such as 60-85, go out as zero.
  std::array<uint8_t, kP2PHeartbeatSize> d{};
  PutHeader(d.data(), kP2PHeartbeatSize, P2P_HEARTBEAT);
  PutText(d.data() + 22, 32, host_name);
  const auto mac = MacBytes(mac_text);
  std::copy(mac.begin(), mac.end(), d.begin() + 54);
  PutText(d.data() + 86, 32, account);
  PutText(d.data() + 118, 64, device_id);
  return d;
}

std::optional<uint16_t> P2PDatagramType(std::span<const uint8_t> received) {
  if (received.size() < kP2PHeaderSize) return std::nullopt;
  return GetU16(received.data() + 4);
}

HolePunchRecord ReadHolePunch(std::span<const uint8_t> datagram) {
  const uint8_t* p = datagram.data();
  HolePunchRecord r;
  r.origin = GetU16(p + 6);
  r.address_a = ReadRaw32(p + 8);
  r.port_a = GetU16(p + 12);
  r.address_b = ReadRaw32(p + 14);
  r.port_b = GetU16(p + 18);
  std::copy(p + 20, p + 32, r.passed.begin());
  return r;
}

uint16_t ReadAckOrigin(std::span<const uint8_t> datagram) { return GetU16(datagram.data() + 6); }

std::array<uint8_t, kP2PServerPunchSize> BuildServerPunchAnswer(const HolePunchRecord& record) {
  std::array<uint8_t, kP2PServerPunchSize> d{};
  PutHeader(d.data(), kP2PServerPunchSize, P2P_HOLE_PUNCH);
  // The two endpoints swap places: b goes where ReadHolePunch finds a. Bytes 6-7, the origin, stay
  // zero.
  PutRaw32(d.data() + 8, record.address_b);
  PutU16(d.data() + 12, record.port_b);
  PutRaw32(d.data() + 14, record.address_a);
  PutU16(d.data() + 18, record.port_a);
  std::copy(record.passed.begin(), record.passed.end(), d.begin() + 20);
  return d;
}

std::array<uint8_t, kP2PPeerPunchSize> BuildPeerPunchAnswer(const HolePunchRecord& record,
                                                             uint16_t source_port) {
  std::array<uint8_t, kP2PPeerPunchSize> d{};
  PutHeader(d.data(), kP2PPeerPunchSize, P2P_HOLE_PUNCH);
  PutRaw32(d.data() + 8, record.address_b);
  PutU16(d.data() + 12, record.port_b);
  PutRaw32(d.data() + 14, record.address_a);
  // The port passed in replaces the record's port_a; the 20 bytes end here, so passed is left out.
  PutU16(d.data() + 18, source_port);
  return d;
}
