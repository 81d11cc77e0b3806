#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/frame.h"
#include "common/unique_fd.h"
#include "common/wire.h"
#include "service/device/peer_login.h"
#include "service/log/clog.h"
#include "service/p2p/p2p_client.h"
#include "service/p2p/udt_channel.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/trans_session.h"
#include "service/transport/dispatcher.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udt_phone.h"

namespace {

constexpr uint16_t kEcho = 0x7E01;    // answers its own frame
constexpr uint16_t kStream = 0x7E02;  // answers with kStreamPackets packets as a link stream
constexpr uint16_t kLogin = 0x7E03;   // marks its link logged in and keeps it
constexpr uint32_t kStreamPackets = 3000;
constexpr size_t kPacketSize = 1000;

// Packet i: header (length, kStream, id i) and a body of the byte i % 251.
class CountingStream : public LinkStream {
 public:
  bool Fill(StreamOutput& out, size_t budget) override {
    for (size_t used = 0; used < budget && next_ < kStreamPackets; used += kPacketSize, ++next_) {
      Bytes packet = Cat({Be16(kPacketSize), Be16(kStream), Be32(next_),
                          Bytes(kPacketSize - 8, static_cast<uint8_t>(next_ % 251))});
      if (!out.Write(packet)) return false;
    }
    return next_ < kStreamPackets;
  }

 private:
  uint32_t next_ = 0;
};

// Links of kind kUdt that ended, by id.
struct Closes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint64_t> ids;
  std::optional<Link> logged_in;  // the link kLogin came by
};
Closes& UdtCloses() {
  static Closes closes;
  return closes;
}

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OS_RegFunction([](const Request& r, std::vector<uint8_t>& reply) {
      reply = Cat({Be16(static_cast<uint16_t>(8 + r.body.size())), Be16(kEcho), Be32(r.header.id),
                   Bytes(r.body.begin(), r.body.end())});
      return 0;
    }, kEcho);
    OS_RegFunction([](const Request& r, std::vector<uint8_t>&) {
      StartLinkStream(r.link, std::make_unique<CountingStream>());
      return 0;
    }, kStream);
    OS_RegFunction([](const Request& r, std::vector<uint8_t>& reply) {
      MarkLinkLoggedIn(r.link);
      auto session = std::make_shared<TransSession>();
      session->owner = OwnerOf(r.link);
      PutTransSession(r.header.id, session);
      {
        std::lock_guard lock(UdtCloses().mutex);
        UdtCloses().logged_in = r.link;
      }
      reply = Cat({Be16(8), Be16(kLogin), Be32(r.header.id)});
      return 0;
    }, kLogin);
    // The login table and the sessions start listening with their first entry; listeners run in the order they
    // came, so it goes first and a close seen here has already cleared the login.
    Link first;
    first.id = NewLinkId();
    first.kind = LinkKind::kUdt;
    MarkLinkLoggedIn(first);
    ForgetLink(first);
    auto session = std::make_shared<TransSession>();
    session->owner = OwnerOf(first);
    PutTransSession(0x7E0000, session);
    TakeTransSession(0x7E0000);
    AddLinkCloseListener([](const Link& link) {
      if (link.kind != LinkKind::kUdt) return;
      Closes& c = UdtCloses();
      std::lock_guard lock(c.mutex);
      c.ids.push_back(link.id);
      c.changed.notify_all();
    });
  });
}

size_t CountEntries(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

Bytes Frame(uint16_t opcode, uint32_t id, const Bytes& body = {}) {
  return Cat({Be16(static_cast<uint16_t>(8 + body.size())), Be16(opcode), Be32(id), body});
}

class UdtChannel : public testing::Test {
 protected:
  void SetUp() override {
    RegisterOnce();
    g_StopFlag = false;
    g_ServiceTimes.p2p_socket = std::chrono::milliseconds(50);
    g_Log.SetThreshold(kLogDebug);
    ASSERT_TRUE(g_Log.Open(log_dir_ / "Log.txt"));
    udp_ = UniqueFd(InitP2PUdpSock());
    ASSERT_TRUE(udp_);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(udp_.Get(), reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    loop_ = std::thread([this] { RunP2PClient(udp_.Get(), [](P2PEndpoint&) {}); });
  }
  void TearDown() override {
    g_StopFlag = true;
    loop_.join();
    g_StopFlag = false;
    g_ServiceTimes = ServiceTimes();
    g_Log.Close();
    if (HasFailure()) {
      // What became of the rendezvous, for a failure under load.
      std::istringstream log(ReadFile(log_dir_ / "Log.txt"));
      for (std::string line; std::getline(log, line);)
        if (line.find("rendezvous") != std::string::npos) std::cerr << line << "\n";
    }
  }

  // Waits until the log holds part; false after 40 s.
  bool WaitForLog(const std::string& part) {
    return WaitFor(
        [&] { return ReadFile(log_dir_ / "Log.txt").find(part) != std::string::npos; },
        std::chrono::seconds(40));
  }

  // Punches until the rendezvous succeeds (the punch opens the PC's side).
  void Open(UdtPhone& phone) {
    phone.Punch(port_);
    ASSERT_TRUE(phone.Connect(port_));
  }

  size_t ClosesSoFar() {
    std::lock_guard lock(UdtCloses().mutex);
    return UdtCloses().ids.size();
  }
  void WaitForCloses(size_t count) {
    Closes& c = UdtCloses();
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return c.ids.size() >= count; });
  }

  TempDir log_dir_;
  UniqueFd udp_;
  uint16_t port_ = 0;
  std::thread loop_;
};

std::string EndpointText(uint32_t host, uint16_t port) {
  return "127.0.0." + std::to_string(host & 0xFF) + ":" + std::to_string(port);
}

// The first datagrams a phone's UDT sends after its punch are handshakes of this size.
const Bytes kHandshakeSized(64, 0);

Bytes PhoneAck() { return Cat({Be16(20), Be16(412), Be16(4), Be16(0), Bytes(14, 0)}); }

TEST_F(UdtChannel, ASourceThatNeverAnswersGetsAtMostThreeTimesWhatItSent) {
  // A source address is forged easily: what the PC sends back goes to a victim that never
  // asked for it, and never answers.
  g_ServiceTimes.p2p_half_open = std::chrono::milliseconds(300);
  struct Case {
    const char* name;
    bool punch;          // else an acknowledgement
    bool handshakes;     // then datagrams like a phone's first UDT handshakes, enough for a
                         // rendezvous to start
    const char* until;   // the log line after which the PC sends it nothing more
  } cases[] = {
      {"a punch alone", true, false, "never answered"},
      {"an acknowledgement alone", false, false, "never answered"},
      {"a punch and datagrams like handshakes", true, true, "not done in time"},
      {"an acknowledgement and datagrams like handshakes", false, true, "not done in time"},
  };
  uint32_t host = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdtPhone victim(LoopbackHost(++host));
    size_t in = 0;
    if (c.punch) {
      victim.Punch(port_);
      in += 32;
    } else {
      victim.SendDatagram(port_, PhoneAck());
      in += 20;
    }
    while (c.handshakes && 3 * in < 60 + UdtRendezvousBytes()) {
      victim.SendDatagram(port_, kHandshakeSized);
      in += kHandshakeSized.size();
    }
    EXPECT_TRUE(WaitForLog(EndpointText(LoopbackHost(host), victim.Port()) + " " + c.until));
    size_t out = 0, datagrams = 0;
    while (auto d = victim.ReceiveDatagram(std::chrono::milliseconds(100))) {
      out += d->size();
      ++datagrams;
    }
    EXPECT_LE(out, 3 * in) << datagrams << " datagrams";
    if (c.punch) {
      EXPECT_GE(datagrams, 3u);  // the punch is answered all the same
    }
  }
}

TEST_F(UdtChannel, PunchesFromManyPortsOfOneHostLeaveRoomForOtherPhones) {
  // 64 sources of one host that punch and go on sending, yet never finish a rendezvous.
  const auto punchers = UdtPhone::PunchFlood(port_, LoopbackHost(9), 64);
  EXPECT_TRUE(WaitForLog("too many p2p peers half open from 127.0.0.9"));
  // The flood may overrun the port's receive queue: the phone punches again until answered,
  // as a phone does.
  UdtPhone phone;
  phone.PunchUntilAnswered(port_, std::chrono::seconds(20));
  ASSERT_TRUE(phone.Connect(port_));
  ASSERT_TRUE(phone.Send(Frame(kEcho, 1)));
  EXPECT_EQ(phone.Receive(), Frame(kEcho, 1));
}

TEST_F(UdtChannel, CarriesRepliesAndLongStreamsOneMessageEach) {
  UdtPhone phone;
  Open(phone);
  ASSERT_TRUE(phone.Send(Frame(kEcho, 7, {1, 2, 3})));
  EXPECT_EQ(phone.Receive(), Frame(kEcho, 7, {1, 2, 3}));

  ASSERT_TRUE(phone.Send(Frame(kStream, 8)));
  for (uint32_t i = 0; i < kStreamPackets; ++i) {
    const auto m = phone.Receive();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), kPacketSize);
    ASSERT_EQ(GetU32(m->data() + 4), i);
    ASSERT_EQ((*m)[kPacketSize - 1], i % 251);
  }
  // A reply after the stream comes behind it.
  ASSERT_TRUE(phone.Send(Frame(kEcho, 9)));
  EXPECT_EQ(phone.Receive(), Frame(kEcho, 9));
}

TEST_F(UdtChannel, MessagesAreDispatchedWithTheBodyThatArrivedUpToTheirLength) {
  UdtPhone phone;
  Open(phone);
  const Bytes dropped[] = {
      {0, 8, 0x7E, 0x01, 0, 0, 0},                              // 7 bytes: no header
      Cat({Be16(7), Be16(kEcho), Be32(1)}),                     // length below a header
      Cat({Be16(2049), Be16(kEcho), Be32(3), Bytes(2041, 0)}),  // above 2048
  };
  for (const Bytes& m : dropped) ASSERT_TRUE(phone.Send(m));
  // A length above the bytes that came: served with what came.
  ASSERT_TRUE(phone.Send(Cat({Be16(20), Be16(kEcho), Be32(2), Bytes{1, 2, 3, 4}})));
  // Bytes past the length are not the frame's.
  ASSERT_TRUE(phone.Send(Cat({Be16(9), Be16(kEcho), Be32(5), Bytes{7, 8, 9}})));
  ASSERT_TRUE(phone.Send(Frame(kEcho, 4, {9})));
  std::vector<Bytes> replies;
  while (replies.empty() || replies.back() != Frame(kEcho, 4, {9})) {
    auto m = phone.Receive();
    ASSERT_TRUE(m);
    replies.push_back(*m);
  }
  EXPECT_EQ(replies, (std::vector<Bytes>{Frame(kEcho, 2, {1, 2, 3, 4}), Frame(kEcho, 5, {7}),
                                         Frame(kEcho, 4, {9})}));
}

TEST_F(UdtChannel, APhoneThatGoesClosesItsLinkOnceWithItsLoginAndSessions) {
  const size_t before = ClosesSoFar();
  Link logged_in;
  {
    UdtPhone phone;
    Open(phone);
    ASSERT_TRUE(phone.Send(Frame(kLogin, 0x7E0001)));
    ASSERT_TRUE(phone.Receive());
    ASSERT_TRUE(FindTransSession(0x7E0001));
    std::lock_guard lock(UdtCloses().mutex);
    ASSERT_TRUE(UdtCloses().logged_in);
    logged_in = *UdtCloses().logged_in;
  }
  WaitForCloses(before + 1);
  EXPECT_FALSE(IsLinkLoggedIn(logged_in));
  EXPECT_FALSE(FindTransSession(0x7E0001));
  {
    std::lock_guard lock(UdtCloses().mutex);
    EXPECT_EQ(UdtCloses().ids.back(), logged_in.id);
  }
  // A second punch of another phone is served: the list has room again.
  UdtPhone phone;
  Open(phone);
  ASSERT_TRUE(phone.Send(Frame(kEcho, 2)));
  EXPECT_EQ(phone.Receive(), Frame(kEcho, 2));
  std::lock_guard lock(UdtCloses().mutex);
  EXPECT_EQ(UdtCloses().ids.size(), before + 1);
}

TEST_F(UdtChannel, TwentyPhonesComeAndGoWithoutLeavingSocketsOrThreads) {
  {
    UdtPhone warm;  // UDT's own lasting threads start with the first channel
    Open(warm);
  }
  WaitForCloses(ClosesSoFar());
  const size_t closes = ClosesSoFar();
  const size_t fds = CountEntries("/proc/self/fd");
  const size_t threads = CountEntries("/proc/self/task");
  {
    std::vector<std::unique_ptr<UdtPhone>> phones;
    std::vector<std::thread> connects;
    // Each from an address of its own: one address may hold only a few rendezvous at once.
    for (uint32_t i = 0; i < 20; ++i)
      phones.push_back(std::make_unique<UdtPhone>(LoopbackHost(20 + i)));
    for (auto& p : phones) connects.emplace_back([&, phone = p.get()] { Open(*phone); });
    for (auto& t : connects) t.join();
    for (uint32_t i = 0; i < 20; ++i) {
      ASSERT_TRUE(phones[i]->Send(Frame(kEcho, i)));
      ASSERT_EQ(phones[i]->Receive(), Frame(kEcho, i));
    }
  }
  WaitForCloses(closes + 20);
  // UDT ends a closed channel's threads and sockets in its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((CountEntries("/proc/self/fd") > fds || CountEntries("/proc/self/task") > threads) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(CountEntries("/proc/self/fd"), fds);
  EXPECT_LE(CountEntries("/proc/self/task"), threads);
}

}  // namespace

namespace {

sockaddr_in LoopbackPeer(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A peer's socket is bound to the port before it is connected; meanwhile it must take nothing.
TEST(P2PPort, AnUnconnectedSocketJoiningThePortTakesNoDatagrams) {
  UniqueFd main(InitP2PUdpSock());
  ASSERT_TRUE(main);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(main.Get(), reinterpret_cast<sockaddr*>(&bound), &size);
  UniqueFd joining(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
  int on = 1;
  setsockopt(joining.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(joining.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  ASSERT_EQ(bind(joining.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);

  // From many source ports, since the kernel spreads datagrams by their addresses.
  const sockaddr_in to = LoopbackPeer(ntohs(bound.sin_port));
  for (int i = 0; i < 64; ++i) {
    UniqueFd sender(socket(AF_INET, SOCK_DGRAM, 0));
    const uint8_t byte = static_cast<uint8_t>(i);
    sendto(sender.Get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int at_main = 0;
  uint8_t byte;
  while (at_main < 64 && recv(main.Get(), &byte, 1, 0) == 1) ++at_main;
  EXPECT_EQ(at_main, 64);
  EXPECT_LT(recv(joining.Get(), &byte, 1, 0), 0);
}

TEST(UdtPeerList, KnownPeersAndPeersBeyondTheCapAreNotAdded) {
  g_ServiceTimes.p2p_peer_limit = 2;
  UniqueFd udp(InitP2PUdpSock());
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(udp.Get(), reinterpret_cast<sockaddr*>(&bound), &size);
  {
    // Nobody answers these rendezvous: they run until UDT gives them up.
    UdtPeers peers(ntohs(bound.sin_port));
    EXPECT_TRUE(peers.Add(LoopbackPeer(9)));
    EXPECT_FALSE(peers.Add(LoopbackPeer(9)));
    EXPECT_TRUE(peers.Add(LoopbackPeer(10)));
    EXPECT_FALSE(peers.Add(LoopbackPeer(11)));
    EXPECT_EQ(peers.Count(), 2u);
    peers.CloseAll();  // mutes the running connects and waits for their threads
    EXPECT_EQ(peers.Count(), 0u);
    EXPECT_FALSE(peers.Add(LoopbackPeer(12)));
  }
  g_ServiceTimes = ServiceTimes();
}

TEST(UdtPeerList, AMutedRendezvousGivesUpItsPlaceAndWaitsInAPoolOfItsOwn) {
  g_ServiceTimes.p2p_peer_limit = 2;
  g_ServiceTimes.p2p_muted_limit = 3;
  g_ServiceTimes.p2p_rendezvous = std::chrono::milliseconds(100);
  g_ServiceTimes.p2p_half_open = std::chrono::minutes(10);  // one refusal line in the test
  TempDir log_dir;
  g_Log.SetThreshold(kLogDebug);
  ASSERT_TRUE(g_Log.Open(log_dir / "Log.txt"));
  UniqueFd udp(InitP2PUdpSock());
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(udp.Get(), reinterpret_cast<sockaddr*>(&bound), &size);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint16_t> told;
  // Told of by the time it is muted, not when UDT gives it up after 30 s.
  auto wait_told = [&](size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return told.size() >= count; });
  };
  {
    // Nobody answers these rendezvous: each is muted after 100 ms and runs on until UDT gives it
    // up.
    UdtPeers peers(ntohs(bound.sin_port), [&](const sockaddr_in& peer) {
      std::lock_guard lock(mutex);
      told.push_back(ntohs(peer.sin_port));
      changed.notify_all();
    });
    EXPECT_TRUE(peers.Add(LoopbackPeer(9)));
    EXPECT_TRUE(peers.Add(LoopbackPeer(10)));
    EXPECT_FALSE(peers.Add(LoopbackPeer(11)));  // both places run
    EXPECT_FALSE(peers.Add(LoopbackPeer(12)));
    ASSERT_TRUE(wait_told(2));
    EXPECT_TRUE(peers.Add(LoopbackPeer(11)));
    // Two muted and one running would overfill the pool of three once that one is muted too.
    EXPECT_FALSE(peers.Add(LoopbackPeer(12)));
    ASSERT_TRUE(wait_told(3));
    EXPECT_FALSE(peers.Add(LoopbackPeer(12)));  // the pool is full, both places free
    EXPECT_EQ(peers.Count(), 3u);
    peers.CloseAll();  // waits for UDT's own time-outs
  }
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<uint16_t>{9, 10, 11}));  // once each
  const std::string log = ReadFile(log_dir / "Log.txt");
  size_t refusals = 0;
  for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 1u) << log;
  EXPECT_NE(log.find("too many p2p channels (2 running, 0 muted), rendezvous with 127.0.0.1:11 "
                     "refused."),
            std::string::npos)
      << log;
  g_Log.Close();
  g_ServiceTimes = ServiceTimes();
}

}  // namespace

namespace {

TEST(UdtPeerList, RendezvousCountAgainstTheirAddressUntilTheyAreClosed) {
  g_ServiceTimes.p2p_half_open_per_address = 2;
  g_ServiceTimes.p2p_rendezvous = std::chrono::milliseconds(100);
  UniqueFd udp(InitP2PUdpSock());
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(udp.Get(), reinterpret_cast<sockaddr*>(&bound), &size);
  std::mutex mutex;
  std::condition_variable changed;
  size_t told = 0;
  {
    UdtPeers peers(ntohs(bound.sin_port), [&](const sockaddr_in&) {
      std::lock_guard lock(mutex);
      ++told;
      changed.notify_all();
    });
    EXPECT_TRUE(peers.Add(LoopbackPeer(9)));
    EXPECT_TRUE(peers.Add(LoopbackPeer(10)));
    EXPECT_FALSE(peers.Add(LoopbackPeer(11)));  // two of the address run
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return told >= 2; }));
    }
    // Muted, they count on until they are closed.
    EXPECT_TRUE(WaitFor([&] { return peers.Count() == 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(peers.Add(LoopbackPeer(11)));
    peers.CloseAll();
  }
  g_ServiceTimes = ServiceTimes();
}

}  // namespace
