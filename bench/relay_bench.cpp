// Relayed downloads: the service's relay sender (DownLoadFile_Cash, linked from the service)
// pushing a file to a device server stand-in on loopback that takes every push at once,
// against a plain stop-and-wait sender of the same pushes (read 1000 bytes, send the push,
// wait for the answer). Both keep the protocol's order: one push, then its answer. Prints the
// MiB/s and the sending thread's CPU seconds per GiB of each, in alternating rounds.
//   relay_bench FILE ROUNDS
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/relay/relay_download.h"
#include "service/session/session_state.h"
#include "service/transfer/trans_session.h"
#include "service/transport/sock_util.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr size_t kWrap = 134;         // server header (70) and the phone's id (64)
constexpr size_t kPacketHeader = 20;  // the download packet's header
constexpr size_t kPacketData = 1000;

// Prints errno's text, so it belongs right after the failing call. It ends the whole process, also
// when the server's thread calls it.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "relay_bench: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

double ThreadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The device server: takes every push at once ("0" as its answer) until the download-over push,
// answers that too and returns the data bytes it got.
struct Server {
  int listener = -1;
  int port = 0;
  // Port 0 lets the kernel choose a free port, which getsockname reads back. As the socket already
  // listens here, a sender that connects before accept4 runs waits in the backlog.
  Server() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      Die("listen");
    port = ntohs(addr.sin_port);
  }
  // Serves one connection, so each run needs its own call. A connection that ends early, or a push
  // too short, ends the loop with the bytes counted so far.
  uint64_t ServeOne() {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) Die("accept");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Holds the longest push a 16-bit length can announce, 65535 bytes.
    std::vector<uint8_t> push(64 * 1024);
    uint64_t data = 0;
    for (;;) {
      // The length comes first, high byte first, and counts its own two bytes, hence length - 2
      // for the rest.
      if (OS_SockRecv(fd, 2, push.data()) != 0) break;
      const size_t length = push[0] << 8 | push[1];
      if (length < kWrap + 8 || OS_SockRecv(fd, length - 2, push.data() + 2) != 0) break;
      const uint16_t inner = push[kWrap + 2] << 8 | push[kWrap + 3];
      const uint8_t answer[8] = {0, 8, 412 >> 8, 412 & 0xFF, 0x10, 0x0B, 0, 0};
      if (OS_SockSend(fd, sizeof answer, answer) != 0) Die("send");
      // A full push is 134 + 20 + 1000 = 1154 bytes and adds 1000.
      if (inner == 0x1002) data += length - kWrap - kPacketHeader;
      if (inner == 0x1003) break;
    }
    close(fd);
    return data;
  }
};

struct Figures {
  double mibs;
  double cpu_per_gib;
};

// Registers the session under id before the sender, which is given only that id and the phone's,
// runs on this thread, where ThreadCpu can see its work.
Figures Service(Server& server, const std::string& path, uint32_t id) {
  auto session = std::make_shared<TransSession>();
  session->owner = {0, "phone"};
  session->path = path;
  if (!PutTransSession(id, session)) Die("session");
  uint64_t got = 0;
  std::thread serve([&] { got = server.ServeOne(); });
  const auto start = Clock::now();
  const double cpu = ThreadCpu();
  DownLoadFile_Cash({id, 0, "phone"});
  const double used = ThreadCpu() - cpu;
  // The join must precede reading got, which the server's thread writes; it also keeps the clock
  // running until the last push is taken.
  serve.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {got / seconds / 1048576.0, used / (got / kGiB)};
}

// Connecting and opening the file fall inside the measured part. A file of 2500 bytes goes out as
// pushes of 1154, 1154 and 654 bytes, then a download-over push of 154 without data.
Figures Plain(Server& server, const std::string& path) {
  uint64_t got = 0;
  std::thread serve([&] { got = server.ServeOne(); });
  const auto start = Clock::now();
  const double cpu = ThreadCpu();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) Die("open");
  // The file is read straight in behind the headers, so each push leaves in one send; header bytes
  // not set below stay 0.
  uint8_t push[kWrap + kPacketHeader + kPacketData] = {};
  uint8_t answer[8];
  uint32_t number = 1;
  for (bool over = false; !over;) {
    ssize_t n = read(file, push + kWrap + kPacketHeader, kPacketData);
    if (n < 0) Die("read");
    // Only a read of 0 bytes ends the file; a short read is sent as a smaller push.
    over = n == 0;
    const size_t inner = kPacketHeader + static_cast<size_t>(n);
    const size_t length = kWrap + inner;
    push[0] = static_cast<uint8_t>(length >> 8), push[1] = static_cast<uint8_t>(length);
    push[kWrap + 2] = 0x10, push[kWrap + 3] = over ? 0x03 : 0x02;
    push[kWrap + 8] = static_cast<uint8_t>(number >> 24), push[kWrap + 11] = static_cast<uint8_t>(number++);
    if (OS_SockSend(fd, length, push) != 0) Die("send");
    if (OS_SockRecv(fd, sizeof answer, answer) != 0) Die("answer");
  }
  close(file);
  close(fd);
  const double used = ThreadCpu() - cpu;
  serve.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {got / seconds / 1048576.0, used / (got / kGiB)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: relay_bench FILE ROUNDS\n");
    return 2;
  }
  Server server;
  // Has to come before the first round, since DownLoadFile_Cash is passed no address.
  SetCurrentServer({"127.0.0.1", static_cast<uint16_t>(server.port)});
  // atoi gives 0 for text that is no number, which becomes one round.
  const int rounds = std::max(1, std::atoi(argv[2]));
  for (int round = 1; round <= rounds; ++round) {
    Figures s{}, p{};
    // Odd rounds start with the service, even ones with the plain sender, so neither always gains
    // from running second, for instance from a file already in the page cache.
    if (round % 2) {
      s = Service(server, argv[1], static_cast<uint32_t>(round));
      p = Plain(server, argv[1]);
    } else {
      p = Plain(server, argv[1]);
      s = Service(server, argv[1], static_cast<uint32_t>(round));
    }
    std::printf(
        "round=%d service_mibs=%.1f service_cpu_s_per_gib=%.2f plain_mibs=%.1f "
        "plain_cpu_s_per_gib=%.2f cpu_ratio=%.2f\n",
        round, s.mibs, s.cpu_per_gib, p.mibs, p.cpu_per_gib, s.cpu_per_gib / p.cpu_per_gib);
    std::fflush(stdout);
  }
  return 0;
}
