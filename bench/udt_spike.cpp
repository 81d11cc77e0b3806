// Loopback spike: can UDT4's own reader of a bind2 socket and ours share one UDP socket, and can
// several rendezvous peers share one UDP port?
//   g++ -std=c++20 -O2 bench/udt_spike.cpp -ludt -pthread -o build/bench/udt_spike
//   build/bench/udt_spike [datagrams] [peers] [cases: A B C]
// B can take minutes: rendezvous connects that lose their handshakes retry long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <udt/udt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int UdpSocket(uint16_t port, bool reuse_port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (reuse_port) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in a = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) perror("bind");
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

UDTSOCKET RendezvousOn(int udp_fd) {
  UDTSOCKET u = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  bool on = true;
  UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on);
  // Else UDT hands a second socket of the same port the first one's multiplexer (and UDP socket).
  bool reuse = false;
  UDT::setsockopt(u, 0, UDT_REUSEADDR, &reuse, sizeof reuse);
  // No UDT_RCVTIMEO: libudt 4.11's timed receive mostly never returns once a message arrives
  // during the wait (15 runs of 50 messages: 2 came through with 1000 ms, 0 with 999 ms, 15
  // without a time-out).
  linger no_linger{0, 0};
  UDT::setsockopt(u, 0, UDT_LINGER, &no_linger, sizeof no_linger);
  if (UDT::bind2(u, udp_fd) == UDT::ERROR) std::printf("bind2: %s\n", UDT::getlasterror_desc());
  return u;
}

bool Connect(UDTSOCKET u, uint16_t port) {
  sockaddr_in a = Loopback(port);
  return UDT::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != UDT::ERROR;
}

// Sends `count` 32-byte datagrams marked 412 to port, as a P2P server's punches would be.
void SendMarked(int count, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(port);
  uint8_t d[32] = {0, 32, 0x01, 0x9c, 0, 3};
  for (int i = 0; i < count; ++i) {
    std::memcpy(d + 8, &i, sizeof i);
    sendto(fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::close(fd);
}

// Our reader: counts marked datagrams and anything else (UDT's packets it took away).
struct Reader {
  std::atomic<bool> stop{false};
  std::atomic<int> marked{0}, foreign{0};
  std::thread thread;
  explicit Reader(int fd) {
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread = std::thread([this, fd] {
      uint8_t b[2048];
      while (!stop) {
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n < 0) continue;
        if (n >= 6 && b[2] == 0x01 && b[3] == 0x9c) ++marked;
        else ++foreign;
      }
    });
  }
  void Stop() { stop = true; thread.join(); }
};

struct PairResult {
  bool connected = false;
  int delivered = 0;
};

// pc[i] and phone[i] connect in rendezvous; the phone then sends `messages` 1000-byte messages.
std::vector<PairResult> RunPairs(std::vector<UDTSOCKET> pc, std::vector<uint16_t> pc_ports,
                                 std::vector<UDTSOCKET> phone, std::vector<uint16_t> phone_ports,
                                 int messages) {
  const size_t n = pc.size();
  std::vector<PairResult> result(n);
  std::vector<std::thread> threads;
  // Receives block; what has not arrived after 10 s counts as lost.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int t = 0; t < 1000 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done)
      for (size_t i = 0; i < n; ++i) {
        UDT::close(pc[i]);
        UDT::close(phone[i]);
      }
  });
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      std::thread other([&, i] {
        if (!Connect(phone[i], pc_ports[i])) return;
        char m[1000] = {};
        for (int k = 0; k < messages; ++k)
          if (UDT::sendmsg(phone[i], m, sizeof m, -1, true) < 0) break;
      });
      result[i].connected = Connect(pc[i], phone_ports[i]);
      if (result[i].connected) {
        char m[2048];
        while (result[i].delivered < messages && UDT::recvmsg(pc[i], m, sizeof m) > 0)
          ++result[i].delivered;
      }
      other.join();
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  watchdog.join();
  return result;
}

void Print(const char* name, int sent, const Reader& r, const std::vector<PairResult>& pairs,
           int messages, double seconds) {
  int connected = 0, delivered = 0;
  for (const auto& p : pairs) {
    connected += p.connected;
    delivered += p.delivered;
  }
  std::printf("%-44s marked %5d/%d  foreign %4d  connected %d/%zu  messages %6d/%zu  %.2f s\n",
              name, r.marked.load(), sent, r.foreign.load(), connected, pairs.size(), delivered,
              pairs.size() * messages, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int datagrams = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int peers = argc > 2 ? std::atoi(argv[2]) : 4;
  const int messages = 2000;
  const char* only = argc > 3 ? argv[3] : "AC";  // A: shared socket, C: one socket per peer
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  UDT::startup();

  // A: one UDP socket, UDT bind2 on it for 1 peer, and our reader on it as well.
  // B: the same with `peers` UDT sockets bind2 on the one UDP socket.
  for (int k : {1, peers}) {
    if (!std::strchr(only, k == 1 ? 'A' : 'B')) continue;
    int pc_fd = UdpSocket(0, false);
    uint16_t port = PortOf(pc_fd);
    Reader reader(pc_fd);
    std::vector<UDTSOCKET> pc, phone;
    std::vector<uint16_t> pc_ports, phone_ports;
    for (int i = 0; i < k; ++i) {
      pc.push_back(RendezvousOn(dup(pc_fd)));
      pc_ports.push_back(port);
      int fd = UdpSocket(0, false);
      phone_ports.push_back(PortOf(fd));
      phone.push_back(RendezvousOn(fd));
    }
    auto start = std::chrono::steady_clock::now();
    std::thread server(SendMarked, datagrams, port);
    auto pairs = RunPairs(pc, pc_ports, phone, phone_ports, messages);
    server.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reader.Stop();
    char name[64];
    std::snprintf(name, sizeof name, "shared socket, bind2 x%d + our reader", k);
    Print(name, datagrams, reader, pairs, messages, s);
    for (auto u : pc) UDT::close(u);
    for (auto u : phone) UDT::close(u);
    ::close(pc_fd);
  }

  // C: one port; our reader on the unconnected socket, each peer's UDT on a socket of its own
  // bound to the same port (SO_REUSEPORT) and connected to that peer.
  if (std::strchr(only, 'C')) {
    int main_fd = UdpSocket(0, true);
    uint16_t port = PortOf(main_fd);
    Reader reader(main_fd);
    std::vector<UDTSOCKET> pc, phone;
    std::vector<uint16_t> pc_ports, phone_ports;
    for (int i = 0; i < peers; ++i) {
      int fd = UdpSocket(0, false);
      uint16_t phone_port = PortOf(fd);
      phone_ports.push_back(phone_port);
      phone.push_back(RendezvousOn(fd));
      int own = UdpSocket(port, true);
      sockaddr_in a = Loopback(phone_port);
      ::connect(own, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pc.push_back(RendezvousOn(own));
      pc_ports.push_back(port);
    }
    auto start = std::chrono::steady_clock::now();
    std::thread server(SendMarked, datagrams, port);
    auto pairs = RunPairs(pc, pc_ports, phone, phone_ports, messages);
    server.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reader.Stop();
    char name[64];
    std::snprintf(name, sizeof name, "one port, connected socket per peer x%d", peers);
    Print(name, datagrams, reader, pairs, messages, s);
    for (auto u : pc) UDT::close(u);
    for (auto u : phone) UDT::close(u);
    ::close(main_fd);
  }
  UDT::cleanup();
}
