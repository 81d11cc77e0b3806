// The form post: what goes out, what comes back, and how failures are told apart.
#include "common/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fake_web_server.h"
#include "tests/support/install_tree.h"
#include "tests/support/tcp_client.h"

namespace {

// A listener on 127.0.0.1 that never accepts, with the given backlog.
class IdleListener {
 public:
  // Port 0, left by the zeroed address, lets the kernel choose a free port, so tests do not
  // collide on a fixed one. Once listen has run, the kernel completes handshakes by itself, so
  // clients can connect though nothing accepts.
  explicit IdleListener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, backlog);
    socklen_t len = sizeof addr;
    // Reads back the port the kernel chose; addr held 0 until now.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~IdleListener() { close(fd_); }
  int Port() const { return port_; }
  // A listening socket polls as readable while a connection waits to be accepted. The zero
  // time-out makes this a look at the present state, not a wait.
  bool HasPendingConnection() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  // Owned by this object and closed by the destructor.
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(HttpClient, AddressesOtherThanHttpAreRefusedWithoutConnecting) {
  IdleListener listener(4);
  std::string port = std::to_string(listener.Port());
  // Two of the addresses carry the listener's port, so an attempt to connect in spite of the bad
  // scheme would show up there.
  std::vector<std::string> urls = {"ftp://127.0.0.1:" + port + "/x", "127.0.0.1:" + port + "/x",
                                   "not a url", "http://", "file:///etc/passwd"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    CHttpClient client(30000);
    // Starts out filled, to show that a refused post also clears the caller's text.
    std::string reply = "stale";
    EXPECT_EQ(client.Post(url, "a=1", reply), kPostBadUrl);
    EXPECT_EQ(reply, "");
  }
  // Looked at once after the loop, because an unaccepted connection would still be waiting in the
  // queue.
  EXPECT_FALSE(listener.HasPendingConnection());
}

TEST(HttpClient, PostsTheFormAndReturnsThePageWhateverItsStatus) {
  FakeWebServer server;
  // Grows to 10 * 7 + 90 * 8 + 600 * 9 = 6190 bytes, so a reply cut at 4096 would be noticed.
  std::string long_page;
  for (int i = 0; i < 700; ++i) long_page += "line " + std::to_string(i) + "\n";
  ASSERT_GT(long_page.size(), 4096u);
  struct Case {
    const char* name;
    WebReply reply;
    const char* body;
    // What the server must receive: the body as given, with "%61" neither decoded nor escaped
    // again, and an empty form for a null body.
    std::string sent;
  } cases[] = {
      {"404 page", {404, "<html>not here</html>"}, "email=%61&x=1", "email=%61&x=1"},
      {"500 page", {500, "down"}, "a=b", "a=b"},
      {"json", {200, "{\"status\":\"0\"}", "application/json"}, "a=b", "a=b"},
      {"long reply", {200, long_page}, "", ""},
      {"null body", {200, "ok"}, nullptr, ""},
  };
  // Runs across the cases because they share one server, which keeps the earlier forms.
  size_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reply(c.reply);
    CHttpClient client(30000);
    std::string reply;
    long status = 0;
    // A 404 or 500 page is still a completed post; only the separate status tells it from a 200.
    EXPECT_EQ(client.Post(server.Base() + "/vardel/page.html", c.body, reply, &status), kPostOk);
    EXPECT_EQ(reply, c.reply.body);
    EXPECT_EQ(status, c.reply.status);
    // Must hold before back() below, which needs at least one form in the list.
    ASSERT_TRUE(server.WaitForms(++posted));
    PostedForm form = server.Forms().back();
    EXPECT_EQ(form.path, "/vardel/page.html");
    EXPECT_EQ(form.body, c.sent);
    EXPECT_EQ(form.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(form.accept, "*,*/*");
    EXPECT_EQ(form.user_agent,
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)");
  }
}

TEST(HttpClient, FailuresAreToldApartFromTimeOuts) {
  FakeWebServer stalled;
  stalled.Reply({200, "late", "text/html", true});
  // Backlog 0 holds one connection; a second one stays unanswered in the handshake.
  IdleListener full(0);
  // Takes the one place in the queue and has to stay open until the loop is done, or the second
  // case could connect.
  TcpClient filler(full.Port());
  ASSERT_TRUE(filler.Connected());
  struct Case {
    const char* name;
    std::string url;
    int result;
  } cases[] = {
      {"reply stalls", stalled.Base() + "/x", kPostTimedOut},
      {"connect not answered", "http://127.0.0.1:" + std::to_string(full.Port()) + "/x",
       kPostTimedOut},
      {"connection refused", "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x",
       kPostFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Limits far below the 30000 of the other tests let the two time-out cases end soon.
    CHttpClient client(500, 1000);
    std::string reply = "stale";
    EXPECT_EQ(client.Post(c.url, "a=1", reply), c.result);
    EXPECT_EQ(reply, "");
  }
}
