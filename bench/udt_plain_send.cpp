// Reference for UDT downloads: libudt's own message send of 1 GiB between two rendezvous sockets
// on loopback, in messages as large as the service's download packets.
//   g++ -std=c++20 -O2 bench/udt_plain_send.cpp -ludt -pthread -o build/bench/udt_plain_send
//   build/bench/udt_plain_send [data bytes per message, 1000] [MiB, 1024]
#include <arpa/inet.h>
#include <udt/udt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

UDTSOCKET Rendezvous(uint16_t& port) {
  UDTSOCKET u = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  bool on = true;
  UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on);
  sockaddr_in a = Loopback(0);
  UDT::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int size = sizeof a;
  UDT::getsockname(u, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  const int data = argc > 1 ? std::atoi(argv[1]) : 1000;
  const size_t total = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  const int message = data + 20;  // a download packet's header
  UDT::startup();
  uint16_t pa = 0, pb = 0;
  UDTSOCKET a = Rendezvous(pa), b = Rendezvous(pb);
  std::thread other([&] {
    sockaddr_in to = Loopback(pa);
    UDT::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to);
  });
  sockaddr_in to = Loopback(pb);
  UDT::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to);
  other.join();

  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    std::vector<char> m(static_cast<size_t>(message), 1);
    for (size_t sent = 0; sent < total; sent += static_cast<size_t>(data))
      if (UDT::sendmsg(b, m.data(), message, -1, true) != message) return;
  });
  std::vector<char> m(70000);
  size_t got = 0;
  while (got < total) {
    const int r = UDT::recvmsg(a, m.data(), static_cast<int>(m.size()));
    if (r < 0) break;
    got += static_cast<size_t>(r - 20);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sender.join();
  std::printf("libudt message send: %zu bytes in %.2f s = %.1f MiB/s (messages of %d bytes)\n", got,
              s, got / s / 1048576, message);
  UDT::close(a);
  UDT::close(b);
  UDT::cleanup();
}
