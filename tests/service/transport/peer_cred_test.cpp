/*
 * Checks that PeerUid names the user at the other end of a loopback TCP connection and gives no
 * answer for other descriptors. Connections come from Listen and ConnectTo; for the foreign user
 * the client runs in a child made by RunAsUser, and a pipe keeps that child's socket open until a
 * parent thread has done the lookup.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/peer_cred.h"
#include "tests/service/transport/test_handlers.h"

namespace {

// A listener on 127.0.0.1 and a free port.
int Listen(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
    return -1;
  socklen_t length = sizeof address;
  // The port was left at 0 for bind, so the kernel picked one; this reads it back for the caller.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(PeerCred, OwnLoopbackConnectionIsOursFromBothEnds) {
  uint16_t port = 0;
  int listener = Listen(port);
  ASSERT_GE(listener, 0);
  // The kernel completes the handshake through the listen queue, so connect returns before accept
  // is called and one thread can do both.
  int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(PeerUid(accepted), geteuid());
  EXPECT_EQ(PeerUid(client), geteuid());
  close(client);
  close(accepted);
  close(listener);
}

TEST(PeerCred, ConnectionFromAnotherUserReportsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  uint16_t port = 0;
  int listener = Listen(port);
  ASSERT_GE(listener, 0);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  std::optional<uid_t> seen;
  // The parent looks the uid up while the child keeps its end open.
  std::thread looker([&] {
    int accepted = accept(listener, nullptr, nullptr);
    if (accepted >= 0) {
      seen = PeerUid(accepted);
      close(accepted);
    }
    close(hold[1]);
  });
  int rc = RunAsUser(65534, [&] {
    // The read below ends at end of file, which needs both copies of the write end closed: this
    // one, inherited through fork, and the parent's, closed by the looker. With this copy open the
    // child would wait forever.
    close(hold[1]);
    int fd = ConnectTo(port);
    if (fd < 0) return 10;
    char byte;
    read(hold[0], &byte, 1);  // returns once the parent is done
    return 0;
  });
  shutdown(listener, SHUT_RDWR);  // frees the looker if the child never connected
  looker.join();
  close(hold[0]);
  close(listener);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen, uid_t{65534});
}

TEST(PeerCred, NoAnswerForSocketsThatAreNotIPv4Tcp) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(PeerUid(pair[0]));
  close(pair[0]);
  close(pair[1]);
  EXPECT_FALSE(PeerUid(-1));
}

}  // namespace
