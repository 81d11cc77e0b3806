// The transport between the GUI and the service: one-shot requests, the queued request, the
// call-back listener and its peer check.
#include "gui/link/socket_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "gui/app/vd_log.h"
#include "gui/link/link_settings.h"
#include "tests/gui/link/link_test_util.h"
#include "tests/support/gui/fake_service.h"
#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Records what the transport hands to its owner.
class Recorder : public ISocketConnectCallback {
 public:
  // The flag is what OnReceive returns: true takes a push, which then waits for SendReply, and
  // false makes the transport refuse it.
  explicit Recorder(bool take = true) : take_(take) {}
  bool OnReceive(const uint8_t* frame, size_t length) override {
    std::lock_guard lock(lock_);
    frames.emplace_back(frame, frame + length);
    event_.notify_all();
    return take_;
  }
  void OnError(uint16_t tag, int kind) override {
    std::lock_guard lock(lock_);
    errors.emplace_back(tag, kind);
    event_.notify_all();
  }
  // Counts frames and errors together and returns false on a timeout. The predicate is checked
  // before the first wait, so events that came earlier are not lost.
  bool WaitEvents(size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(lock_);
    return event_.wait_for(lock, timeout, [&] { return frames.size() + errors.size() >= count; });
  }
  // Takes lock_, which is not recursive: a test that already holds the lock must read frames
  // directly.
  size_t FrameCount() {
    std::lock_guard lock(lock_);
    return frames.size();
  }

  const bool take_;
  std::mutex lock_;
  std::condition_variable event_;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::pair<uint16_t, int>> errors;
};

// The link settings are shared by the whole program, so each test changes them freely and TearDown
// puts the saved copy back. Objects local to a test body are destroyed before that, so a link
// still sees the test's own values while it shuts down.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetLinkSettings();
    // A port picked per test keeps its listener clear of other programs and of earlier tests.
    GetLinkSettings().gui_port = static_cast<uint16_t>(FreeTcpPort());
  }
  void TearDown() override { GetLinkSettings() = saved_; }

  LinkSettings saved_;
};

// A frame starts with a two-byte length that counts the eight header bytes, a two-byte type and a
// four-byte id, high byte first. So 0, 12, 0x50, 0x0D, 0, 0, 0, 2 announces type 0x500D, id 2 and
// four bytes of body.
std::vector<uint8_t> Frame(uint16_t type, uint32_t id, std::vector<uint8_t> body = {}) {
  return MakeFrame(type, id, body);
}

}  // namespace

// An empty host, a host name and an impossible address must all end in the same code as a refused
// connection. Descriptors are compared per case, so a leak is reported under the host that caused
// it.
TEST_F(TransportTest, RequestWithoutServiceFailsToConnectAndLeavesNoSocket) {
  GetLinkSettings().service_port = static_cast<uint16_t>(FreeTcpPort());
  struct Case {
    const char* host;
  } cases[] = {{"127.0.0.1"}, {""}, {"localhost"}, {"127.0.0.300"}};
  CSocketConnect link;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    size_t fds = CountOpenFds();
    std::vector<uint8_t> reply;
    EXPECT_EQ(link.SendRequest(c.host, Frame(0x5001, 0), reply), kLinkNoConnect);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(CountOpenFds(), fds);
  }
}

TEST_F(TransportTest, RequestResultsFollowTheReply) {
  std::vector<uint8_t> body(50);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i + 1);
  // Two codes tell how far the reading got: a connection closed before any header is
  // kLinkHeaderFailed, while a header with a bad length, or a body that ends early, is
  // kLinkSendFailed. The last case announces 20 bytes, thus 12 of body, and sends 3. For "length
  // 8" the expected frame is the bare header, although the script names a body.
  struct Case {
    const char* name;
    ScriptedReply reply;
    int code;
    std::vector<uint8_t> frame;  // expected reply frame when code is 0
  } cases[] = {
      {"normal", {ReplyKind::kNormal, {1, 2, 3}}, kLinkOk, Frame(0x5001, 0, {1, 2, 3})},
      {"length 8", {ReplyKind::kLength8, {1, 2, 3}}, kLinkOk, Frame(0x5001, 0)},
      {"split", {ReplyKind::kSplit, body}, kLinkOk, Frame(0x5001, 0, body)},
      // The transport hands any type on; the request object drops it.
      {"wrong type", {ReplyKind::kWrongType, {9}}, kLinkOk, Frame(0x5002, 0, {9})},
      {"closed", {ReplyKind::kClose}, kLinkHeaderFailed, {}},
      {"length below 8", {ReplyKind::kRaw, {}, Bytes({0, 4, 0x50, 1, 0, 0, 0, 0})}, kLinkSendFailed, {}},
      {"body cut short",
       {ReplyKind::kRaw, {}, Bytes({0, 20, 0x50, 1, 0, 0, 0, 0, 1, 2, 3})},
       kLinkSendFailed,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the service exists, so that the count after the inner block covers both ends of
    // the connection.
    size_t fds = CountOpenFds();
    {
      FakeService service;
      GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
      service.Script(0x5001, c.reply);
      CSocketConnect link;
      std::vector<uint8_t> reply;
      EXPECT_EQ(link.SendRequest("127.0.0.1", Frame(0x5001, 0), reply), c.code);
      EXPECT_EQ(reply, c.frame);
      // Frames()[0] exists only once the service has recorded the request, hence the wait, and the
      // ASSERT that leaves the test if it never does.
      ASSERT_TRUE(service.WaitFrames(1));
      EXPECT_EQ(service.Frames()[0].bytes, Frame(0x5001, 0));
    }
    // With the stand-in gone, every descriptor left would be the transport's.
    EXPECT_EQ(CountOpenFds(), fds);
  }
}

// The lower bound shows that the request really waited, and did not report some immediate failure
// as a time-out. The upper one is wide, to allow for a slow machine.
TEST_F(TransportTest, SilentServiceTimesOutAfterTheReceiveTimeOut) {
  size_t fds = CountOpenFds();
  {
    FakeService service;
    GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
    service.Script(0x5001, {ReplyKind::kHold});
    CSocketConnect link;
    std::vector<uint8_t> reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.SendRequest("127.0.0.1", Frame(0x5001, 0), reply), kLinkTimedOut);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 800ms);
    EXPECT_LT(elapsed, 10s);
  }
  EXPECT_EQ(CountOpenFds(), fds);
}

TEST_F(TransportTest, QueuedRequestsReportTheirOutcomeToTheOwner) {
  FakeService service;
  GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
  service.Script(0x5002, {ReplyKind::kNormal, {0, 0, 0x10, 0x1F}});
  service.Script(0x5003, {ReplyKind::kClose});
  service.Script(0x5004, {ReplyKind::kLength8});
  // Declared before the link, so it is destroyed after it and the call-back pointer stays valid
  // for the link's whole life.
  Recorder recorder;
  CSocketConnect link;
  link.SetCallback(&recorder);

  // Without a host nothing is queued: a connect failure at once.
  EXPECT_EQ(link.PostRequest("", Frame(0x5002, 0)), -1);
  // A reply without body is not handed on; the reply of the next request is.
  EXPECT_EQ(link.PostRequest("127.0.0.1", Frame(0x5004, 0)), 0);
  EXPECT_EQ(link.PostRequest("127.0.0.1", Frame(0x5002, 0x00AB0000, {1, 2})), 0);
  // A closed connection is a receive failure, tagged with bytes 4-5 of the frame's id.
  EXPECT_EQ(link.PostRequest("127.0.0.1", Frame(0x5003, 0x12345678)), 0);
  // The three events are one frame and two errors: the refused empty host, the answer to 0x5002
  // and the closed 0x5003. The reply to 0x5004 adds none, so waiting for four would run into the
  // time-out.
  ASSERT_TRUE(recorder.WaitEvents(3));

  // The link's threads are still alive, so the vectors are read under the recorder's lock.
  std::lock_guard lock(recorder.lock_);
  ASSERT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(recorder.frames[0], Frame(0x5002, 0x00AB0000, {0, 0, 0x10, 0x1F}));
  ASSERT_EQ(recorder.errors.size(), 2u);
  EXPECT_EQ(recorder.errors[0], std::make_pair(uint16_t{0}, kLinkErrorConnect));
  EXPECT_EQ(recorder.errors[1], std::make_pair(uint16_t{0x1234}, kLinkErrorReceive));
}

// PostRequest returns 0 because queuing succeeded; the failed connect is known only later and
// comes through OnError. The tag is the upper half of the id: 0x0102FFFF gives 0x0102.
TEST_F(TransportTest, QueuedRequestWithoutServiceIsAConnectFailure) {
  GetLinkSettings().service_port = static_cast<uint16_t>(FreeTcpPort());
  Recorder recorder;
  CSocketConnect link;
  link.SetCallback(&recorder);
  EXPECT_EQ(link.PostRequest("127.0.0.1", Frame(0x5002, 0x0102FFFF)), 0);
  ASSERT_TRUE(recorder.WaitEvents(1));
  std::lock_guard lock(recorder.lock_);
  EXPECT_EQ(recorder.errors, (std::vector<std::pair<uint16_t, int>>{{0x0102, kLinkErrorConnect}}));
}

// A taken push keeps its connection open until SendReply names its id, so several can wait at once
// and be answered in any order.
TEST_F(TransportTest, PushesWaitSideBySideUntilEachIsAnswered) {
  Recorder recorder;
  CSocketConnect link;
  link.SetCallback(&recorder);
  ASSERT_EQ(link.StartListener(), 0);
  int port = GetLinkSettings().gui_port;

  auto first = FakeService::Push(port, Frame(0x500D, 0xA1A2A3A4, {7, 7}));
  auto second = FakeService::Push(port, Frame(0x500D, 0x00000002, {8}));
  ASSERT_TRUE(first->Connected() && second->Connected());
  ASSERT_TRUE(recorder.WaitEvents(2));
  // The ids come in ascending order, not in order of arrival: 2 stands first although it was
  // pushed second.
  EXPECT_EQ(link.WaitingPushes(), (std::vector<uint32_t>{2, 0xA1A2A3A4}));

  EXPECT_EQ(link.SendReply(2, 1), 0);
  // The answer repeats the push's type and id, followed by the result as four bytes, high byte
  // first; SendReply(2, 1) ends in 0, 0, 0, 1.
  EXPECT_EQ(second->Recv(12), Bytes({0, 12, 0x50, 0x0D, 0, 0, 0, 2, 0, 0, 0, 1}));
  EXPECT_TRUE(second->WaitClosed());
  EXPECT_EQ(link.WaitingPushes(), (std::vector<uint32_t>{0xA1A2A3A4}));

  // An id without a waiting push sends nothing anywhere.
  EXPECT_EQ(link.SendReply(3, 0), 1);
  EXPECT_EQ(link.SendReply(0xA1A2A3A4, 0), 0);
  EXPECT_EQ(first->Recv(12), Bytes({0, 12, 0x50, 0x0D, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0}));
  EXPECT_TRUE(first->WaitClosed());
  EXPECT_TRUE(link.WaitingPushes().empty());
}

// Replies are found by id alone, so two waiting pushes under one id could not be told apart. The
// later one is closed without reaching the owner, and the first can still be answered.
TEST_F(TransportTest, SecondPushUnderAWaitingIdIsClosed) {
  Recorder recorder;
  CSocketConnect link;
  link.SetCallback(&recorder);
  ASSERT_EQ(link.StartListener(), 0);
  int port = GetLinkSettings().gui_port;

  auto first = FakeService::Push(port, Frame(0x500D, 42, {1}));
  // Makes sure the first push holds id 42 before the second is sent; otherwise either of them
  // could be the one that is closed.
  ASSERT_TRUE(recorder.WaitEvents(1));
  auto again = FakeService::Push(port, Frame(0x500D, 42, {2}));
  EXPECT_TRUE(again->WaitClosed());
  EXPECT_EQ(recorder.FrameCount(), 1u);

  EXPECT_EQ(link.SendReply(42, 0), 0);
  EXPECT_EQ(first->Recv(12), Bytes({0, 12, 0x50, 0x0D, 0, 0, 0, 42, 0, 0, 0, 0}));
}

TEST_F(TransportTest, PushesThatCannotBeReadAreClosed) {
  // Set before the link is made, so the listener starts with the short value. The second case
  // needs it: that pusher announces 20 bytes, sends 10 and then keeps its connection open.
  GetLinkSettings().listener_timeout = 300ms;  // a pusher that stalls is given up soon
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"length below 8", Bytes({0, 7, 0x50, 0x0D, 0, 0, 0, 1})},
      {"body cut short", Bytes({0, 20, 0x50, 0x0D, 0, 0, 0, 1, 1, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    CSocketConnect link;
    link.SetCallback(&recorder);
    // Each case listens on the same port again, so this also fails if the previous link did not
    // give the port up when it was destroyed.
    ASSERT_EQ(link.StartListener(), 0);
    TcpClient push(GetLinkSettings().gui_port);
    ASSERT_TRUE(push.Send(c.bytes));
    EXPECT_TRUE(push.WaitClosed());
    EXPECT_EQ(recorder.FrameCount(), 0u);
    EXPECT_TRUE(link.WaitingPushes().empty());
  }
}

// A push read whole that nobody takes is refused at once and closed, instead of waiting in
// the map (and in CLOSE_WAIT) until the program ends.
TEST_F(TransportTest, PushesNobodyTakesAreRefusedAtOnce) {
  struct Case {
    const char* name;
    bool with_callback;
  } cases[] = {{"not taken by the owner", true}, {"no call-back", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder(false);
    CSocketConnect link;
    if (c.with_callback) link.SetCallback(&recorder);
    ASSERT_EQ(link.StartListener(), 0);
    auto push = FakeService::Push(GetLinkSettings().gui_port, Frame(0x500D, 0x01020304, {1, 2}));
    // A refusal is an ordinary answer with result 1, so the pusher learns of it and does not just
    // see the connection close.
    EXPECT_EQ(push->Recv(12), Bytes({0, 12, 0x50, 0x0D, 1, 2, 3, 4, 0, 0, 0, 1}));
    EXPECT_TRUE(push->WaitClosed());
    EXPECT_TRUE(link.WaitingPushes().empty());
    // An owner that declines has still been shown the push once.
    EXPECT_EQ(recorder.FrameCount(), c.with_callback ? 1u : 0u);
  }
}

TEST_F(TransportTest, PushesAreReadByABoundedNumberOfThreads) {
  // The limit has to be in place before the listener starts.
  GetLinkSettings().push_threads = 2;
  CSocketConnect link;
  Recorder recorder;
  link.SetCallback(&recorder);
  ASSERT_EQ(link.StartListener(), 0);
  int port = GetLinkSettings().gui_port;
  // Counted after StartListener, so the listener and its readers are already included and any
  // thread started per connection would show as a difference.
  size_t threads = CountThreads();

  // Ten pushers that stop in the middle of their header keep every reader busy.
  std::vector<std::unique_ptr<TcpClient>> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(slow.back()->Send(Bytes({1, 8, 0x50})));
  }
  // Zero means that the listener has accepted all ten connections, far more than the two readers
  // can serve. Without this wait the threads could be counted before the load has arrived. A
  // listener that is gone gives -1 and does not pass.
  ASSERT_TRUE(WaitFor([&] { return AcceptQueueLength(port) == 0; }, 5s));
  EXPECT_EQ(CountThreads(), threads);
}

TEST_F(TransportTest, DestructionWakesTheListenerAndItsReaders) {
  // With a time-out of one hour, ending within the 30 seconds below is possible only if
  // destruction itself interrupts the blocked reads.
  GetLinkSettings().listener_timeout = std::chrono::hours(1);
  auto link = std::make_unique<CSocketConnect>();
  Recorder recorder;
  link->SetCallback(&recorder);
  ASSERT_EQ(link->StartListener(), 0);
  int port = GetLinkSettings().gui_port;
  TcpClient slow(port);
  // Announces 12 bytes and sends 3, which leaves a reader stuck in the header. The push further
  // down is read whole and waits for its answer, so destruction meets a connection in each of the
  // two states.
  ASSERT_TRUE(slow.Send(Bytes({0, 12, 0x50})));
  ASSERT_TRUE(WaitFor([&] { return AcceptQueueLength(port) == 0; }, 5s));
  auto waiting = FakeService::Push(port, Frame(0x500D, 5, {1}));
  ASSERT_TRUE(recorder.WaitEvents(1));

  auto done = std::async(std::launch::async, [&] { link.reset(); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(slow.WaitClosed());
  EXPECT_TRUE(waiting->WaitClosed());
}

// With no descriptor left, accept fails at once every time; the listener rests instead of
// spinning, and tells the GUI log once per rest.
TEST_F(TransportTest, ListenerRestsWhenAcceptFails) {
  // A rest of one hour cannot end during the test, so exactly one log line is expected, and
  // destruction has to cut the rest short.
  GetLinkSettings().accept_error_pause = std::chrono::hours(1);
  TempDir dir;
  const std::string log_path = dir / "vd_log.log";
  CVDLog::GetInstance()->SetFileName(log_path.c_str());
  ASSERT_EQ(CVDLog::GetInstance()->Init(), 1);
  auto link = std::make_unique<CSocketConnect>();
  ASSERT_EQ(link->StartListener(), 0);
  const int port = GetLinkSettings().gui_port;
  // Everything that needs a descriptor later is opened before they run out.
  UniqueFd log_file(open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd pusher(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(log_file && pusher);
  // Counts the rests by reading the log through the descriptor opened earlier, since opening the
  // file again would fail while none are left. pread starts at offset 0 each time, so every call
  // sees the log from its beginning, up to 64 KiB.
  auto rests = [&] {
    std::string text(1 << 16, '\0');
    ssize_t n = pread(log_file.Get(), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    size_t count = 0;
    for (size_t at = 0; (at = text.find("the listener rests", at)) != std::string::npos; ++at)
      ++count;
    return count;
  };

  // No new descriptor for anyone: every one below the limit is taken.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The limit bars only new descriptors; those already open above it keep working. dup takes the
  // lowest free number, so the loop below fills any gap among 0 to 2 and stops at the first
  // failure.
  low.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> fillers;
  for (int fd; (fd = dup(pusher.Get())) >= 0;) fillers.emplace_back(fd);
  // An accept already waiting holds the descriptor it took before; this connection uses it up
  // (the peer check needs a descriptor too, so it is closed) and brings the listener round.
  sockaddr_in address{};
  // Connects by hand with the socket made earlier, because a new client would need a descriptor of
  // its own.
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The outcomes are kept in variables and checked only after the limit is restored. An ASSERT
  // that failed here would leave the test at once, and later tests would run with the low limit.
  bool connected =
      connect(pusher.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  bool rested = connected && WaitFor([&] { return rests() >= 1; }, 10s);
  fillers.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(rested);

  // Descriptors are back, but the listener still rests: a new connection is not taken.
  TcpClient late(port);
  // The kernel completes the connection from the listen backlog without any accept, so being
  // connected proves nothing about the listener. The queue length does: at least one connection is
  // still waiting there.
  ASSERT_TRUE(late.Connected());
  EXPECT_GE(AcceptQueueLength(port), 1);
  auto done = std::async(std::launch::async, [&] { link.reset(); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  // Checked after the link is gone, so no further line can be added behind the count.
  EXPECT_EQ(rests(), 1u);
  CVDLog::Release();
}

TEST_F(TransportTest, ListenerRefusesPeersOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a pusher under another user";
  Recorder recorder;
  CSocketConnect link;
  link.SetCallback(&recorder);
  ASSERT_EQ(link.StartListener(), 0);
  int port = GetLinkSettings().gui_port;
  // Both users send exactly this push, so the sender's user is the only difference between the
  // refused and the accepted one.
  std::vector<uint8_t> push = Frame(0x500D, 9, std::vector<uint8_t>(256, 0));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it never returns into the test framework it
  // was forked from. The group is changed first, because after setuid the right to do so is gone.
  if (child == 0) {
    // Exit 0 when the listener closes the connection without answering.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Bounds the wait for an answer: if the listener neither replies nor closes, recv fails after
    // 10 seconds with another errno and the child exits with 4.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    send(fd, push.data(), push.size(), MSG_NOSIGNAL);
    uint8_t answer[12];
    ssize_t n = recv(fd, answer, sizeof answer, 0);
    // Closed with our push unread, the connection may also end in a reset.
    _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The owner must not hear of the refused push at all.
  EXPECT_EQ(recorder.FrameCount(), 0u);

  // The same push from our own user is taken.
  auto own = FakeService::Push(port, push);
  EXPECT_TRUE(recorder.WaitEvents(1));
}

// The service's port held by a program of another user (who bound it first): the GUI's requests,
// the queued login among them, stop after the connect; not a byte reaches that program.
TEST_F(TransportTest, RequestsGoOnlyToAServiceOfOurOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold a port under another user";
  const int port = FreeTcpPort();
  // Three pipes set the order of the two processes: ready says that the child listens, done that
  // the requests are over, and report carries back the number of bytes received.
  int ready[2], done[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Listens as another user; once told, reads every connection it got and reports the bytes.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0)
      _exit(3);
    if (write(ready[1], "r", 1) != 1) _exit(4);
    char c;
    if (read(done[0], &c, 1) != 1) _exit(5);
    // Without blocking, accept fails once the queue is empty, which ends the loop below. Until
    // then the connections sit in the backlog of 16, so the GUI's connects succeed although nobody
    // has accepted them.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    long total = 0;
    for (int conn; (conn = accept(fd, nullptr, nullptr)) >= 0;) {
      timeval tv{5, 0};
      setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buffer[512];
      // Reads until the GUI's end is closed or 5 seconds pass, so bytes sent before the close are
      // counted as well.
      for (ssize_t n; (n = recv(conn, buffer, sizeof buffer, 0)) > 0;) total += n;
      close(conn);
    }
    if (write(report[1], &total, sizeof total) != sizeof total) _exit(6);
    _exit(0);
  }
  char c;
  // The requests must not start before the child listens, or they would be refused and give
  // kLinkNoConnect in place of kLinkUntrustedPeer.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  GetLinkSettings().service_port = static_cast<uint16_t>(port);
  GetLinkSettings().request_recv_timeout = 300ms;
  Recorder recorder;
  {
    CSocketConnect link;
    link.SetCallback(&recorder);
    std::vector<uint8_t> reply;
    EXPECT_EQ(link.SendRequest("127.0.0.1", Frame(0x5001, 0), reply), kLinkUntrustedPeer);
    EXPECT_EQ(link.SendOnly("127.0.0.1", Frame(0x5014, 0, {'1'})), kLinkUntrustedPeer);
    // The upper half of the id 0x00070000 is 7, the tag expected with the peer error. The post
    // itself succeeds, as the peer is checked only when the queued request is carried out.
    std::vector<uint8_t> login = Frame(0x5002, 0x00070000, std::vector<uint8_t>(63, 'x'));
    ASSERT_EQ(link.PostRequest("127.0.0.1", login), 0);
    ASSERT_TRUE(recorder.WaitEvents(1));
    EXPECT_EQ(recorder.errors, (std::vector<std::pair<uint16_t, int>>{{7, kLinkErrorPeer}}));
    EXPECT_TRUE(recorder.frames.empty());
  }
  // Sent after the link is destroyed, so its sockets are closed and the child's count is final.
  ASSERT_EQ(write(done[1], "d", 1), 1);
  long total = -1;
  ASSERT_EQ(read(report[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(total, 0) << "bytes that reached the other user's program";
  for (int fd : {ready[0], ready[1], done[0], done[1], report[0], report[1]}) close(fd);
}
