// The discovery and wake-up datagrams, byte by byte, and which datagrams ask for an answer.
#include <gtest/gtest.h>
#include <net/if.h>

#include "platform/net_info.h"
#include "service/lan/lan_broadcast.h"
#include "tests/support/bytes.h"
#include "tests/support/lan_phone.h"

namespace {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The expected layout, built apart from the code under test: mark at 0, a fixed 412 at 2, type at
// 4, account at 6, 36 zero bytes from 38, port at 74, host at 78 and id at 142, which makes 206
// bytes in all.
Bytes Answer(const std::string& account, uint16_t port, const std::string& host,
             const std::string& id) {
  return Cat({Text("vd"), Be16(412), Be16(2), Field(account, 32), Zeros(32), Zeros(4),
              Be16(port), Be16(0), Field(host, 64), Field(id, 64)});
}

TEST(DiscoveryAnswer, FieldsAtTheirOffsetsCutToTheirWidths) {
  const std::string long_account(40, 'a');
  const std::string long_host(70, 'h');
  struct Case {
    DiscoveryAnswerFields fields;
    Bytes expected;
  } cases[] = {
      {{"me@example.com", 15002, "desk", "3f2a-77"},
       Answer("me@example.com", 15002, "desk", "3f2a-77")},
      // Full widths keep no terminator: the phone reads them with a bound.
      {{long_account, 65535, long_host, std::string(63, 'i')},
       Answer(long_account.substr(0, 32), 65535, long_host.substr(0, 64), std::string(63, 'i'))},
      {{"", 0, "", ""}, Answer("", 0, "", "")},
  };
  for (const Case& c : cases) {
    auto answer = BuildDiscoveryAnswer(c.fields);
    EXPECT_EQ(Bytes(answer.begin(), answer.end()), c.expected) << c.fields.account;
    ASSERT_EQ(c.expected.size(), 206u);
  }
  // Raw offsets check the layout without the Answer helper, so a mistake shared by helper and
  // builder would still show. The two bytes of 0x1234 differ, so a port left in little-endian
  // order fails here.
  auto answer = BuildDiscoveryAnswer({"me", 0x1234, "pc", "id-9"});
  EXPECT_EQ(answer[74], 0x12);
  EXPECT_EQ(answer[75], 0x34);
  EXPECT_EQ(Bytes(answer.begin() + 38, answer.begin() + 74), Zeros(36));
  EXPECT_EQ(Bytes(answer.begin() + 142, answer.begin() + 146), Text("id-9"));
}

// Six bytes are enough to ask, and what follows them is ignored, as the 507 extra zeros show. The
// mark is case-sensitive. 0x0400 travels as 04 00, which a little-endian read without conversion
// would take for 4.
TEST(DiscoveryRequest, OnlyVdWithType4Or5AsksForAnAnswer) {
  struct Case {
    Bytes datagram;
    bool asks;
  } cases[] = {
      {Cat({Text("vd"), Be16(412), Be16(4)}), true},
      {Cat({Text("vd"), Be16(412), Be16(5)}), true},
      {Cat({Text("vd"), Be16(412), Be16(5), Zeros(507)}), true},
      {Cat({Text("vd"), Be16(412), Be16(6)}), false},
      {Cat({Text("vd"), Be16(412), Be16(3)}), false},
      {Cat({Text("vd"), Be16(412), Be16(0x0400)}), false},  // type is in network order
      {Cat({Text("vd"), Be16(412), Bytes{0}}), false},      // 5 bytes
      {Cat({Text("vx"), Be16(412), Be16(4)}), false},
      {Cat({Text("Vd"), Be16(412), Be16(4)}), false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDiscoveryRequest(c.datagram), c.asks) << Hex(c.datagram);
}

TEST(WakeupDatagram, LengthOpcodeIdAndMacTexts) {
  const std::vector<std::string> two = {"00-1A-2B-3C-4D-5E", "A0-B1-C2-D3-E4-F5"};
  // 108 is 6 bytes of header, 64 of id, 2 for the adapter count and 18 for each of two MACs, 17
  // characters plus a terminator. The first field therefore grows with the list.
  Bytes expected = Cat({Be16(108), Be16(0), Be16(0x3101), Field("pc-id-1", 64), Be16(2),
                        Field("00-1A-2B-3C-4D-5E", 18), Field("A0-B1-C2-D3-E4-F5", 18)});
  EXPECT_EQ(BuildWakeupDatagram("pc-id-1", two), expected);

  // The id keeps its terminator in the 64 bytes; no adapter gives the bare 72 bytes.
  const std::string long_id(70, 'x');
  expected = Cat({Be16(72), Be16(0), Be16(0x3101), Field(long_id, 63), Zeros(1), Be16(0)});
  EXPECT_EQ(BuildWakeupDatagram(long_id, {}), expected);
}

TEST(WakeupBroadcastAddresses, FromEachAdaptersNetmask) {
  // An adapter needs all three flags: eth3 lacks only IFF_RUNNING, while lo and tun0 lack
  // IFF_BROADCAST. The remaining rejected rows have the flags and fail on their netmask alone.
  const unsigned up = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
  const std::vector<AdapterAddress> adapters = {
      {"lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0"},
      {"eth0", up, "192.168.1.5", "255.255.255.0"},
      {"eth0", up, "192.168.1.6", "255.255.255.0"},     // same subnet: once
      {"eth1", up, "10.20.30.40", "255.255.0.0"},       // not a /24
      {"eth2", up, "172.16.5.9", "255.255.255.240"},
      {"eth3", up & ~IFF_RUNNING, "10.9.9.9", "255.255.255.0"},  // cable out
      {"tun0", IFF_UP | IFF_RUNNING | IFF_POINTOPOINT, "10.8.0.1", "255.255.255.0"},
      {"eth4", up, "10.1.1.1", "255.255.255.254"},      // a /31 has no broadcast address
      {"eth5", up, "10.2.2.2", "255.255.255.255"},
      {"eth6", up, "10.3.3.3", ""},
      {"eth7", up, "10.4.4.4", "255.0.255.0"},          // not a netmask
  };
  EXPECT_EQ(SelectBroadcastAddresses(adapters),
            (std::vector<std::string>{"192.168.1.255", "10.20.255.255", "172.16.5.15"}));
}

}  // namespace
