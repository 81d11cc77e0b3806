/*
 * Tests the OS_Sock helpers and OS_IpToString with real sockets, using loopback for the data
 * transfer. Bad arguments must fail and leave the socket unbound, transfers must be all or
 * nothing, and address text must follow the bytes as they lie in memory.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <thread>
#include <vector>

#include "service/transport/sock_util.h"
#include "tests/support/install_tree.h"

namespace {

int NewTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(SockUtil, RefusesBadArgumentsWithoutTouchingTheSocket) {
  int fd = NewTcpSocket();
  ASSERT_GE(fd, 0);
  uint8_t byte = 1;
  EXPECT_EQ(OS_SockListen(0, fd), -1);
  EXPECT_EQ(OS_SockListen(65535, fd), -1);
  EXPECT_EQ(OS_SockListen(static_cast<uint16_t>(FreeTcpPort()), -1), -1);
  // getsockname reports port 0 for a socket that was never bound, which is how the refused listen
  // calls are shown to have had no effect.
  EXPECT_EQ(BoundPort(fd), 0);  // nothing was bound
  EXPECT_EQ(OS_SockConnect(-1, 80, "127.0.0.1"), -1);
  EXPECT_EQ(OS_SockConnect(fd, 0xFFFF, "127.0.0.1"), -1);
  EXPECT_EQ(OS_SockConnect(fd, 80, ""), -1);
  EXPECT_EQ(OS_SockSend(-1, 1, &byte), -1);
  EXPECT_EQ(OS_SockSend(fd, 1, nullptr), -1);
  EXPECT_EQ(OS_SockRecv(-1, 1, &byte), -1);
  int closed = -1;
  EXPECT_EQ(OS_SockClose(closed), -1);
  EXPECT_EQ(OS_SockClose(fd), 0);
  EXPECT_EQ(fd, -1);
}

TEST(SockUtil, MovesABufferWholeAndNoticesThePeerLeaving) {
  int listener = NewTcpSocket();
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  ASSERT_EQ(OS_SockListen(port, listener), 0);
  int client = NewTcpSocket();
  ASSERT_EQ(OS_SockConnect(client, port, "127.0.0.1"), 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  // Far more than one send or receive call moves at once.
  std::vector<uint8_t> data(8 << 20);
  // The values wrap at 256, so position 300 holds 44.
  std::iota(data.begin(), data.end(), uint8_t{0});
  // Sending needs its own thread: once the socket buffers are full the send blocks until someone
  // reads, and the reader is this thread.
  std::thread sender([&] { EXPECT_EQ(OS_SockSend(client, data.size(), data.data()), 0); });
  std::vector<uint8_t> received(data.size());
  EXPECT_EQ(OS_SockRecv(server, received.size(), received.data()), 0);
  sender.join();
  EXPECT_EQ(received, data);
  EXPECT_EQ(OS_SockSend(client, 0, data.data()), 0);

  // Two bytes asked, one sent before the peer closes: a failure, not a short success.
  ASSERT_EQ(OS_SockSend(client, 1, data.data()), 0);
  EXPECT_EQ(OS_SockClose(client), 0);
  uint8_t two[2];
  EXPECT_EQ(OS_SockRecv(server, 2, two), -1);
  OS_SockClose(server);
  OS_SockClose(listener);
}

TEST(SockUtil, IpTextKeepsTheMemoryOrderOfTheAddress) {
  struct Case {
    const char* text;
  } cases[] = {{"192.168.1.20"}, {"10.0.0.255"}, {"255.255.255.255"}, {"0.0.0.0"}};
  for (const auto& c : cases) {
    in_addr address{};
    ASSERT_EQ(inet_pton(AF_INET, c.text, &address), 1);
    EXPECT_EQ(OS_IpToString(address.s_addr), c.text);
  }
}

}  // namespace
