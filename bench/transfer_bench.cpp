// The phone side of the transfer benchmarks, and the plain TCP reference beside it. Standalone
// on purpose (raw sockets, its own frame code), so the figures do not depend on the service's
// code. Built and run by bench/transfer_bench.sh; never a test.
//
//   transfer_bench free-port                          print a free loopback port
//   transfer_bench raw-recv PORT                      read a plain TCP stream to its end
//   transfer_bench raw-send PORT FILE                 send a file as a plain TCP stream
//   transfer_bench download PORT ACCOUNT PASSWORD PATH
//   transfer_bench upload PORT ACCOUNT PASSWORD SOURCE TARGET FRAME_DATA
//   transfer_bench list PORT ACCOUNT PASSWORD FOLDER
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "transfer_bench: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

// Retried for a while: the reference socat may not listen yet.
int Connect(int port) {
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    close(fd);
    if (attempt == 200) Die("connect");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) Die("send");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void RecvAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) Die("recv");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Bytes Frame(uint16_t opcode, uint32_t id, const Bytes& body) {
  Bytes frame(8 + body.size());
  Put16(frame.data(), static_cast<uint16_t>(frame.size()));
  Put16(frame.data() + 2, opcode);
  Put32(frame.data() + 4, id);
  std::copy(body.begin(), body.end(), frame.begin() + 8);
  return frame;
}

Bytes RecvFrame(int fd) {
  Bytes frame(8);
  RecvAll(fd, frame.data(), 8);
  frame.resize(std::max<size_t>(8, Get16(frame.data())));
  if (frame.size() > 8) RecvAll(fd, frame.data() + 8, frame.size() - 8);
  return frame;
}

void Login(int fd, const char* account, const char* password) {
  Bytes body(256, 0);
  std::memcpy(body.data(), account, std::min<size_t>(32, std::strlen(account)));
  std::memcpy(body.data() + 32, password, std::min<size_t>(32, std::strlen(password)));
  Bytes frame = Frame(0x0008, 0, body);
  SendAll(fd, frame.data(), frame.size());
  Bytes reply = RecvFrame(fd);
  if (reply.size() != 12 || Get16(reply.data() + 8) != 0) {
    std::fprintf(stderr, "device login refused\n");
    std::exit(1);
  }
}

Bytes PathBody(size_t size, size_t offset, const std::string& path) {
  Bytes body(size, 0);
  std::memcpy(body.data() + offset, path.data(), std::min<size_t>(254, path.size()));
  return body;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Report(const char* what, uint64_t bytes, double seconds) {
  std::printf("%-28s %12llu bytes %9.3f s %10.1f MiB/s\n", what,
              static_cast<unsigned long long>(bytes), seconds, bytes / seconds / 1048576.0);
}

int RawRecv(int port) {
  int fd = Connect(port);
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t total = 0;
  auto start = Clock::now();
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) Die("recv");
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
  }
  Report("plain TCP copy (socat)", total, Seconds(start));
  return 0;
}

int RawSend(int port, const char* path) {
  int file = open(path, O_RDONLY);
  if (file < 0) Die("open");
  int fd = Connect(port);
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t total = 0;
  auto start = Clock::now();
  for (;;) {
    ssize_t n = read(file, buffer.data(), buffer.size());
    if (n < 0) Die("read");
    if (n == 0) break;
    SendAll(fd, buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char byte;
  while (recv(fd, &byte, 1, 0) > 0) {
  }
  Report("plain TCP copy (socat)", total, Seconds(start));
  return 0;
}

// While a transfer runs: a small request on another connection every 10 ms, its round trip
// timed.
class Probe {
 public:
  Probe(int port, const char* account, const char* password) {
    fd_ = Connect(port);
    Login(fd_, account, password);
    thread_ = std::thread([this] { Run(); });
  }
  ~Probe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  void Print() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::sort(samples_.begin(), samples_.end());
    if (samples_.empty()) return;
    auto at = [&](double q) { return samples_[std::min(samples_.size() - 1, size_t(q * samples_.size()))]; };
    std::printf("%-28s %zu requests, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                "other connection's answers", samples_.size(), at(0.5), at(0.99), samples_.back());
  }

 private:
  void Run() {
    Bytes frame = Frame(0x8888, 1, Bytes{1});
    while (!stop_) {
      auto start = Clock::now();
      SendAll(fd_, frame.data(), frame.size());
      RecvFrame(fd_);
      samples_.push_back(Seconds(start) * 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::vector<double> samples_;
  std::thread thread_;
};

int Download(int port, const char* account, const char* password, const char* path) {
  int fd = Connect(port);
  Login(fd, account, password);
  Bytes request = Frame(0x0004, 7, PathBody(356, 1, path));
  SendAll(fd, request.data(), request.size());
  Bytes offer = RecvFrame(fd);
  if (Get16(offer.data() + 2) != 0x1004) {
    std::fprintf(stderr, "download refused\n");
    return 1;
  }
  const uint64_t size = Get32(offer.data() + 8);
  Probe probe(port, account, password);
  Bytes allow = Frame(0x0005, 7, Bytes(4, 0));
  auto start = Clock::now();
  SendAll(fd, allow.data(), allow.size());
  // Frames are walked in place in a large buffer; only headers are looked at.
  std::vector<uint8_t> buffer(4 << 20);
  size_t have = 0;
  uint64_t data = 0;
  char status = 0;
  while (status == 0) {
    ssize_t n = recv(fd, buffer.data() + have, buffer.size() - have, 0);
    if (n <= 0) Die("recv");
    have += static_cast<size_t>(n);
    size_t at = 0;
    while (have - at >= 8) {
      size_t length = Get16(buffer.data() + at);
      if (length < 8) Die("bad frame");
      if (have - at < length) break;
      uint16_t opcode = Get16(buffer.data() + at + 2);
      if (opcode == 0x1002) data += length - 20;
      if (opcode == 0x1003) status = static_cast<char>(buffer[at + 8]);
      at += length;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  double seconds = Seconds(start);
  probe.Print();
  if (status != '0' || data != size) {
    std::fprintf(stderr, "download ended with '%c' after %llu of %llu bytes\n", status,
                 static_cast<unsigned long long>(data), static_cast<unsigned long long>(size));
    return 1;
  }
  Report("service download", data, seconds);
  return 0;
}

int Upload(int port, const char* account, const char* password, const char* source,
           const char* target, size_t frame_data) {
  int file = open(source, O_RDONLY);
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) Die("open source");
  int fd = Connect(port);
  Login(fd, account, password);
  Bytes body = PathBody(380, 25, target);
  Put32(body.data(), static_cast<uint32_t>(st.st_size));
  for (int i = 0; i < 16; ++i) body[8 + i] = static_cast<uint8_t>(Clock::now().time_since_epoch().count() >> (i % 8));
  Bytes announce = Frame(0x0001, 9, body);
  SendAll(fd, announce.data(), announce.size());
  Bytes answer = RecvFrame(fd);
  if (Get16(answer.data() + 2) != 0x1001 || Get32(answer.data() + 8) != 0) {
    std::fprintf(stderr, "upload refused or not from 0\n");
    return 1;
  }
  // Frames built in batches of about 1 MiB and sent with one call each.
  std::vector<uint8_t> batch;
  std::vector<uint8_t> chunk(frame_data);
  uint64_t total = 0;
  auto start = Clock::now();
  for (;;) {
    batch.clear();
    while (batch.size() < (1u << 20)) {
      ssize_t n = read(file, chunk.data(), chunk.size());
      if (n < 0) Die("read");
      if (n == 0) break;
      size_t at = batch.size();
      batch.resize(at + 20 + static_cast<size_t>(n));
      Put16(batch.data() + at, static_cast<uint16_t>(20 + n));
      Put16(batch.data() + at + 2, 0x0002);
      Put32(batch.data() + at + 4, 9);
      std::memset(batch.data() + at + 8, 0, 12);
      std::memcpy(batch.data() + at + 20, chunk.data(), static_cast<size_t>(n));
      total += static_cast<uint64_t>(n);
    }
    if (batch.empty()) break;
    SendAll(fd, batch.data(), batch.size());
  }
  Bytes over = Frame(0x0003, 9, Bytes{0});
  Bytes stop = Frame(0x100E, 0, Bytes{0});  // its answer means everything before was handled
  SendAll(fd, over.data(), over.size());
  SendAll(fd, stop.data(), stop.size());
  RecvFrame(fd);
  char label[64];
  std::snprintf(label, sizeof label, "service upload, %zu B frames", frame_data);
  Report(label, total, Seconds(start));
  return 0;
}

int List(int port, const char* account, const char* password, const char* folder) {
  int fd = Connect(port);
  Login(fd, account, password);
  Bytes body = PathBody(356, 1, folder);
  body[256] = '1';
  Bytes request = Frame(0x2003, 3, body);
  auto start = Clock::now();
  SendAll(fd, request.data(), request.size());
  uint64_t lines = 0, total = 1;
  size_t packets = 0;
  while (lines < total) {
    Bytes frame = RecvFrame(fd);
    if (frame.size() < 20) Die("short listing packet");
    lines += Get32(frame.data() + 8);
    total = Get32(frame.data() + 12);
    ++packets;
  }
  double seconds = Seconds(start);
  std::printf("%-28s %12llu entries %9.3f s (%zu packets)\n", "service listing",
              static_cast<unsigned long long>(lines), seconds, packets);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "free-port") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      Die("free port");
    std::printf("%d\n", ntohs(addr.sin_port));
    return 0;
  }
  if (mode == "raw-recv" && argc == 3) return RawRecv(std::atoi(argv[2]));
  if (mode == "raw-send" && argc == 4) return RawSend(std::atoi(argv[2]), argv[3]);
  if (mode == "download" && argc == 6) return Download(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
  if (mode == "upload" && argc == 8)
    return Upload(std::atoi(argv[2]), argv[3], argv[4], argv[5], argv[6], std::strtoul(argv[7], nullptr, 10));
  if (mode == "list" && argc == 6) return List(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: see the head of bench/transfer_bench.cpp\n");
  return 2;
}
