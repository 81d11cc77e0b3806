// The request reader and URL decoder on plain bytes, and the accept loop in this process: its
// connection cap and its stop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/http/http_request.h"
#include "service/http/http_server.h"
#include "service/pool/thread_pool.h"
#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
#include "tests/support/loopback.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A source that hands out the text step bytes at a time, as a slow client would send it.
HttpLineReader::Source TextSource(std::string text, size_t step) {
  auto at = std::make_shared<size_t>(0);
  return [text = std::move(text), step, at](char* buffer, size_t size) -> ssize_t {
    size_t n = std::min({step, size, text.size() - *at});
    text.copy(buffer, n, *at);
    *at += n;
    return static_cast<ssize_t>(n);
  };
}

std::vector<std::string> Lines(const std::string& text, size_t step, size_t limit) {
  HttpLineReader reader(TextSource(text, step));
  std::vector<std::string> lines;
  for (std::string line = reader.recv_line(limit); !line.empty(); line = reader.recv_line(limit))
    lines.push_back(line);
  return lines;
}

TEST(HttpRequestTest, LinesEndAsTheClientEndedThem) {
  struct Case {
    std::string text;
    size_t limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1023, {"GET / HTTP/1.1\n", "Host: a\n", "\n"}},
      {"GET /\rHost: a\r\rrest", 1023, {"GET /\n", "Host: a\n", "\n", "rest"}},
      {"a\n\r\nb\r", 1023, {"a\n", "\n", "b\n"}},
      {"abcdef\n", 4, {"abcd", "ef\n"}},
      {"", 1023, {}},
  };
  for (const Case& c : cases) {
    for (size_t step : {1, 2, 4096}) {
      EXPECT_EQ(Lines(c.text, step, c.limit), c.lines) << c.text << " step " << step;
    }
  }
}

TEST(HttpRequestTest, HeadersAreReadUpToTheEmptyLine) {
  HttpLineReader reader(TextSource("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\nbody", 3));
  EXPECT_EQ(reader.recv_line(), "GET / HTTP/1.1\n");
  reader.DiscardHeaders();
  EXPECT_EQ(reader.recv_line(), "body");
}

TEST(HttpRequestTest, MethodAndUrlAreTheFirstTwoWords) {
  std::string long_word(300, 'x');
  struct Case {
    std::string line, method, url;
  } cases[] = {
      {"GET /a%20b HTTP/1.1\n", "GET", "/a%20b"},
      {"head \t /x\n", "head", "/x"},
      {"GET\n", "GET", ""},
      {long_word + " /x\n", std::string(254, 'x'), std::string(46, 'x')},
      {"GET /" + long_word + " HTTP/1.1\n", "GET", "/" + std::string(253, 'x')},
  };
  for (const Case& c : cases) {
    HttpRequestLine line = ParseRequestLine(c.line);
    EXPECT_EQ(line.method, c.method) << c.line;
    EXPECT_EQ(line.url, c.url) << c.line;
  }
}

TEST(HttpRequestTest, UrlEscapes) {
  struct Case {
    std::string url;
    std::optional<std::string> decoded;
  } cases[] = {
      {"/a%20b+c", "/a b c"},
      {"/100%%.txt", "/100%.txt"},
      {"/%2e%2E%2f%41%c3%a9", std::string("/../A\xc3\xa9")},
      // A "%" that starts no escape is part of the name.
      {"/100%.txt", "/100%.txt"},
      {"/a%", "/a%"},
      {"/a%2", "/a%2"},
      {"/a%zz", "/a%zz"},
      {"/a%2g", "/a%2g"},
      {"/%%%41%", "/%A%"},
      {"/a%00.txt", std::nullopt},
      {"/a%%00.txt", "/a%00.txt"},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_url(c.url), c.decoded) << c.url;
}

// Bytes that are there already are read only while the request's time lasts; else a client
// that sends header lines faster than they are read would hold its worker for ever.
TEST(HttpConnectionTest, ARequestIsReadOnlyWithinItsTime) {
  const ServiceTimes saved = g_ServiceTimes;
  for (auto [time, answered] : {std::pair{0ms, false}, std::pair{10000ms, true}}) {
    g_ServiceTimes.http_recv = time;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string request = "GET /missing HTTP/1.1\r\nHost: pc\r\n\r\n";
    ASSERT_EQ(write(pair[1], request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    std::thread server([fd = pair[0]] { accept_request(fd); });  // closes its end
    // The reply's first bytes, or the end without a reply.
    char buffer[4096];
    ssize_t n = read(pair[1], buffer, sizeof buffer);
    close(pair[1]);
    server.join();
    EXPECT_EQ(n > 0, answered) << time.count() << " ms";
  }
  g_ServiceTimes = saved;
}

// A reply ends once sending it at the lowest speed served would be over, even while the
// reader keeps taking bytes; a reader at that speed or faster gets all of it.
TEST(HttpReplyTest, AReplyEndsWithinTheTimeItsSizeAllows) {
  const ServiceTimes saved_times = g_ServiceTimes;
  const HttpLimits saved_limits = g_HttpLimits;
  g_ServiceTimes.http_send = 3s;
  g_HttpLimits.min_reply_rate = 1 << 20;
  TempDir dir;
  const size_t size = 6 << 20;
  WriteFile(dir / "big.bin", std::string(size, 'v'));
  // At 4 KiB every 10 ms the reader would need about 15 s, twice the reply's 9 s.
  for (auto [pause, whole] : {std::pair{10ms, false}, std::pair{0ms, true}}) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A small buffer, so the sender sees the reader's pace at once.
    int buffer_size = 32 * 1024;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    std::thread server([fd = pair[0], path = dir / "big.bin"] {
      send_local_file(path, fd);
      close(fd);
    });
    size_t received = 0;
    char buffer[4096];
    for (ssize_t n; (n = read(pair[1], buffer, sizeof buffer)) > 0;) {
      received += static_cast<size_t>(n);
      std::this_thread::sleep_for(pause);
    }
    close(pair[1]);
    server.join();
    const size_t head = std::string("HTTP/1.1 200 OK\r\nServer: VardelHttpServer/0.1.0\r\n"
                                    "Content-Length:  6291456\r\n"
                                    "Content-Type: application/octet-stream\r\n\r\n")
                            .size();
    if (whole)
      EXPECT_EQ(received, head + size);
    else
      EXPECT_LT(received, head + size);
  }
  g_ServiceTimes = saved_times;
  g_HttpLimits = saved_limits;
}

// A reader that takes a large reply slowly gets all of it, though its socket's full buffer
// wakes the sender only once a third of it is free (about 1.3 MB on loopback), far later than
// the send time-out: what the reader frees meanwhile counts as the reply moving.
TEST(HttpReplyTest, ASlowReaderGetsAllOfItsReply) {
  const ServiceTimes saved = g_ServiceTimes;
  g_ServiceTimes.http_send = 2s;
  TempDir dir;
  const size_t size = 8 << 20;
  WriteFile(dir / "big.bin", std::string(size, 's'));
  // TCP, not a socket pair: its buffer is what a client's connection has.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  int served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(served, 0);
  std::thread server([fd = served, path = dir / "big.bin"] {
    send_local_file(path, fd);
    close(fd);
  });
  // 96 KiB every 375 ms for 4 s (about 1 MB, less than a third of the full buffer), then the
  // rest as fast as it comes.
  std::vector<char> buffer(96 * 1024);
  size_t received = 0;
  auto tick = std::chrono::steady_clock::now();
  const auto slow_until = tick + 4s;
  for (ssize_t n; (n = recv(client, buffer.data(), buffer.size(), MSG_WAITALL)) > 0;) {
    received += static_cast<size_t>(n);
    if (tick < slow_until) std::this_thread::sleep_until(tick += 375ms);
  }
  close(client);
  server.join();
  const size_t head = std::string("HTTP/1.1 200 OK\r\nServer: VardelHttpServer/0.1.0\r\n"
                                  "Content-Length:  8388608\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n")
                          .size();
  EXPECT_EQ(received, head + size);
  g_ServiceTimes = saved;
}

// The accept loop on a port of its own, in this process.
class HttpLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_ThreadPool) g_ThreadPool = ThreadPool_Create(8);
    saved_times_ = g_ServiceTimes;
    saved_limits_ = g_HttpLimits;
    g_ServiceTimes.stop_poll = 20ms;
    g_StopFlag = false;
    port_ = FreeTcpPort();
  }
  void TearDown() override {
    Stop();
    g_ServiceTimes = saved_times_;
    g_HttpLimits = saved_limits_;
    g_StopFlag = false;
  }

  void Start() {
    loop_ = std::thread([this] {
      result_ = RunHttpServer(static_cast<uint16_t>(port_));
      ended_ = true;
    });
    ASSERT_TRUE(WaitFor([&] { return TcpClient(port_).Connected() || ended_; }, 10s));
    ASSERT_FALSE(ended_);
    // Once a request is answered, the probes above have all been taken from the queue.
    TcpClient probe(port_);
    ASSERT_TRUE(probe.Send(Bytes("HEAD / HTTP/1.0\r\n\r\n")));
    auto answer = probe.Recv(12);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->begin(), answer->end()), "HTTP/1.1 501");
  }
  void Stop() {
    g_StopFlag = true;
    // A loop that failed to see the flag is woken by one more connection, so the test ends.
    if (!WaitFor([&] { return ended_.load(); }, 5s)) TcpClient wake(port_);
    if (loop_.joinable()) loop_.join();
  }

  ServiceTimes saved_times_;
  HttpLimits saved_limits_;
  int port_ = 0;
  std::thread loop_;
  std::atomic<bool> ended_{false};
  int result_ = -2;
};

TEST_F(HttpLoopTest, EndsOnTheStopFlagWithoutAnotherConnection) {
  Start();
  g_StopFlag = true;
  EXPECT_TRUE(WaitFor([&] { return ended_.load(); }, 10s));
  EXPECT_EQ(result_, 0);
}

// A client that got its reply and keeps its socket open gives its slot back after a short
// wait for its close, not after the request's time.
TEST_F(HttpLoopTest, AClientKeepingItsSocketAfterTheReplyFreesItsSlot) {
  g_ServiceTimes.http_recv = 120s;  // longer than the test waits
  Start();
  ASSERT_TRUE(WaitFor([] { return HttpOpenConnections() == 0; }, 10s));
  TcpClient client(port_);
  ASSERT_TRUE(client.Send(Bytes("HEAD / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")));
  ASSERT_TRUE(client.Recv(12));
  EXPECT_TRUE(WaitFor([] { return HttpOpenConnections() == 0; }, 30s));
}

// With every slot taken by clients that stand still, one more client is served before the
// request time-out ends any of them.
TEST_F(HttpLoopTest, AWaitingClientTakesTheSlotOfOneStandingStill) {
  g_HttpLimits.connections = 2;
  g_ServiceTimes.http_recv = 120s;  // longer than the test waits
  Start();
  TcpClient first(port_), second(port_);
  ASSERT_TRUE(WaitFor([] { return HttpOpenConnections() == 2; }, 10s));
  TcpClient third(port_);
  ASSERT_TRUE(third.Send(Bytes("HEAD / HTTP/1.1\r\n\r\n")));
  auto answer = third.Recv(12, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->end()), "HTTP/1.1 501");
  // The one shut down is the one that stood still longest.
  EXPECT_TRUE(first.WaitClosed(10s));
}

TEST_F(HttpLoopTest, SilentClientsLeaveWorkersForOtherTasks) {
  g_HttpLimits.connections = 2;
  g_ServiceTimes.http_recv = 120s;  // longer than the test waits
  Start();
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(std::make_unique<TcpClient>(port_));
  ASSERT_TRUE(WaitFor([] { return HttpOpenConnections() == 2; }, 10s));

  // A task of another area still gets a worker of the 8.
  std::atomic<bool> ran{false};
  std::thread other([&] { ThreadPool_Dispatch(g_ThreadPool, [&] { ran = true; }); });
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }, 10s));
  // Never more than the cap; one may be between a freed slot and the next accept.
  EXPECT_LE(HttpOpenConnections(), 2);

  // The waiting clients are served as the silent ones go.
  silent.clear();
  EXPECT_TRUE(WaitFor([] { return HttpOpenConnections() == 0; }, 10s));
  Stop();
  other.join();
}

}  // namespace
