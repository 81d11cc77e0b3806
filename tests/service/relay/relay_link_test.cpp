// The relay link against the stand-in device server: registration, relayed requests reaching
// the dispatcher and their wrapped replies, malformed frames that leave the link up, when the
// link runs at all, and reconnecting after the server ends it or the heartbeat moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/wire.h"
#include "service/state/globals.h"
#include "service/relay/relay_link.h"
#include "service/session/session.h"
#include "service/transport/dispatcher.h"
#include "tests/support/bytes.h"
#include "tests/service/relay/relay_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/tcp_client.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kOpEcho = 0x7A01;       // replies with its body and the requester's id
constexpr uint16_t kOpPackets = 0x7A02;    // sends three packets itself, no reply
constexpr uint16_t kOpTooLong = 0x7A03;    // a reply too long to be relayed
constexpr uint16_t kOpUnknown = 0x7AFF;    // never registered

// SetUp calls this before each test, but the registrations last for the whole process, so they are
// made once.
void RegisterLinkTestHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    OS_RegFunction(
        [](const Request& request, std::vector<uint8_t>& reply) {
          Bytes body(request.body.begin(), request.body.end());
          // The id is added to the body so that the reply shows which phone the dispatcher saw as
          // the requester.
          body.insert(body.end(), request.link.requester_id.begin(),
                      request.link.requester_id.end());
          reply = MakeFrame(kOpEcho, request.header.id, body);
          return 0;
        },
        kOpEcho);
    OS_RegFunction(
        [](const Request& request, std::vector<uint8_t>&) {
          // Each packet carries its index as its only body byte, which lets a test check the order
          // as well as the number. The reply is left untouched.
          for (uint8_t i = 0; i < 3; ++i)
            SendToLink(request.link, MakeFrame(kOpPackets, request.header.id, {i}));
          return 0;
        },
        kOpPackets);
    OS_RegFunction(
        [](const Request& request, std::vector<uint8_t>& reply) {
          // The frame is 65500 bytes in all and valid by itself, but the 134 bytes of wrapping
          // bring it to 65634, above the 65535 a 16-bit length can hold.
          reply = MakeFrame(kOpTooLong, request.header.id, Bytes(65500 - 8, 0x55));
          return 0;
        },
        kOpTooLong);
  });
}

// A relayed frame built here; length overrides its length field.
Bytes RelayedFrame(const std::string& phone, const Bytes& inner, int length = -1) {
  uint16_t total = length >= 0 ? static_cast<uint16_t>(length)
                               : static_cast<uint16_t>(134 + inner.size());
  return Cat({Be16(total), Be16(412), Be16(0x1009), Field(phone, 64), Zeros(64), inner});
}

// Listing the directory opens a descriptor of its own, which is counted too. It adds the same
// amount to each call, so two results can be compared with each other.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class RelayLinkTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    RegisterLinkTestHandlers();
  }
  // Comes back once the server reports the relay open, so a test can send through it at once.
  // Timers a test wants changed are set before this call, as the task starts running here.
  void StartRelay() {
    tasks_.Run(StartRecvInterLine);
    ASSERT_TRUE(WaitFor([&] { return server_.RelayOpen(); }, 20s)) << Log();
  }
};

TEST_F(RelayLinkTest, RegistersOnConnectAndAgainEveryPeriod) {
  g_ServiceTimes.relay_register = 100ms;
  StartRelay();
  ASSERT_TRUE(WaitFor([&] { return server_.Count(0x1008) >= 3; }, 20s));
  // Three registrations within a single session show that they are repeated on the same connection
  // and not caused by reconnecting.
  EXPECT_EQ(server_.RelaySessions(), 1);
  for (const auto& registration : server_.Requests(0x1008))
    EXPECT_EQ(registration.raw, Cat({{0x00, 0x46, 0x01, 0x9C, 0x10, 0x08}, Field("device-0001", 64)}));
  EXPECT_GE(CountLog("begain interline"), 1);
}

TEST_F(RelayLinkTest, RelayedRequestReachesTheDispatcherAndItsReplyGoesBackWrapped) {
  StartRelay();
  ASSERT_TRUE(phone_.Send(kOpEcho, 0x11223344, {1, 2, 3}));
  // Waits on the server's raw requests instead of the phone's frames, because the wrapping itself
  // is compared below.
  ASSERT_TRUE(WaitFor([&] { return server_.Count(0x1009) == 1; }, 10s));
  // A field exactly as wide as the id adds no padding, which matches the bare id the echo handler
  // appends.
  Bytes inner = MakeFrame(kOpEcho, 0x11223344, Cat({{1, 2, 3}, Field(phone_.Id(), phone_.Id().size())}));
  // The request carried the phone's id in its first field; the reply has the device id there and
  // the phone's id in the second.
  Bytes expected = Cat({Be16(static_cast<uint16_t>(134 + inner.size())), {0x01, 0x9C, 0x10, 0x09},
                        Field("device-0001", 64), Field(phone_.Id(), 64), inner});
  EXPECT_EQ(FirstDifference(server_.Requests(0x1009)[0].raw, expected), "same");
}

TEST_F(RelayLinkTest, PacketsAHandlerSendsItselfAreEachWrappedForItsPhone) {
  StartRelay();
  // Two phones share one link here, so only the id in the wrapping decides whose packets these
  // are. The idle phone must see none of them.
  RelayPhone other(server_, "relay-phone-0002");
  ASSERT_TRUE(other.Send(kOpPackets, 5, {}));
  for (uint8_t i = 0; i < 3; ++i) {
    auto frame = other.NextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, MakeFrame(kOpPackets, 5, {i}));
  }
  EXPECT_TRUE(phone_.NoFrameWithin(200ms));
}

TEST_F(RelayLinkTest, MalformedFramesAndUnknownRequestsAreDroppedWhileTheLinkStaysUp) {
  StartRelay();
  Bytes inner = MakeFrame(kOpEcho, 1, {7, 7});
  Bytes longer = inner;
  // The low byte of the length goes from 10 to 11, one byte more than is sent.
  longer[1] += 1;
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<size_t> pieces;
  };
  // Some of these break the framing, others are well framed but ask for something that is not
  // served over the relay or cannot be answered. For the phone the outcome is the same: no frame.
  const Case cases[] = {
      {"frame of 141 bytes", RelayedFrame(phone_.Id(), Bytes(7, 0), 141), {}},
      {"inner length above what came", RelayedFrame(phone_.Id(), longer), {}},
      {"garbage", Bytes(16, 0xEE), {}},
      {"unregistered inner opcode", RelayedFrame(phone_.Id(), MakeFrame(kOpUnknown, 1)), {}},
      {"relay opcode inside", RelayedFrame(phone_.Id(), MakeFrame(0x1009, 1)), {}},
      {"GUI request", RelayedFrame(phone_.Id(), MakeFrame(0x5001, 1)), {}},
      {"reply too long to relay", RelayedFrame(phone_.Id(), MakeFrame(kOpTooLong, 1)), {}},
  };
  uint32_t id = 100;
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.RelaySendRaw(c.bytes, c.pieces)) << c.what;
    // The next good request is answered, and nothing else came before its answer.
    ASSERT_TRUE(phone_.Send(kOpEcho, ++id, {9}));
    auto frame = phone_.NextFrame();
    ASSERT_TRUE(frame) << c.what;
    // The bad requests that hold a whole inner frame use id 1, while the good ones count from 101.
    // A stray answer would be read first and show up here as the wrong id.
    EXPECT_EQ(phone::Be32(*frame, 4), id) << c.what;
  }
  // A frame the server padded is served; the padding is no part of the request.
  ASSERT_TRUE(server_.RelaySendRaw(
      RelayedFrame(phone_.Id(), Cat({MakeFrame(kOpEcho, ++id, {5}), Zeros(6)})), {}));
  auto padded = phone_.NextFrame();
  ASSERT_TRUE(padded);
  // The echo returns the body it was given, so any of the 6 padding bytes taken into the request
  // would appear between the 5 and the phone's id.
  EXPECT_EQ(*padded, MakeFrame(kOpEcho, id, Cat({{5}, Field(phone_.Id(), phone_.Id().size())})));
  EXPECT_EQ(server_.RelaySessions(), 1);
  EXPECT_GE(CountLog("opcode error. 31487"), 1);  // 0x7AFF
}

TEST_F(RelayLinkTest, AHeaderSplitAcrossReadsIsReadWhole) {
  StartRelay();
  // The cuts fall inside the mark, two bytes into the phone's id, one byte before the header's
  // end, on both sides of that end (40 and 80), and after each of the first seven bytes.
  const std::vector<std::vector<size_t>> splits = {{3}, {8}, {69}, {40, 40}, {1, 1, 1, 1, 1, 1, 1}};
  uint32_t id = 0;
  for (const auto& pieces : splits) {
    ASSERT_TRUE(phone_.Send(kOpEcho, ++id, {4, 5}, pieces));
    auto frame = phone_.NextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, MakeFrame(kOpEcho, id, Cat({{4, 5}, Field(phone_.Id(), phone_.Id().size())})));
  }
}

TEST_F(RelayLinkTest, NoRelayConnectionWhileNotLoggedOnOrWithoutServer) {
  struct Case {
    const char* what;
    uint32_t login_result;
    bool server_known;
  };
  const Case cases[] = {
      {"no account", 4127, true},
      {"log-on refused", 4100, true},
      {"server unreachable", 4122, true},
      {"no server chosen", 0, false},
  };
  for (const Case& c : cases) {
    // Forgets what the previous round's connection left behind, since the checks below expect no
    // requests at all.
    server_.Clear();
    SetLogOnRtn(c.login_result);
    SetCurrentServer(c.server_known ? ServerEntry{server_.Address(), server_.Port()} : ServerEntry{});
    tasks_.Run(StartRecvInterLine);
    // The fixture sets the retry period to 50 ms, so a task that ignored the state would have had
    // about six chances to connect.
    std::this_thread::sleep_for(300ms);  // several retry periods
    EXPECT_TRUE(server_.Requests().empty()) << c.what;
    EXPECT_EQ(server_.Probes(), 0) << c.what;
    EXPECT_FALSE(InterLineControlOpen()) << c.what;
    SendInterLineExit();  // nothing to tell

    // Once logged on to a known server, the same task connects.
    SetLogOnRtn(0);
    // The task was started before the state became good, so a connection now proves that it keeps
    // checking and does not give up.
    SetCurrentServer({server_.Address(), server_.Port()});
    EXPECT_TRUE(WaitFor([&] { return server_.RelayOpen(); }, 20s)) << c.what;
    // Each round starts a task of its own, so the old one has to end first. Waiting for the server
    // to see the close keeps that connection out of the next round.
    ASSERT_TRUE(tasks_.Stop());
    ASSERT_TRUE(WaitFor([&] { return !server_.RelayOpen(); }, 20s));
  }
}

TEST_F(RelayLinkTest, ReconnectsAfterTheServerEndsTheLinkOrExitIsSaidAndLeaksNothing) {
  // Taken before the relay starts, so the count holds none of its sockets and must be reached
  // again at the end.
  const size_t descriptors = OpenDescriptors();
  StartRelay();
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"server closes", [&] { server_.RelayClose(); }},
      {"exit on the control socket", [] { SendInterLineExit(); }},
      {"server closes again", [&] { server_.RelayClose(); }},
  };
  int sessions = 1;
  for (const Case& c : cases) {
    // The exit message travels over the control socket, so ending the link before that socket is
    // open would leave nothing to receive it.
    ASSERT_TRUE(WaitFor([] { return InterLineControlOpen(); }, 20s));
    c.end();
    ++sessions;
    // The count proves that a new connection was made, from 1 up to 4 over the three cases, and
    // the open check that it is the one now in use.
    EXPECT_TRUE(WaitFor([&] { return server_.RelaySessions() == sessions && server_.RelayOpen(); },
                        20s))
        << c.what;
  }
  EXPECT_GE(CountLog("end run interline."), 3);
  // Two of the three ends come from the server closing the connection, and each of those is
  // expected to be logged as an error.
  EXPECT_GE(CountLog("get an interline error, exits"), 2);

  // Each connection's socket and control sockets are closed, and only once.
  ASSERT_TRUE(tasks_.Stop());
  ASSERT_TRUE(WaitFor([&] { return !server_.RelayOpen(); }, 20s));
  EXPECT_FALSE(InterLineControlOpen());
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == descriptors; }, 10s))
      << OpenDescriptors() << " descriptors open, " << descriptors << " before";
}

TEST_F(RelayLinkTest, HeartbeatMovingToAnotherServerMovesTheRelay) {
  // A second loopback address makes the two servers distinguishable by host alone, which the check
  // on the current server uses.
  FakeDeviceServer other("127.0.0.2");
  StoreAccount("user@example.com", "5f4dcc3b5aa765d61d8327deb882cf99");
  SetServerList({&server_, &other});
  g_ServiceTimes.heartbeat_period = 100ms;
  tasks_.Run(HeartBeat);
  StartRelay();

  // From here on the first server refuses the log-on, while the relay to it is still up. The
  // heartbeat has to choose the other server, and the relay must follow without being closed by
  // the first.
  server_.SetLogOnResult(4100);
  ASSERT_TRUE(WaitFor([&] { return other.RelayOpen(); }, 30s)) << Log();
  EXPECT_TRUE(WaitFor([&] { return !server_.RelayOpen(); }, 10s));
  EXPECT_EQ(GetCurrentServer().host, "127.0.0.2");
  // Still one session: the relay did not go back to the first server before moving.
  EXPECT_EQ(server_.RelaySessions(), 1);
  EXPECT_EQ(other.Requests(0x1008).front().device_id, "device-0001");
  EXPECT_GE(CountLog("end run interline."), 1);
}

}  // namespace
