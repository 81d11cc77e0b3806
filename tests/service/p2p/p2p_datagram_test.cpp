/*
 * Checks the P2P datagrams byte by byte: the heartbeat the PC sends, the type read from a received
 * datagram, and the two answers to a hole punch. For the answers, Punch makes a received datagram,
 * ReadHolePunch turns it into a record, and one of two builders makes the reply from that record.
 * Addresses, ports and trailing bytes all differ, so a swapped or misplaced field shows up.
 */
#include "service/p2p/p2p_datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace {

Bytes Raw(std::span<const uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

Bytes Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  const auto* p = reinterpret_cast<const uint8_t*>(&a);
  return Bytes(p, p + 4);
}

// A punch as the server or a phone sends it: origin, A, B, then 12 bytes passed on.
Bytes Punch(uint16_t length, uint16_t origin) {
  // The fields add up to 32 bytes: 6 of header, 2 of origin, 6 for each address with its port, and
  // 12 passed on. Another length would cut the datagram or pad it with zeros.
  Bytes d = Cat({Be16(length), Be16(412), Be16(3), Be16(origin), Addr("198.51.100.7"), Be16(4000),
                 Addr("192.0.2.9"), Be16(5000), {0xA1, 0xA2, 0xA3, 0xA4}, Be16(0xB1B2),
                 Be16(0xC1C2), Be16(0xD1D2), Be16(0xE1E2)});
  d.resize(length);
  return d;
}

TEST(P2PHeartbeat, IsTheExact214Bytes) {
  const Bytes expected =
      Cat({Be16(214), Be16(412), Be16(5), Bytes(16, 0), Field("my-pc", 32),
           {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, Bytes(26, 0), Field("user@example.org", 32),
           Field("0123456789abcdef", 64), Bytes(32, 0)});
  EXPECT_EQ(Raw(BuildP2PHeartbeat("my-pc", "00-1A-2B-3C-4D-5E", "user@example.org",
                                  "0123456789abcdef")),
            expected);
}

TEST(P2PHeartbeat, CutsTextsToTheirFieldsLessTheTerminator) {
  // Each text is longer than its field. The host name starts at 22, the account at 86 and the
  // device id at 118, and each must end in a zero byte.
  const auto d = BuildP2PHeartbeat(std::string(40, 'h'), "", std::string(40, 'a'),
                                   std::string(80, 'd'));
  EXPECT_EQ(Raw(std::span(d).subspan(22, 32)), Field(std::string(31, 'h'), 32));
  EXPECT_EQ(Raw(std::span(d).subspan(86, 32)), Field(std::string(31, 'a'), 32));
  EXPECT_EQ(Raw(std::span(d).subspan(118, 64)), Field(std::string(63, 'd'), 64));
}

TEST(P2PHeartbeat, MacTextInEveryFormGivesTheSameBytes) {
  const Bytes expected{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  // Separators and letter case do not matter, and the last form has none at all. Its seventh byte,
  // 77, is ignored once six are read.
  for (const char* text : {"00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e", "00-1a-2b-3c-4d-5e",
                           "00:1A:2B:3C:4D:5E", "001A2B3C4D5E77"}) {
    SCOPED_TRACE(text);
    const auto d = BuildP2PHeartbeat("", text, "", "");
    EXPECT_EQ(Raw(std::span(d).subspan(54, 6)), expected);
  }
}

// Only a datagram under 6 bytes has no type. A wrong mark or an impossible length still yields
// one, so a returned type does not mean the datagram is well formed.
TEST(P2PDatagramRead, TypeOfWhateverHasAHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<uint16_t> type;
  } cases[] = {
      {"shorter than a header", {0, 5, 1, 0x9c, 0}, std::nullopt},
      {"bare header", Cat({Be16(6), Be16(412), Be16(4)}), 4},
      {"another mark", Cat({Be16(32), Be16(413), Be16(3), Bytes(26, 0)}), 3},
      {"length above the bytes", Cat({Be16(33), Be16(412), Be16(3), Bytes(26, 0)}), 3},
      {"length below a header", Cat({Be16(5), Be16(412), Be16(3), Bytes(26, 0)}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(P2PDatagramType(c.bytes), c.type);
  }
}

TEST(P2PHolePunchAnswer, ToTheServerSwapsTheAddressesAndPassesTheRestOn) {
  // The origin arrives as 1 and goes back as 0, while the last 12 bytes return unchanged.
  const HolePunchRecord r = ReadHolePunch(Punch(32, 1));
  EXPECT_EQ(r.origin, 1);
  EXPECT_EQ(r.port_a, 4000);
  EXPECT_EQ(Raw(BuildServerPunchAnswer(r)),
            Cat({Be16(32), Be16(412), Be16(3), Be16(0), Addr("192.0.2.9"), Be16(5000),
                 Addr("198.51.100.7"), Be16(4000), {0xA1, 0xA2, 0xA3, 0xA4}, Be16(0xB1B2),
                 Be16(0xC1C2), Be16(0xD1D2), Be16(0xE1E2)}));
}

TEST(P2PHolePunchAnswer, ToAPhoneNamesTheSourcePort) {
  // 6001 takes the place of port 4000 beside the first address, and the 12 trailing bytes are left
  // out, which leaves 20.
  const HolePunchRecord r = ReadHolePunch(Punch(32, 0));
  EXPECT_EQ(Raw(BuildPeerPunchAnswer(r, 6001)),
            Cat({Be16(20), Be16(412), Be16(3), Be16(0), Addr("192.0.2.9"), Be16(5000),
                 Addr("198.51.100.7"), Be16(6001)}));
}

}  // namespace
