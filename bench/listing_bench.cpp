// The phone side of the listing benchmark. Standalone on purpose (raw sockets, its own frame
// code), so the figures do not depend on the service's code. Built and run by
// bench/listing_bench.sh; never a test.
//
//   listing_bench list PORT ACCOUNT PASSWORD FOLDER
//
// Lists FOLDER (new format) and reads every packet; meanwhile a second connection sends a
// heartbeat every millisecond and times its answers. Prints one line:
//   seconds lines packets answers probe_median_ms probe_max_ms
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

// Ends the whole process at once, from the probe's thread as well, so the helpers below return
// only on success and their callers check nothing.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "listing_bench: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
  // Sends small frames at once; Nagle's algorithm could hold a heartbeat back and add that wait to
  // the measured times.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return that Die reports, instead of a SIGPIPE.
void SendAll(int fd, const Bytes& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) Die("send");
    at += static_cast<size_t>(n);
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

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Big-endian. The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The header is 8 bytes, big-endian: total length (header included), opcode, id. A one-byte body
// gives length 9, sent as 00 09. The length has 16 bits, so a body may hold at most 65527 bytes.
Bytes Frame(uint16_t opcode, uint32_t id, const Bytes& body) {
  Bytes frame(8 + body.size());
  frame[0] = static_cast<uint8_t>(frame.size() >> 8);
  frame[1] = static_cast<uint8_t>(frame.size());
  frame[2] = static_cast<uint8_t>(opcode >> 8);
  frame[3] = static_cast<uint8_t>(opcode);
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 8);
  return frame;
}

Bytes RecvFrame(int fd) {
  Bytes frame(8);
  RecvAll(fd, frame.data(), 8);
  // A length below 8 counts as 8, which keeps the header whole and the subtraction below from
  // wrapping.
  frame.resize(std::max<size_t>(8, Get16(frame.data())));
  if (frame.size() > 8) RecvAll(fd, frame.data() + 8, frame.size() - 8);
  return frame;
}

// Account and password take 32 bytes each, cut if longer and zero-filled if shorter. Success is a
// 12-byte reply whose 16-bit value after the header is 0.
void Login(int fd, const char* account, const char* password) {
  Bytes body(256, 0);
  std::memcpy(body.data(), account, std::min<size_t>(32, std::strlen(account)));
  std::memcpy(body.data() + 32, password, std::min<size_t>(32, std::strlen(password)));
  SendAll(fd, Frame(0x0008, 0, body));
  Bytes reply = RecvFrame(fd);
  if (reply.size() != 12 || Get16(reply.data() + 8) != 0) {
    std::fprintf(stderr, "device login refused\n");
    std::exit(1);
  }
}

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Heartbeats on another connection while the listing runs, each answer timed.
class Probe {
 public:
  Probe(int port, const char* account, const char* password) : fd_(Connect(port)) {
    Login(fd_, account, password);
    // Started only after the login, so samples hold heartbeats alone. One heartbeat is under way
    // at a time: the next waits for the answer and a pause of 1 ms.
    thread_ = std::thread([this] {
      const Bytes frame = Frame(0x8888, 1, Bytes{1});
      while (!stop_) {
        auto start = Clock::now();
        SendAll(fd_, frame);
        RecvFrame(fd_);
        samples_.push_back(Ms(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Probe() { close(fd_); }
  // Must run exactly once before destruction, as a std::thread still joinable when destroyed ends
  // the program. The join waits for the heartbeat under way, and after it samples_ can be read
  // without a lock.
  std::vector<double> Stop() {
    stop_ = true;
    thread_.join();
    std::sort(samples_.begin(), samples_.end());
    return samples_;
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::vector<double> samples_;
  std::thread thread_;
};

int List(int port, const char* account, const char* password, const std::string& folder) {
  int fd = Connect(port);
  Login(fd, account, password);
  Bytes body(356, 0);
  // The path takes bytes 1 to 254 at most, so byte 255 stays zero.
  std::memcpy(body.data() + 1, folder.data(), std::min<size_t>(254, folder.size()));
  body[256] = '1';
  const Bytes request = Frame(0x2003, 3, body);
  Probe probe(port, account, password);
  auto start = Clock::now();
  SendAll(fd, request);
  // Frames are walked in place in a large buffer; only headers are looked at.
  std::vector<uint8_t> buffer(4 << 20);
  size_t have = 0;
  // total starts at 1 only to enter the loop; each packet then overwrites it. A packet reporting 0
  // of 0 lines ends the loop.
  uint64_t lines = 0, total = 1, packets = 0;
  while (lines < total) {
    ssize_t n = recv(fd, buffer.data() + have, buffer.size() - have, 0);
    if (n <= 0) Die("recv");
    have += static_cast<size_t>(n);
    size_t at = 0;
    while (have - at >= 20) {
      size_t length = Get16(buffer.data() + at);
      // A length of 0 would never advance the walk.
      if (length < 20) Die("short listing packet");
      if (have - at < length) break;
      lines += Get32(buffer.data() + at + 8);
      total = Get32(buffer.data() + at + 12);
      ++packets;
      at += length;
    }
    // Moves the unfinished frame to the front: with 1000 bytes held and one frame of 600 walked,
    // 400 remain. The rest is always shorter than 64 KiB, so recv always has room.
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  // Taken before Stop, whose join would otherwise count as listing time.
  const double seconds = Ms(start) / 1000.0;
  std::vector<double> answers = probe.Stop();
  close(fd);
  // The answers come back sorted; for an even count this is the upper middle one, such as index 2
  // of 4.
  const double median = answers.empty() ? 0 : answers[answers.size() / 2];
  const double most = answers.empty() ? 0 : answers.back();
  std::printf("%.4f %llu %llu %zu %.2f %.2f\n", seconds, static_cast<unsigned long long>(lines),
              static_cast<unsigned long long>(packets), answers.size(), median, most);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "list" && argc == 6) return List(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: see the head of bench/listing_bench.cpp\n");
  return 2;
}
