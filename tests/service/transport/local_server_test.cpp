#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "service/state/globals.h"
#include "service/log/clog.h"
#include "service/transport/dispatcher.h"
#include "service/transport/link.h"
#include "service/transport/local_server.h"
#include "service/transport/os_layer.h"
#include "service/transport/transport_times.h"
#include "tests/service/transport/test_handlers.h"
#include "tests/support/child_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A local server on a free port, run on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(bool accept = true) {
    RegisterTestHandlers();
    std::promise<uint16_t> bound;
    auto port = bound.get_future();
    thread_ = std::thread([this, &bound] {
      bool told = false;
      server_.Run(0, [&](uint16_t p) {
        told = true;
        bound.set_value(p);
      });
      if (!told) bound.set_value(0);
    });
    port_ = port.wait_for(10s) == std::future_status::ready ? port.get() : 0;
    if (accept) server_.EnableAccept();
  }
  ~RunningServer() {
    server_.Stop();
    thread_.join();
  }
  int Port() const { return port_; }
  LocalServer& Server() { return server_; }

 private:
  LocalServer server_;
  std::thread thread_;
  int port_ = 0;
};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A frame whose length field says what the test wants, whatever follows.
Bytes WithLength(Bytes frame, uint16_t length) {
  frame[0] = static_cast<uint8_t>(length >> 8);
  frame[1] = static_cast<uint8_t>(length);
  return frame;
}

std::optional<Echo> RecvEcho(TcpClient& client) {
  auto frame = client.RecvFrame();
  if (!frame) return std::nullopt;
  return ParseEcho(*frame);
}

// ---- how the bytes arrive ----

struct SplitCase {
  const char* name;
  std::vector<size_t> cuts;  // send boundaries inside the two-frame stream; empty: one write
  bool byte_by_byte;
};

class FrameSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(FrameSplitTest, TwoFramesGetTwoRepliesInOrder) {
  RunningServer server;
  ASSERT_NE(server.Port(), 0);
  TcpClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  Bytes stream = Join({MakeFrame(kEcho, 1, {'a', 'b', 'c'}), MakeFrame(kEcho, 2, {'x'})});

  std::vector<size_t> cuts = GetParam().cuts;
  if (GetParam().byte_by_byte)
    for (size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t to : cuts) {
    ASSERT_TRUE(client.Send(Bytes(stream.begin() + from, stream.begin() + to)));
    from = to;
  }

  auto first = RecvEcho(client);
  auto second = RecvEcho(client);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->body, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(second->body, (Bytes{'x'}));
}

INSTANTIATE_TEST_SUITE_P(
    Arrival, FrameSplitTest,
    testing::Values(SplitCase{"BackToBackInOneWrite", {}, false},
                    SplitCase{"CutInsideHeaderAndBody", {3, 9, 13, 15}, false},
                    SplitCase{"OneBytePerWrite", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the handler is told about the body ----

struct BodyCase {
  const char* name;
  uint16_t length;   // the header's length field
  size_t body_sent;  // bytes that follow the header
  uint32_t size_seen;
  bool null_seen;
};

class BodyLengthTest : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyLengthTest, HandlerSeesTheBodyThatArrived) {
  const auto& c = GetParam();
  RunningServer server;
  TcpClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  Bytes frame = WithLength(MakeFrame(kEcho, 3, Bytes(c.body_sent, 0x5A)), c.length);
  // The next frame shows that the reader stayed in step.
  ASSERT_TRUE(client.Send(Join({frame, MakeFrame(kEcho, 4, {'n'})})));
  auto echo = RecvEcho(client);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->id, 3u);
  EXPECT_EQ(echo->body_size, c.size_seen);
  EXPECT_EQ(echo->body_null, c.null_seen);
  auto next = RecvEcho(client);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 4u);
  EXPECT_EQ(next->body, Bytes{'n'});
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BodyLengthTest,
    testing::Values(BodyCase{"HeaderOnly", 8, 0, 0, true},
                    BodyCase{"LengthBelowHeader", 5, 0, 0, true},
                    BodyCase{"LengthZero", 0, 0, 0, true},
                    BodyCase{"ShortBody", 11, 3, 3, false},
                    BodyCase{"LargestFrame", 0xFFFF, 0xFFFF - 8, 0xFFFF - 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A handler is told "continued" only when the next frame, with its opcode and id, is there whole
// and comes right after it.
TEST(LocalServer, AFrameIsContinuedOnlyByAWholeNextFrameLikeIt) {
  RunningServer server;
  TcpClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  const Bytes later = MakeFrame(kEcho, 6, {'c'});
  // One write, read at once: three of id 5, one of id 6, then the head of another of id 6.
  ASSERT_TRUE(client.Send(Join({MakeFrame(kEcho, 5, {'a'}), MakeFrame(kEcho, 5, {'a'}),
                                MakeFrame(kEcho, 5, {'a'}), MakeFrame(kEcho, 6, {'b'}),
                                Bytes(later.begin(), later.begin() + 5)})));
  struct Expected {
    uint32_t id;
    bool continued;
  };
  for (const Expected& e : {Expected{5, true}, {5, true}, {5, false}, {6, false}}) {
    auto echo = RecvEcho(client);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->id, e.id);
    EXPECT_EQ(echo->continued, e.continued) << e.id;
  }
  ASSERT_TRUE(client.Send(Bytes(later.begin() + 5, later.end())));
  auto echo = RecvEcho(client);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->id, 6u);
  EXPECT_FALSE(echo->continued);
}

// ---- which frames a connection may carry ----

enum class Outcome { kClosedAfterHeader, kAnswered, kReadWithoutAnswer };

struct AdmissionCase {
  const char* name;
  const char* from;
  uint16_t opcode;
  Outcome outcome;
};

class AdmissionTest : public testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTest, OpcodeAndPeerDecide) {
  const auto& c = GetParam();
  RunningServer server;
  TcpClient client(server.Port(), c.from);
  ASSERT_TRUE(client.Connected());
  Bytes frame = MakeFrame(c.opcode, 5, {'b', 'o', 'd', 'y'});
  ASSERT_TRUE(client.Send(Bytes(frame.begin(), frame.begin() + 8)));
  if (c.outcome == Outcome::kClosedAfterHeader) {
    // The body is never sent: the refusal must not wait for it.
    EXPECT_TRUE(client.WaitClosed());
    return;
  }
  ASSERT_TRUE(client.Send(Bytes(frame.begin() + 8, frame.end())));
  ASSERT_TRUE(client.Send(MakeFrame(kEcho, 6)));
  auto reply = RecvEcho(client);
  ASSERT_TRUE(reply);
  if (c.outcome == Outcome::kAnswered) {
    EXPECT_EQ(reply->opcode, c.opcode);
    EXPECT_EQ(reply->body, (Bytes{'b', 'o', 'd', 'y'}));
    reply = RecvEcho(client);
    ASSERT_TRUE(reply);
  }
  EXPECT_EQ(reply->id, 6u);  // the connection is still in step
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AdmissionTest,
    testing::Values(
        AdmissionCase{"UnregisteredFromLoopback", "127.0.0.1", kUnregistered, Outcome::kClosedAfterHeader},
        AdmissionCase{"UnregisteredShowRequest", "127.0.0.1", 0x5001, Outcome::kClosedAfterHeader},
        AdmissionCase{"GuiRequestFromOtherAddress", "127.0.0.2", kGuiEcho, Outcome::kClosedAfterHeader},
        AdmissionCase{"GuiRequestFromLoopback", "127.0.0.1", kGuiEcho, Outcome::kAnswered},
        AdmissionCase{"BusinessFromOtherAddress", "127.0.0.2", kEcho, Outcome::kAnswered},
        AdmissionCase{"RelayDataOnLocalPort", "127.0.0.1", 0x1009, Outcome::kReadWithoutAnswer},
        AdmissionCase{"RelayLinkOnLocalPort", "127.0.0.2", 0x1008, Outcome::kReadWithoutAnswer},
        AdmissionCase{"HandlerThrows", "127.0.0.1", kThrows, Outcome::kReadWithoutAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

// A process of another user on this PC is no GUI peer, even from 127.0.0.1.
TEST(LocalServer, GuiRequestFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  RunningServer server;
  const uint16_t port = static_cast<uint16_t>(server.Port());
  const Bytes frame = MakeFrame(kGuiEcho, 1, {'x'});
  auto run_client = [&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 10;
    if (send(fd, frame.data(), 8, MSG_NOSIGNAL) != 8) return 11;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return 12;  // neither closed nor answered
    uint8_t byte;
    return recv(fd, &byte, 1, 0) <= 0 ? 0 : 13;
  };
  EXPECT_EQ(RunAsUser(65534, run_client), 0);
}

// ---- link ids and link closing ----

bool Contains(const std::vector<uint64_t>& ids, uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(LocalServer, EachConnectionHasItsOwnLinkAndItsClosingIsAnnounced) {
  RunningServer server;
  TcpClient a(server.Port()), b(server.Port()), refused(server.Port());
  ASSERT_TRUE(a.Send(MakeFrame(kEcho, 1)) && b.Send(MakeFrame(kEcho, 1)) &&
              refused.Send(MakeFrame(kEcho, 1)));
  auto ea = RecvEcho(a), eb = RecvEcho(b), er = RecvEcho(refused);
  ASSERT_TRUE(ea && eb && er);
  EXPECT_NE(ea->link_id, 0u);
  EXPECT_NE(ea->link_id, eb->link_id);
  EXPECT_NE(ea->link_id, er->link_id);
  EXPECT_NE(eb->link_id, er->link_id);

  a.Close();
  EXPECT_TRUE(WaitFor([&] { return Contains(ClosedLinks(), ea->link_id); }, 5s));
  // A connection closed by the server for a refused frame is announced as well.
  ASSERT_TRUE(refused.Send(MakeFrame(kUnregistered, 2)));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return Contains(ClosedLinks(), er->link_id); }, 5s));
  EXPECT_FALSE(Contains(ClosedLinks(), eb->link_id));

  // A later connection never gets an id used before.
  TcpClient c(server.Port());
  ASSERT_TRUE(c.Send(MakeFrame(kEcho, 1)));
  auto ec = RecvEcho(c);
  ASSERT_TRUE(ec);
  EXPECT_GT(ec->link_id, std::max({ea->link_id, eb->link_id, er->link_id}));
}

// Connections are spread over the loops: while a request of one connection is still being
// served, connections on the other loops are accepted and answered; stopping the server ends
// every loop and closes the connections on each.
TEST(LocalServer, ARequestThatTakesLongHoldsUpNoOtherLoop) {
  const TransportTimes saved = g_TransportTimes;
  g_TransportTimes.local_loops = 3;
  ResetBlocked();
  std::optional<TcpClient> busy, a, b;
  {
    RunningServer server;
    // Lets the blocked handler go whatever the test's outcome, before the server stops.
    struct Release {
      ~Release() { ReleaseBlocked(); }
    } release;
    busy.emplace(server.Port());
    ASSERT_TRUE(busy->Send(MakeFrame(kBlocks, 1)));
    ASSERT_TRUE(WaitFor([] { return BlockedHandlers() == 1; }, 10s));
    a.emplace(server.Port());
    b.emplace(server.Port());
    for (auto* client : {&a, &b}) {
      ASSERT_TRUE((*client)->Send(MakeFrame(kEcho, 2)));
      auto echo = RecvEcho(**client);
      ASSERT_TRUE(echo);
      EXPECT_EQ(echo->id, 2u);
    }
    ReleaseBlocked();
    auto echo = RecvEcho(*busy);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->id, 1u);
  }
  for (auto* client : {&busy, &a, &b}) EXPECT_TRUE((*client)->WaitClosed());
  g_TransportTimes = saved;
}

// ---- work handed back to a connection's loop ----

// A task posted from another thread for an open connection runs on that connection's loop; once the
// connection has closed, or its server has stopped, the post is refused and nothing runs.
TEST(LocalServer, TasksPostedForAConnectionRunOnItsLoopWhileItIsOpen) {
  auto server = std::make_unique<RunningServer>();
  TcpClient a(server->Port()), b(server->Port());
  ASSERT_TRUE(a.Send(MakeFrame(kEcho, 1)) && b.Send(MakeFrame(kEcho, 1)));
  auto ea = RecvEcho(a), eb = RecvEcho(b);
  ASSERT_TRUE(ea && eb);
  Link link_a, link_b;
  link_a.id = ea->link_id;
  link_b.id = eb->link_id;

  std::promise<std::thread::id> ran;
  ASSERT_TRUE(PostToLink(link_a, [&] { ran.set_value(std::this_thread::get_id()); }));
  auto where = ran.get_future();
  ASSERT_EQ(where.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(where.get(), HandlerThread(ea->link_id));

  std::atomic<int> late{0};
  a.Close();
  ASSERT_TRUE(WaitFor([&] { return Contains(ClosedLinks(), ea->link_id); }, 5s));
  EXPECT_FALSE(PostToLink(link_a, [&] { ++late; }));
  server.reset();
  EXPECT_FALSE(PostToLink(link_b, [&] { ++late; }));
  EXPECT_EQ(late, 0);
}

// ---- when accepting starts ----

// A frame sent before registration has completed waits for it instead of being refused.
TEST(LocalServer, FramesWaitUntilAcceptingIsEnabled) {
  static uint16_t next_free = 0x7100;  // the table keeps what a repeated run registered
  const uint16_t kLate = next_free++;
  RunningServer server(/*accept=*/false);
  ASSERT_NE(server.Port(), 0);
  TcpClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(MakeFrame(kLate, 8, {'l'})));
  ASSERT_FALSE(g_OpcodeTable.Has(kLate));
  ASSERT_EQ(0, OS_RegFunction(
                   [](const Request& r, std::vector<uint8_t>& reply) {
                     reply = MakeFrame(r.header.opcode, r.header.id, {'o', 'k'});
                     return 0;
                   },
                   kLate));
  server.Server().EnableAccept();
  auto reply = client.RecvFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, MakeFrame(kLate, 8, {'o', 'k'}));
}

// No free descriptor for accept: the listener rests and then accepts again.
TEST(LocalServer, AcceptingGoesOnAfterAListenerError) {
  TempDir dir;
  ASSERT_TRUE(g_Log.Open(dir / "Log.txt"));
  auto saved_pause = g_TransportTimes.listener_pause;
  g_TransportTimes.listener_pause = 50ms;
  {
    RunningServer server;
    ASSERT_NE(server.Port(), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    // Opened now: no descriptor is left for reading the log later.
    int log_fd = open((dir / "Log.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);
    auto log_says = [&](const char* text) {
      char buffer[8192];
      ssize_t n = pread(log_fd, buffer, sizeof buffer, 0);
      return n > 0 && std::string(buffer, static_cast<size_t>(n)).find(text) != std::string::npos;
    };
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(std::max({highest, null_fd, log_fd}) + 32);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = fcntl(null_fd, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());
    close(filler.back());  // exactly one free slot: the client's socket
    filler.pop_back();

    auto client = std::make_unique<TcpClient>(server.Port());
    bool failed = WaitFor([&] { return log_says("on the listener.Shutting down."); }, 5s);
    for (int fd : filler) close(fd);
    close(null_fd);
    close(log_fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(failed);

    ASSERT_TRUE(client->Send(MakeFrame(kEcho, 9)));
    auto echo = RecvEcho(*client);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->id, 9u);
  }
  g_TransportTimes.listener_pause = saved_pause;
  g_Log.Close();
}

// ---- the start-up's calls ----

TEST(OsLayer, InitTakesAFreePortAndExitEndsTheServer) {
  RegisterTestHandlers();
  g_LocalPort = 0;
  ASSERT_EQ(OS_Init(), 0);
  ASSERT_NE(g_LocalPort.load(), 0);
  OS_EnableAccept();
  TcpClient client(g_LocalPort);
  ASSERT_TRUE(client.Send(MakeFrame(kEcho, 1)));
  ASSERT_TRUE(RecvEcho(client));

  OS_Exit();
  EXPECT_TRUE(g_StopFlag);
  EXPECT_TRUE(client.WaitClosed());
  g_StopFlag = false;
}

}  // namespace
