#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "service/log/clog.h"
#include "service/p2p/p2p_client.h"
#include "service/p2p/udt_channel.h"
#include "service/state/service_times.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

sockaddr_in Endpoint(const char* dotted, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

std::string Text(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

Bytes Punch(uint16_t length, uint16_t origin) {
  Bytes d = Cat({Be16(length), Be16(412), Be16(3), Be16(origin), {198, 51, 100, 7}, Be16(4000),
                 {192, 0, 2, 9}, Be16(5000), Bytes(12, 0x5A)});
  d.resize(length);
  return d;
}

Bytes Ack(uint16_t length, uint16_t origin) {
  Bytes d = Cat({Be16(length), Be16(412), Be16(4), Be16(origin), Bytes(14, 0)});
  d.resize(length);
  return d;
}

// The service log of one case, at DEBUG.
class LogCapture {
 public:
  LogCapture() {
    g_Log.SetThreshold(kLogDebug);
    g_Log.Open(dir_ / "Log.txt");
  }
  ~LogCapture() { g_Log.Close(); }
  std::string Text() const { return ReadFile(dir_ / "Log.txt"); }
  size_t Count(const std::string& part) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

 private:
  TempDir dir_;
};

// Records where the handlers send and which peers they start.
struct Recorder {
  std::vector<std::pair<std::string, size_t>> sends;  // destination, size
  std::vector<std::string> peers;
  P2PEndpoint endpoint{
      [this](std::span<const uint8_t> bytes, const sockaddr_in& to) {
        sends.emplace_back(Text(to), bytes.size());
      },
      [this](const sockaddr_in& peer) {
        peers.push_back(Text(peer));
        return start_peers;
      }};
  bool start_peers = true;  // what starting a peer answers
};

const sockaddr_in kServer = Endpoint("127.0.0.1", 7000);
const sockaddr_in kPhone = Endpoint("127.0.0.2", 7100);

TEST(P2PEndpoint, ServerPunchGivesSixSendsAlternatingPhoneAndServer) {
  Recorder r;
  r.endpoint.SetServer(kServer);
  r.endpoint.HandleDatagram(Punch(32, 1), kServer);
  const std::pair<std::string, size_t> phone{"198.51.100.7:4000", 32}, server{"127.0.0.1:7000", 32};
  EXPECT_EQ(r.sends, (std::vector{phone, server, phone, server, phone, server}));
  EXPECT_TRUE(r.peers.empty());
}

TEST(P2PEndpoint, ServerPunchIsTakenFromTheServersAddressOnAnyPort) {
  // The server may answer from another port than the one heartbeats go to; a port check
  // keeps nobody out, since a source address and port are as easy to forge as an address.
  Recorder r;
  r.endpoint.SetServer(kServer);
  r.endpoint.HandleDatagram(Punch(32, 1), Endpoint("127.0.0.1", 7001));
  const std::pair<std::string, size_t> phone{"198.51.100.7:4000", 32}, back{"127.0.0.1:7001", 32};
  EXPECT_EQ(r.sends, (std::vector{phone, back, phone, back, phone, back}));
}

TEST(P2PEndpoint, ServerPunchFromAnywhereElseGivesNoneAndOneLogLine) {
  struct Case {
    const char* name;
    std::optional<sockaddr_in> server;
    sockaddr_in source;
  } cases[] = {
      {"other address", kServer, Endpoint("127.0.0.9", 7000)},
      {"server not resolved yet", std::nullopt, kServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.endpoint.SetServer(c.server);
    const LogCapture log;
    for (int i = 0; i < 3; ++i) r.endpoint.HandleDatagram(Punch(32, 1), c.source);
    EXPECT_TRUE(r.sends.empty());
    EXPECT_EQ(log.Count("not from the p2p server"), 1u) << log.Text();
  }
}

// What a phone's UDT sends after its punch: handshakes of 64 bytes.
const Bytes kHandshake(64, 0);

TEST(P2PEndpoint, PhonePunchIsAnsweredThreeTimesAndThePeerStartedOnceItsBytesPayForIt) {
  Recorder r;
  r.endpoint.HandleDatagram(Punch(32, 0), kPhone);
  const std::pair<std::string, size_t> phone{"127.0.0.2:7100", 20};
  EXPECT_EQ(r.sends, (std::vector{phone, phone, phone}));
  // 32 bytes came and 60 went: a rendezvous is not paid for until the phone's UDT has sent
  // enough of its own handshakes.
  const uint64_t needed = (60 + UdtRendezvousBytes() + 2) / 3;
  uint64_t in = 32;
  while (in + kHandshake.size() < needed) {
    r.endpoint.HandleDatagram(kHandshake, kPhone);
    in += kHandshake.size();
    ASSERT_TRUE(r.peers.empty()) << in << " bytes in";
  }
  r.endpoint.HandleDatagram(kHandshake, kPhone);
  EXPECT_EQ(r.peers, std::vector<std::string>{"127.0.0.2:7100"});
  // Once only, while it runs.
  r.endpoint.HandleDatagram(kHandshake, kPhone);
  EXPECT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.sends.size(), 3u);
}

TEST(P2PEndpoint, APeerThatCouldNotStartIsChargedNothing) {
  Recorder r;
  r.start_peers = false;  // e.g. the list is full
  r.endpoint.HandleDatagram(Punch(32, 0), kPhone);
  for (int i = 0; i < 20 && r.peers.empty(); ++i) r.endpoint.HandleDatagram(kHandshake, kPhone);
  ASSERT_EQ(r.peers.size(), 1u);
  r.start_peers = true;
  r.endpoint.HandleDatagram(Bytes(6, 0), kPhone);  // the allowance is still there
  EXPECT_EQ(r.peers.size(), 2u);
}

TEST(P2PEndpoint, AtMostFourPhonesOfOneAddressAreHalfOpen) {
  Recorder r;
  const LogCapture log;
  for (uint16_t port = 1; port <= 6; ++port)
    r.endpoint.HandleDatagram(Punch(32, 0), Endpoint("127.0.0.9", port));
  r.endpoint.HandleDatagram(Ack(20, 0), Endpoint("127.0.0.9", 7));
  // Only the first four are answered; the others are neither answered nor started.
  EXPECT_EQ(r.sends.size(), 4 * 3u);
  for (uint16_t port = 5; port <= 7; ++port)
    for (int i = 0; i < 3; ++i) r.endpoint.HandleDatagram(kHandshake, Endpoint("127.0.0.9", port));
  EXPECT_TRUE(r.peers.empty());
  EXPECT_EQ(log.Count("too many p2p peers half open from 127.0.0.9"), 1u) << log.Text();
  // Other addresses are not held back.
  r.endpoint.HandleDatagram(Punch(32, 0), kPhone);
  EXPECT_EQ(r.sends.size(), 5 * 3u);
  // A rendezvous that ended makes room.
  r.endpoint.RendezvousEnded(Endpoint("127.0.0.9", 1));
  r.endpoint.HandleDatagram(Punch(32, 0), Endpoint("127.0.0.9", 8));
  EXPECT_EQ(r.sends.size(), 6 * 3u);
}

TEST(P2PEndpoint, WhenAllAreHeldTheOldestThatHasNotStartedMakesWay) {
  g_ServiceTimes.p2p_peer_limit = 1;  // room for four half-open phones in all
  Recorder r;
  const LogCapture log;
  // One that has started keeps its place; three that have not are older than the newcomer.
  r.endpoint.HandleDatagram(Punch(32, 0), Endpoint("127.0.0.10", 1));
  for (int i = 0; i < 4; ++i) r.endpoint.HandleDatagram(kHandshake, Endpoint("127.0.0.10", 1));
  ASSERT_EQ(r.peers.size(), 1u);
  for (const char* forged : {"127.0.0.11", "127.0.0.12", "127.0.0.13"})
    r.endpoint.HandleDatagram(Punch(32, 0), Endpoint(forged, 1));
  r.endpoint.HandleDatagram(Punch(32, 0), kPhone);
  EXPECT_EQ(r.sends.size(), 5 * 3u);  // the newcomer is answered
  for (int i = 0; i < 4; ++i) {
    r.endpoint.HandleDatagram(kHandshake, kPhone);
    r.endpoint.HandleDatagram(kHandshake, Endpoint("127.0.0.11", 1));  // the oldest, gone
  }
  EXPECT_EQ(r.peers, (std::vector<std::string>{"127.0.0.10:1", "127.0.0.2:7100"}));
  EXPECT_EQ(log.Count("too many"), 0u) << log.Text();
  g_ServiceTimes = ServiceTimes();
}

TEST(P2PEndpoint, APhoneWhoseRendezvousNeverStartedIsForgotten) {
  g_ServiceTimes.p2p_half_open = std::chrono::milliseconds(0);
  Recorder r;
  const LogCapture log;
  r.endpoint.HandleDatagram(Punch(32, 0), kPhone);
  r.endpoint.ForgetSilentPeers();
  EXPECT_EQ(log.Count("127.0.0.2:7100 never answered"), 1u) << log.Text();
  for (int i = 0; i < 4; ++i) r.endpoint.HandleDatagram(kHandshake, kPhone);  // held no longer
  EXPECT_TRUE(r.peers.empty());
  // One whose rendezvous runs is kept until it has ended.
  r.endpoint.HandleDatagram(Punch(32, 0), kPhone);
  for (int i = 0; i < 4; ++i) r.endpoint.HandleDatagram(kHandshake, kPhone);
  ASSERT_EQ(r.peers.size(), 1u);
  r.endpoint.ForgetSilentPeers();
  EXPECT_EQ(log.Count("never answered"), 1u) << log.Text();
  g_ServiceTimes = ServiceTimes();
}

TEST(P2PEndpoint, DatagramsAreSizedByWhatArrived) {
  const Bytes punch = Punch(32, 0);
  const Bytes ack = Ack(20, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t sends;
    size_t peers;
  } cases[] = {
      {"punch of 31 bytes", Punch(31, 0), 0, 0},
      {"punch of 32 bytes", Punch(32, 0), 3, 1},
      // The length field and the mark are not looked at: the bytes that came decide.
      {"punch of 32 bytes claiming 20", Cat({Be16(20), Bytes(punch.begin() + 2, punch.end())}), 3,
       1},
      {"punch of 31 bytes claiming 32", Cat({Be16(32), Bytes(punch.begin() + 2, punch.end() - 1)}),
       0, 0},
      {"punch without the mark", Cat({Be16(32), Be16(999), Bytes(punch.begin() + 4, punch.end())}),
       3, 1},
      {"ack of 19 bytes", Ack(19, 0), 0, 0},
      {"ack of 20 bytes from the phone", Ack(20, 0), 0, 1},
      {"ack of 20 bytes claiming 200", Cat({Be16(200), Bytes(ack.begin() + 2, ack.end())}), 0, 1},
      {"ack of 20 bytes from the server", Ack(20, 1), 0, 0},
      {"heartbeat type", Cat({Be16(32), Be16(412), Be16(5), Bytes(26, 0)}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.endpoint.SetServer(kServer);
    r.endpoint.HandleDatagram(c.bytes, kPhone);
    EXPECT_EQ(r.sends.size(), c.sends);
    // A phone taken as one starts once its handshakes follow.
    for (int i = 0; i < 4; ++i) r.endpoint.HandleDatagram(kHandshake, kPhone);
    EXPECT_EQ(r.peers.size(), c.peers);
  }
}

}  // namespace
