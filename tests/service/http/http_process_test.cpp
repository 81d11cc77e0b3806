// VardelClient's HTTP file server as a whole, in a temporary installation tree: curl and raw
// requests, the replies compared byte for byte with the texts of the protocol.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/tcp_client.h"
#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kNotFound =
    "HTTP/1.1 404 NOT FOUND\r\n"
    "Server: VardelHttpServer/0.1.0\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<HTML><TITLE>Not Found</TITLE>\r\n"
    "<BODY><P>The server could not fulfill\r\n"
    "your request because the resource specified\r\n"
    "is unavailable or nonexistent.\r\n"
    "</BODY></HTML>\r\n";

const std::string kNotImplemented =
    "HTTP/1.1 501 Method Not Implemented\r\n"
    "Server: VardelHttpServer/0.1.0\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<HTML><HEAD><TITLE>Method Not Implemented\r\n"
    "</TITLE></HEAD>\r\n"
    "<BODY><P>HTTP request method not supported.\r\n"
    "</BODY></HTML>\r\n";

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\n"
         "Server: VardelHttpServer/0.1.0\r\n"
         "Content-Length:  " + std::to_string(body.size()) + "\r\n"
         "Content-Type: application/octet-stream\r\n"
         "\r\n" + body;
}

// A raw connection to the server that reads what comes until the server ends it.
class RawHttp {
 public:
  // receive_buffer, when given, is the socket's SO_RCVBUF.
  explicit RawHttp(int port, const char* host = "127.0.0.1", int receive_buffer = 0)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host, &address.sin_addr);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawHttp() { close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Up to count bytes, fewer only when the server ended the connection (or after timeout).
  std::string Read(size_t count = SIZE_MAX, std::chrono::milliseconds timeout = 20s) {
    std::string out;
    char buffer[65536];
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        timed_out_ = true;
        break;
      }
      ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) break;  // the end, or a reset
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  bool TimedOut() const { return timed_out_; }
  // What is there now, up to count bytes, without waiting.
  size_t ReadNow(size_t count) {
    char buffer[65536];
    size_t got = 0;
    while (got < count) {
      ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got), MSG_DONTWAIT);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  // Whether poll reports any of events now, without waiting.
  bool Now(short events) const {
    pollfd p{fd_, events, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool timed_out_ = false;
};

// The whole answer to one request.
std::string Ask(int port, const std::string& request) {
  RawHttp http(port);
  EXPECT_TRUE(http.Connected());
  EXPECT_TRUE(http.Send(request));
  std::string answer = http.Read();
  EXPECT_FALSE(http.TimedOut()) << request;
  return answer;
}

std::string Get(const std::string& url) { return "GET " + url + " HTTP/1.1\r\nHost: pc\r\n\r\n"; }

// Starts the service and waits until its HTTP server listens too.
bool StartServing(TransferServiceTree& service) {
  const std::string running = "httpServer running on port " + std::to_string(service.HttpPort());
  return service.Start() &&
         WaitFor([&] { return service.Log().find(running) != std::string::npos; }, 20s);
}

struct CurlResult {
  int exit_code = -1;
  std::string body;
};

class HttpProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new TransferServiceTree();
    const TransferServiceTree& s = *service_;
    fs::create_directories(s.Share("sub dir"));
    fs::create_directories(s.Share("tools"));
    fs::create_directories(s.Share("with index"));
    WriteFile(s.Share("a b.txt"), "two words\r\n");
    WriteBytes(s.Share("media.bin"), PatternBytes(3 * 1024 * 1024 + 17, 7));
    WriteFile(s.Share("sub dir/inner.txt"), "inner");
    WriteFile(s.Share("with index/index.html"), "<html>index</html>");
    WriteFile(s.Share("100%.txt"), "percent");
    WriteFile(s.Share("a%zz.txt"), "literal percent");
    WriteFile(s.Share("tools/run.exe"), "MZ");
    WriteFile(s.Share("tools/go.BAT"), "@echo");
    WriteFile(s.Share("tools/go.Cmd"), "@echo");
    WriteFile(s.Default("pic") + "/p.jpg", "jpeg");
    WriteFile(s.Outside("secret.txt"), "secret");
    fs::create_directory_symlink(s.Outside(), s.Share("link_out"));
    fs::create_symlink(s.Outside("secret.txt"), s.Share("file_link"));
    fs::create_symlink(s.Share("a b.txt"), s.Share("inner_link.txt"));
    ASSERT_TRUE(StartServing(*service_)) << service_->Log();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  static int Port() { return service_->HttpPort(); }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  static CurlResult Curl(const std::vector<std::string>& args) {
    TempDir dir;
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "60",
                                     "-o", dir / "body"};
    argv.insert(argv.end(), args.begin(), args.end());
    CurlResult result;
    result.exit_code = RunProgram(argv, {});
    result.body = ReadFile(dir / "body");
    return result;
  }

  static TransferServiceTree* service_;
};

TransferServiceTree* HttpProcessTest::service_ = nullptr;

TEST_F(HttpProcessTest, CurlFetchesSharedFilesByteForByte) {
  std::string share = service_->Share();
  struct Case {
    std::string url, file;
  } cases[] = {
      {share + "/a%20b.txt", service_->Share("a b.txt")},
      {share + "/a+b.txt", service_->Share("a b.txt")},
      {share + "/media.bin", service_->Share("media.bin")},
      {share + "/sub%20dir/inner.txt", service_->Share("sub dir/inner.txt")},
  };
  for (const Case& c : cases) {
    CurlResult got = Curl({Url(c.url)});
    EXPECT_EQ(got.exit_code, 0) << c.url;
    EXPECT_TRUE(got.body == ReadFile(c.file)) << c.url;
  }
}

TEST_F(HttpProcessTest, ServedRepliesAreExact) {
  std::string share = service_->Share();
  struct Case {
    std::string request, file;
  } cases[] = {
      {Get(share + "/a%20b.txt"), "a b.txt"},
      {Get(share + "/a+b.txt"), "a b.txt"},
      {"get " + share + "/a%20b.txt HTTP/1.0\rAccept: */*\r\r", "a b.txt"},
      {Get(share + "/100%%.txt"), "100%.txt"},
      {Get(share + "/100%.txt"), "100%.txt"},
      {Get(share + "/a%zz.txt"), "a%zz.txt"},
      {Get(share + "/%73ub%20dir%2finner.txt"), "sub dir/inner.txt"},
      {Get(share + "/with%20index/"), "with index/index.html"},
      {Get(share + "/inner_link.txt"), "a b.txt"},
      {Get(share + "/./sub%20dir/../a%20b.txt"), "a b.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask(Port(), c.request), Ok(ReadFile(service_->Share(c.file)))) << c.request;
  EXPECT_EQ(Ask(Port(), Get("/$DEFAULT_PIC$/p.jpg")), Ok("jpeg"));
}

TEST_F(HttpProcessTest, EachRequestKindIsAnsweredAsSpecified) {
  std::string share = service_->Share();
  struct Case {
    std::string request, answer;
  } cases[] = {
      {"HEAD " + share + "/a%20b.txt HTTP/1.1\r\n\r\n", kNotImplemented},
      {"PUT " + share + "/a%20b.txt HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", kNotImplemented},
      {"DELETE /x HTTP/1.1\r\n\r\n", kNotImplemented},
      {"OPTIONS * HTTP/1.1\r\n\r\n", kNotImplemented},
      // A query, a POST, a folder and programs: closed without a reply.
      {Get(share + "/a%20b.txt?x=1"), ""},
      {"POST " + share + "/a%20b.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", ""},
      {Get(share + "/sub%20dir"), ""},
      {Get(share + "/sub%20dir/"), kNotFound},  // no index.html there
      {Get(share + "/tools/run.exe"), ""},
      {Get(share + "/tools/go.BAT"), ""},
      {Get(share + "/tools/go.Cmd"), ""},
      // What is missing is not found, whatever else the request holds.
      {Get(share + "/missing.txt?x=1"), kNotFound},
      {"POST " + share + "/missing.txt HTTP/1.1\r\n\r\n", kNotFound},
      {Get("/"), kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(Port(), c.request), c.answer) << c.request;

  CurlResult head = Curl({"-I", Url(share + "/a%20b.txt")});
  EXPECT_EQ(head.body.rfind("HTTP/1.1 501 Method Not Implemented\r\n", 0), 0u) << head.body;
  CurlResult post = Curl({"-d", "x=1", Url(share + "/a%20b.txt")});
  EXPECT_EQ(post.exit_code, 52);  // empty reply
  CurlResult folder = Curl({Url(share + "/sub%20dir")});
  EXPECT_EQ(folder.exit_code, 52);
}

TEST_F(HttpProcessTest, NoUrlLeadsOutOfTheShares) {
  std::string share = service_->Share();
  std::string root = service_->Root();
  std::string plain = share.substr(1);
  const std::vector<std::string> urls = {
      service_->Outside("secret.txt"),
      share + "/../outside/secret.txt",
      share + "/%2e%2e/outside/secret.txt",
      share + "/%2E%2e%2foutside%2fsecret.txt",
      share + "%2f..%2f..%2foutside/secret.txt",
      "/" + plain + "/../../../../../../../" + plain + "/../outside/secret.txt",
      share + "/link_out/secret.txt",
      share + "/file_link",
      share + "/link_out/",
      "/$DEFAULT_PIC$/../../outside/secret.txt",
      "/$DEFAULT_PIC$%2f..%2f..%2foutside%2fsecret.txt",
      share + "/a%20b.txt%00/../../outside/secret.txt",
      service_->Outside("secret.txt%00") + "/../../share/a%20b.txt",
      share + "/a%00.txt",
      share + "/a%2",  // no such files: a "%" without two hex digits stays in the name
      share + "/a%",
      "/etc/passwd",
      "etc/passwd",
      "//" + root.substr(1) + "/outside/secret.txt",
      share + "\\..\\outside\\secret.txt",
  };
  for (const std::string& url : urls) EXPECT_EQ(Ask(Port(), Get(url)), kNotFound) << url;
  // A plain NUL in the request line is refused as well.
  EXPECT_EQ(Ask(Port(), Get(share + "/a%20b.txt" + std::string(1, '\0') + "/../x")), kNotFound);
}

// Shares changed by another program while the service runs count at the next request, and a
// shared folder that changed on disk is judged by where it leads now.
TEST_F(HttpProcessTest, ShareChangesCountAtTheNextRequest) {
  const std::string root = service_->Root();
  auto sqlite3 = [&](const std::string& sql) {
    ASSERT_EQ(RunProgram({"/usr/bin/sqlite3", service_->Tree().Db(), sql}, {}), 0) << sql;
  };
  for (const char* d : {"later", "real", "elsewhere"}) fs::create_directories(root + "/" + d);
  WriteFile(root + "/later/l.txt", "later");
  WriteFile(root + "/real/r.txt", "real");
  WriteFile(root + "/elsewhere/r.txt", "elsewhere");
  const std::string later = Get(root + "/later/l.txt");

  ASSERT_EQ(Ask(Port(), later), kNotFound);
  sqlite3("insert into vd_share (path) values ('" + root + "/later')");
  EXPECT_EQ(Ask(Port(), later), Ok("later"));
  sqlite3("delete from vd_share where path='" + root + "/later'");
  EXPECT_EQ(Ask(Port(), later), kNotFound);

  sqlite3("insert into vd_share (path) values ('" + root + "/real')");
  ASSERT_EQ(Ask(Port(), Get(root + "/real/r.txt")), Ok("real"));
  // Moved away and replaced by a symlink: the folder is not shared at its new place, and the
  // shared name serves where it leads now.
  fs::rename(root + "/real", root + "/moved");
  fs::create_directory_symlink(root + "/elsewhere", root + "/real");
  EXPECT_EQ(Ask(Port(), Get(root + "/moved/r.txt")), kNotFound);
  EXPECT_EQ(Ask(Port(), Get(root + "/real/r.txt")), Ok("elsewhere"));
  // Pointed elsewhere again: the folder it led to is not shared any more.
  fs::remove(root + "/real");
  fs::create_directory_symlink(root + "/moved", root + "/real");
  EXPECT_EQ(Ask(Port(), Get(root + "/elsewhere/r.txt")), kNotFound);
  EXPECT_EQ(Ask(Port(), Get(root + "/real/r.txt")), Ok("real"));
  sqlite3("delete from vd_share where path='" + root + "/real'");
  EXPECT_EQ(Ask(Port(), Get(root + "/real/r.txt")), kNotFound);
}

TEST_F(HttpProcessTest, AFileShrinkingWhileSentEndsOnlyItsConnection) {
  const std::string path = service_->Share("shrinking.bin");
  const size_t size = 64 * 1024 * 1024;
  WriteBytes(path, std::vector<uint8_t>(size, 'z'));
  {
    RawHttp http(Port());
    ASSERT_TRUE(http.Send(Get(service_->Share("shrinking.bin"))));
    std::string head = Ok(std::string(size, 'z')).substr(0, 200);
    head = head.substr(0, head.find("\r\n\r\n") + 4);
    std::string first = http.Read(head.size() + 1024 * 1024);
    ASSERT_EQ(first.substr(0, head.size()), head);
    fs::resize_file(path, 4096);
    std::string rest = http.Read();
    EXPECT_FALSE(http.TimedOut());
    EXPECT_LT(first.size() + rest.size(), head.size() + size);
  }
  fs::remove(path);
  EXPECT_EQ(Ask(Port(), Get(service_->Share("a%20b.txt"))), Ok(ReadFile(service_->Share("a b.txt"))));
}

// Sixteen clients that hold every slot without moving leave a seventeenth answered long
// before the request or the send time-out would end any of them: silent ones, readers that
// stopped reading a large file, and clients that keep their socket after their reply.
TEST(HttpTimeoutTest, ClientsStandingStillLeaveTheNextOneAnswered) {
  TransferServiceTree service;
  service.AddEnv("VARDEL_TIMES=http_recv_ms=300000,http_send_ms=300000,stop_poll_ms=50");
  WriteBytes(service.Share("big.bin"), PatternBytes(64 * 1024 * 1024, 5));
  WriteFile(service.Share("small.txt"), "small");
  ASSERT_TRUE(StartServing(service)) << service.Log();
  const int port = service.HttpPort();
  const std::string big = Get(service.Share("big.bin"));
  const std::string small = Get(service.Share("small.txt"));

  struct Case {
    const char* holders;
    std::function<void(RawHttp&)> hold;
  } cases[] = {
      {"silent", [](RawHttp&) {}},
      {"stopped readers", [&](RawHttp& http) { ASSERT_TRUE(http.Send(big)); }},
      {"kept after the reply",
       [&](RawHttp& http) {
         ASSERT_TRUE(http.Send(small));
         EXPECT_EQ(http.Read(), Ok("small"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holders);
    std::vector<std::unique_ptr<RawHttp>> holders;
    for (int i = 0; i < 16; ++i) {
      holders.push_back(std::make_unique<RawHttp>(port));
      ASSERT_TRUE(holders.back()->Connected());
      c.hold(*holders.back());
    }
    RawHttp next(port);
    ASSERT_TRUE(next.Send(small));
    EXPECT_EQ(next.Read(SIZE_MAX, 60s), Ok("small"));
    EXPECT_FALSE(next.TimedOut());
  }
}

// Readers that take their replies steadily keep their slots while a 17th client waits, though
// the server's sends get through only in bursts seconds apart: a full socket buffer wakes its
// sender once a third of it is free, and each reader here frees about 1 MiB in 3 s. Once they
// stop reading, the 17th is answered.
TEST(HttpTimeoutTest, ReadersTakingTheirRepliesKeepTheirSlots) {
  TransferServiceTree service;
  service.AddEnv(
      "VARDEL_TIMES=http_recv_ms=300000,http_send_ms=300000,http_still_ms=2000,stop_poll_ms=50");
  WriteBytes(service.Share("big.bin"), PatternBytes(64 * 1024 * 1024, 9));
  WriteFile(service.Share("small.txt"), "small");
  ASSERT_TRUE(StartServing(service)) << service.Log();
  const int port = service.HttpPort();

  std::vector<std::unique_ptr<RawHttp>> readers;
  for (int i = 0; i < 16; ++i) {
    readers.push_back(std::make_unique<RawHttp>(port));
    ASSERT_TRUE(readers.back()->Send(Get(service.Share("big.bin"))));
  }
  for (auto& reader : readers) ASSERT_FALSE(reader->Read(1, 60s).empty());
  RawHttp next(port);
  ASSERT_TRUE(next.Send(Get(service.Share("small.txt"))));

  // 96 KiB every 300 ms: each read opens the reader's receive window; the 6 s are three times
  // what a reader standing still keeps its slot for.
  const size_t piece = 96 * 1024;
  auto tick = std::chrono::steady_clock::now();
  for (int round = 0; round < 20; ++round) {
    for (size_t i = 0; i < readers.size(); ++i) {
      ASSERT_FALSE(readers[i]->Now(POLLRDHUP)) << "reader " << i << " cut in round " << round;
      ASSERT_EQ(readers[i]->Read(piece, 60s).size(), piece) << i;
    }
    ASSERT_FALSE(next.Now(POLLIN)) << "answered in round " << round;
    std::this_thread::sleep_until(tick += 300ms);
  }
  EXPECT_EQ(next.Read(SIZE_MAX, 60s), Ok("small"));
  EXPECT_FALSE(next.TimedOut());
}

// Readers as slow as 4 KiB/s, reading without pause over an Ethernet-sized link from another
// network namespace, keep their slots while a 17th client waits, though the server sees what
// they take only when their windows reopen, more than a second apart with a 4 KiB receive
// buffer; once they stop reading, the 17th is answered.
TEST(HttpTimeoutTest, SlowReadersOverALinkKeepTheirSlots) {
  TransferServiceTree service;
  service.AddEnv("VARDEL_TIMES=http_recv_ms=300000,http_send_ms=300000,stop_poll_ms=50");
  WriteBytes(service.Share("big.bin"), PatternBytes(4 * 1024 * 1024, 4));
  WriteFile(service.Share("small.txt"), "small");
  ASSERT_TRUE(StartServing(service)) << service.Log();
  const int port = service.HttpPort();
  if (!RunIp({"link", "add", "hs0", "type", "veth", "peer", "name", "hs1"}) ||
      !RunIp({"addr", "add", "10.205.0.1/24", "dev", "hs0"}) ||
      !RunIp({"link", "set", "hs0", "up"}))
    GTEST_SKIP() << "no veth pair can be made here";
  const std::string big = Get(service.Share("big.bin"));
  const std::string small = Get(service.Share("small.txt"));

  // The readers' side: what went wrong, or "" when nothing did.
  auto readers_side = [&]() -> std::string {
    std::vector<std::unique_ptr<RawHttp>> readers;
    for (int i = 0; i < 16; ++i) {
      readers.push_back(std::make_unique<RawHttp>(port, "10.205.0.1", 4096));
      if (!readers.back()->Connected() || !readers.back()->Send(big)) return "no connection";
    }
    std::vector<size_t> got(readers.size());
    for (size_t i = 0; i < readers.size(); ++i) got[i] = readers[i]->Read(1, 60s).size();
    RawHttp next(port, "10.205.0.1");
    if (!next.Send(small)) return "no 17th connection";
    // 4 KiB/s each, what the rate allows every 50 ms, for 6 s: several reopenings of each
    // window, and several times what a reader that stopped keeps its slot for.
    const auto start = std::chrono::steady_clock::now();
    for (auto tick = start; tick < start + 6s; tick += 50ms) {
      std::this_thread::sleep_until(tick);
      const auto allowed = static_cast<size_t>(
          4096 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      for (size_t i = 0; i < readers.size(); ++i) {
        if (readers[i]->Now(POLLRDHUP))
          return "reader " + std::to_string(i) + " cut after " + std::to_string(got[i]);
        if (allowed > got[i]) got[i] += readers[i]->ReadNow(allowed - got[i]);
      }
      if (next.Now(POLLIN)) return "the 17th answered while they read";
    }
    // They stop here, holding their sockets.
    const std::string answer = next.Read(SIZE_MAX, 60s);
    if (answer != Ok("small") || next.TimedOut()) return "the 17th not answered: " + answer;
    return "";
  };
  auto result = InNestedNetNamespace(
      {"hs1"},
      {{"link", "set", "lo", "up"},
       {"addr", "add", "10.205.0.2/24", "dev", "hs1"},
       {"link", "set", "hs1", "up"}},
      readers_side);
  RunIp({"link", "del", "hs0"});
  if (!result) GTEST_SKIP() << "no nested network namespace can be made here";
  EXPECT_EQ(*result, "");
}

// Silent clients, more than the server serves at once, are cut off by the request time-out,
// and 60 parallel downloads started behind them all complete.
TEST(HttpTimeoutTest, SilentClientsTimeOutWhileParallelRequestsSucceed) {
  TransferServiceTree service;
  service.AddEnv("VARDEL_TIMES=http_recv_ms=2000,stop_poll_ms=50");
  std::vector<uint8_t> bytes = PatternBytes(256 * 1024, 3);
  WriteBytes(service.Share("file.bin"), bytes);
  ASSERT_TRUE(StartServing(service)) << service.Log();
  const int port = service.HttpPort();

  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 24; ++i) {
    silent.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(silent.back()->Connected());
  }
  TempDir dir;
  std::vector<std::unique_ptr<ChildProcess>> curls;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + service.Share("file.bin");
  for (int i = 0; i < 60; ++i) {
    std::string out = dir / ("body" + std::to_string(i));
    curls.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "120",
                                 "-o", out, url},
        std::vector<std::string>{}, dir / ("out" + std::to_string(i))));
  }
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(curls[i]->Wait(180s), 0) << i;
    EXPECT_EQ(ReadBytes(dir / ("body" + std::to_string(i))), bytes) << i;
  }
  for (auto& client : silent) EXPECT_TRUE(client->WaitClosed(30s));
}

}  // namespace
