// The phone side of the transfer benchmarks, and the plain TCP references beside it. Standalone
// on purpose (raw sockets, its own frame code), so the figures do not depend on the service's
// code. Built and run by bench/transfer_bench.sh (and bench/gui_loop_bench.sh); never a test.
//
// Against the service (PID is the service's process: its CPU time and minor faults are read
// from /proc/PID/stat before and after the measured part, its peak memory is reset through
// /proc/PID/clear_refs before and read as VmHWM after; 0 skips all that):
//   download PORT ACCOUNT PASSWORD PATH          one download, one plain line (gui_loop_bench)
//   phones PORT ACCOUNT PASSWORD PID COUNT GUI PATH
//                                                COUNT phones download PATH at once; GUI 1 asks
//                                                the GUI request every 10 ms meanwhile
//   upload PORT ACCOUNT PASSWORD PID SOURCE TARGET
//                                                SOURCE uploaded as TARGET in 64 KiB frames
//   list PORT ACCOUNT PASSWORD PID FOLDER        a listing in the new format, every packet read
//   small PORT ACCOUNT PASSWORD PID PATH COUNT   PATH downloaded COUNT times one after another
//   gui PORT SECONDS                             the GUI request every 10 ms on an idle service
//   translog PORT ACCOUNT PASSWORD PID PATH COUNT SECONDS PACE_MS
//                                                COUNT phones download PATH for SECONDS, each
//                                                a download every PACE_MS (at once when one
//                                                came late); meanwhile the GUI asks for the
//                                                transfer log (0x5009) every 100 ms, each time
//                                                on a new connection as the GUI does, and the
//                                                transfer counters every 10 ms
// The references (a process of our own as the other side, reporting its own getrusage):
//   plain-download COUNT FILE [SENDER [RECEIVER]]
//                                                COUNT plain TCP copies of FILE at once; the
//                                                sender reads and sends (send, the default) or
//                                                uses sendfile (sendfile); the receiver reads
//                                                into 1 MiB, the phone's buffer (buffer, the
//                                                default), or discards (discard: recv with
//                                                MSG_TRUNC, nothing copied)
//   plain-upload SOURCE TARGET [RECEIVER]        SOURCE over plain TCP into the file TARGET;
//                                                the receiver reads into 1 MiB and writes (recv,
//                                                the default) or splices from the socket into
//                                                the file through a pipe (splice)
//   http-get PORT PATH SECONDS                   GET http://127.0.0.1:PORT/PATH again and again,
//                                                a new connection each, for at least SECONDS,
//                                                read 4 MiB a recv (wrk reads 8 KiB and is the
//                                                limit of both servers with large files)
//   free-port                                    a free loopback port
// Every mode but download and free-port prints one line of key=value figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr size_t kBuffer = 1 << 20;  // every reader and writer here, both sides
constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr uint16_t kFileData = 0x1002;
constexpr uint16_t kDownloadOver = 0x1003;
constexpr uint16_t kDownloadOffer = 0x1004;
constexpr uint16_t kGuiTransCounters = 0x500A;
constexpr size_t kUploadFrameData = 65515;  // the largest frame: 65535 bytes
constexpr time_t kPatienceSeconds = 120;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "transfer_bench: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
  std::exit(1);
}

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
  // A build that stops answering ends the run instead of hanging it.
  timeval patience{kPatienceSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// A listening socket on a free loopback port, left open across exec for the reference side.
int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    Die("listen");
  *port = ntohs(addr.sin_port);
  return fd;
}

void SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("send");
    data += n;
    size -= static_cast<size_t>(n);
  }
}
void SendAll(int fd, const Bytes& bytes) { SendAll(fd, bytes.data(), bytes.size()); }

void WritevAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("writev");
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("write");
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

void PutHeader(uint8_t* p, uint16_t length, uint16_t opcode, uint32_t id) {
  Put16(p, length);
  Put16(p + 2, opcode);
  Put32(p + 4, id);
}

Bytes Frame(uint16_t opcode, uint32_t id, const Bytes& body) {
  Bytes frame(8 + body.size());
  PutHeader(frame.data(), static_cast<uint16_t>(frame.size()), opcode, id);
  std::copy(body.begin(), body.end(), frame.begin() + 8);
  return frame;
}

// Frames walked in place in one large buffer, so the phone side reads as few times as the
// reference receiver does.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buffer_(kBuffer) {}

  // The next whole frame, valid until the next call.
  std::span<const uint8_t> Next() {
    for (;;) {
      const size_t have = end_ - begin_;
      if (have >= 8) {
        const size_t length = Get16(buffer_.data() + begin_);
        if (length < 8) Fail("frame shorter than its header");
        if (have >= length) {
          std::span<const uint8_t> frame(buffer_.data() + begin_, length);
          begin_ += length;
          return frame;
        }
      }
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, have);
        begin_ = 0;
        end_ = have;
      }
      ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        Fail("no answer from the service for " + std::to_string(kPatienceSeconds) + " s");
      if (n < 0) Die("recv");
      if (n == 0) Fail("the service closed the connection");
      end_ += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  Bytes buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

void Login(int fd, FrameReader& reader, const char* account, const char* password) {
  Bytes body(256, 0);
  std::memcpy(body.data(), account, std::min<size_t>(32, std::strlen(account)));
  std::memcpy(body.data() + 32, password, std::min<size_t>(32, std::strlen(password)));
  SendAll(fd, Frame(0x0008, 0, body));
  auto reply = reader.Next();
  if (reply.size() != 12 || Get16(reply.data() + 8) != 0) Fail("device login refused");
}

Bytes PathBody(size_t size, size_t offset, const std::string& path) {
  Bytes body(size, 0);
  std::memcpy(body.data() + offset, path.data(), std::min<size_t>(254, path.size()));
  return body;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Ms(Clock::duration d) { return Seconds(d) * 1000.0; }

// The service's own counters, read from /proc.
struct ProcSample {
  double cpu_s = 0;
  uint64_t minflt = 0;
};

// The fields of a /proc stat file, numbered as in proc(5) (state is field 3); empty when it
// can't be read.
std::vector<std::string> StatFields(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name may hold spaces: the fields after it are counted from its ')'.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields{"", "", ""};
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 16) return {};
  return fields;
}

// User and system CPU seconds of a getrusage answer.
double RusageCpu(const rusage& usage) {
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double CpuSeconds(const std::vector<std::string>& fields) {
  return (std::stod(fields[14]) + std::stod(fields[15])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ProcSample ReadProc(int pid) {
  if (pid <= 0) return {};
  const std::vector<std::string> fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
  if (fields.empty()) Fail("no /proc/" + std::to_string(pid) + "/stat");
  return {CpuSeconds(fields), std::stoull(fields[10])};
}

// CPU seconds of the service's threads with this name (the event loops are "vd-loop").
double ThreadsCpu(int pid, const std::string& name) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (!std::getline(comm, text) || text != name) continue;
    const std::vector<std::string> fields = StatFields(task.path() / "stat");
    if (!fields.empty()) total += CpuSeconds(fields);
  }
  return total;
}

// VmHWM starts again from VmRSS.
void ResetPeak(int pid) {
  if (pid <= 0) return;
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5\n";
  out.flush();
  if (!out) Fail("can't reset the peak memory through /proc/PID/clear_refs");
}

long PeakKib(int pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The service's figures over a measured part.
class ServiceWatch {
 public:
  explicit ServiceWatch(int pid) : pid_(pid) {
    ResetPeak(pid_);
    before_ = ReadProc(pid_);
  }
  // CPU seconds, minor faults (both also per GiB of `bytes` when there are bytes) and the peak
  // memory.
  std::string Figures(uint64_t bytes = 0) const {
    ProcSample after = ReadProc(pid_);
    const double cpu = after.cpu_s - before_.cpu_s;
    const auto faults = static_cast<double>(after.minflt - before_.minflt);
    char text[200];
    int at = std::snprintf(text, sizeof text, "cpu_s=%.3f minflt=%.0f hwm_kib=%ld", cpu, faults,
                           PeakKib(pid_));
    if (bytes > 0)
      std::snprintf(text + at, sizeof text - at, " cpu_s_per_gib=%.3f minflt_per_gib=%.0f",
                    cpu / (bytes / kGiB), faults / (bytes / kGiB));
    return text;
  }

 private:
  int pid_;
  ProcSample before_;
};

struct Quantiles {
  double p50 = 0, p99 = 0, max = 0;
};
Quantiles QuantilesOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  return {at(0.5), at(0.99), v.back()};
}

// The GUI's transfer-counter request every 10 ms on a connection of its own, from 127.0.0.1 by
// the service's user, so the service takes it for its GUI. Each round trip is timed.
class GuiProbe {
 public:
  explicit GuiProbe(int port) : fd_(Connect(port)), reader_(fd_) { Ask(); }
  ~GuiProbe() {
    Stop();
    close(fd_);
  }
  void Start() {
    thread_ = std::thread([this] {
      auto next = Clock::now();
      while (!stop_) {
        auto start = Clock::now();
        Ask();
        samples_.push_back(Ms(Clock::now() - start));
        // Every 10 ms; a late answer moves the next request on, it does not bunch them.
        next = std::max(next + std::chrono::milliseconds(10), Clock::now());
        std::this_thread::sleep_until(next);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string Figures() const {
    Quantiles q = QuantilesOf(samples_);
    char text[160];
    std::snprintf(text, sizeof text,
                  "gui_n=%zu gui_p50_ms=%.2f gui_p99_ms=%.2f gui_max_ms=%.2f gui_downloads_seen=%u",
                  samples_.size(), q.p50, q.p99, q.max, downloads_seen_);
    return text;
  }

 private:
  void Ask() {
    uint8_t frame[8];
    PutHeader(frame, 8, kGuiTransCounters, ++id_);
    SendAll(fd_, frame, sizeof frame);
    auto reply = reader_.Next();
    if (Get16(reply.data() + 2) != kGuiTransCounters || reply.size() < 12)
      Fail("the GUI request was not answered (is this connection taken for the GUI?)");
    downloads_seen_ = std::max<unsigned>(downloads_seen_, Get16(reply.data() + 10));
  }

  int fd_;
  FrameReader reader_;
  uint32_t id_ = 0;
  unsigned downloads_seen_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<double> samples_;
  std::thread thread_;
};

// ---- downloads

struct Offer {
  uint64_t size = 0;
  double ms = 0;  // request to offer
};

Offer RequestDownload(int fd, FrameReader& reader, uint32_t id, const std::string& path) {
  auto start = Clock::now();
  SendAll(fd, Frame(0x0004, id, PathBody(356, 1, path)));
  auto offer = reader.Next();
  if (Get16(offer.data() + 2) != kDownloadOffer || offer.size() < 16)
    Fail("download of " + path + " refused");
  return {Get32(offer.data() + 8), Ms(Clock::now() - start)};
}

// Allows download `id` and reads its packets up to the download-over; the packets must come in
// order, whole, and add up to `size`.
void ReceiveDownload(int fd, FrameReader& reader, uint32_t id, uint64_t size) {
  SendAll(fd, Frame(0x0005, id, Bytes(4, 0)));
  uint64_t data = 0;
  uint32_t next = 1;
  for (;;) {
    auto frame = reader.Next();
    const uint16_t opcode = Get16(frame.data() + 2);
    if (opcode == kFileData) {
      if (frame.size() < 20 || Get32(frame.data() + 8) != next)
        Fail("download packet " + std::to_string(next) + " out of order or short");
      ++next;
      data += frame.size() - 20;
    } else if (opcode == kDownloadOver) {
      if (frame.size() < 9 || frame[8] != '0' || data != size)
        Fail("download ended with '" + std::string(1, static_cast<char>(frame[8])) + "' after " +
             std::to_string(data) + " of " + std::to_string(size) + " bytes");
      return;
    }
  }
}

struct PhonesResult {
  uint64_t bytes = 0;
  double seconds = 0;
  double offer_ms = 0;  // the slowest phone's request to offer
  std::string service;  // ServiceWatch figures
  std::string gui;      // GuiProbe figures
};

// `count` phones, each on a connection of its own, log in and ask for `path`; once every one
// has its offer, all allow at the same moment. Timed from there to the last download-over.
PhonesResult RunPhones(int port, const char* account, const char* password, int pid, int count,
                       bool gui, const std::string& path) {
  std::barrier offered(count + 1);
  std::latch go(1);
  std::vector<Clock::time_point> ends(count);
  std::vector<Offer> offers(count);
  std::vector<std::thread> phones;
  for (int i = 0; i < count; ++i) {
    phones.emplace_back([&, i] {
      int fd = Connect(port);
      FrameReader reader(fd);
      Login(fd, reader, account, password);
      const auto id = static_cast<uint32_t>(100 + i);
      offers[i] = RequestDownload(fd, reader, id, path);
      offered.arrive_and_wait();
      go.wait();
      ReceiveDownload(fd, reader, id, offers[i].size);
      ends[i] = Clock::now();
      close(fd);
    });
  }
  std::unique_ptr<GuiProbe> probe;
  if (gui) probe = std::make_unique<GuiProbe>(port);
  offered.arrive_and_wait();
  ServiceWatch watch(pid);
  auto start = Clock::now();
  go.count_down();
  if (probe) probe->Start();
  for (auto& phone : phones) phone.join();
  if (probe) probe->Stop();
  PhonesResult result;
  for (int i = 0; i < count; ++i) {
    result.bytes += offers[i].size;
    result.offer_ms = std::max(result.offer_ms, offers[i].ms);
  }
  result.seconds = Seconds(*std::max_element(ends.begin(), ends.end()) - start);
  result.service = watch.Figures(result.bytes);
  if (probe) result.gui = probe->Figures();
  return result;
}

double MiBs(uint64_t bytes, double seconds) { return bytes / seconds / 1048576.0; }

int Download(int port, const char* account, const char* password, const char* path) {
  PhonesResult r = RunPhones(port, account, password, 0, 1, false, path);
  std::printf("%-28s %12llu bytes %9.3f s %10.1f MiB/s\n", "service download",
              static_cast<unsigned long long>(r.bytes), r.seconds, MiBs(r.bytes, r.seconds));
  return 0;
}

int Phones(int port, const char* account, const char* password, int pid, int count, bool gui,
           const char* path) {
  PhonesResult r = RunPhones(port, account, password, pid, count, gui, path);
  std::printf("phones=%d bytes=%llu seconds=%.4f mibs=%.1f offer_ms=%.1f %s %s\n", count,
              static_cast<unsigned long long>(r.bytes), r.seconds, MiBs(r.bytes, r.seconds),
              r.offer_ms, r.service.c_str(), r.gui.c_str());
  return 0;
}

// Fixed cost: one phone downloads a small file `count` times, one after another.
int Small(int port, const char* account, const char* password, int pid, const char* path,
          int count) {
  int fd = Connect(port);
  FrameReader reader(fd);
  Login(fd, reader, account, password);
  std::vector<double> times;
  ProcSample before = ReadProc(pid);
  const double loops_before = ThreadsCpu(pid, "vd-loop");
  for (int i = 0; i < count; ++i) {
    const auto id = static_cast<uint32_t>(1000 + i);
    Offer offer = RequestDownload(fd, reader, id, path);
    auto start = Clock::now();
    ReceiveDownload(fd, reader, id, offer.size);
    times.push_back(Ms(Clock::now() - start));
  }
  ProcSample after = ReadProc(pid);
  const double loops_after = ThreadsCpu(pid, "vd-loop");
  close(fd);
  Quantiles q = QuantilesOf(times);
  std::printf(
      "downloads=%d p50_ms=%.3f p99_ms=%.3f max_ms=%.3f cpu_ms_per_download=%.3f "
      "loop_cpu_ms_per_download=%.3f\n",
      count, q.p50, q.p99, q.max, (after.cpu_s - before.cpu_s) * 1000.0 / count,
      (loops_after - loops_before) * 1000.0 / count);
  return 0;
}

int Upload(int port, const char* account, const char* password, int pid, const char* source,
           const char* target) {
  int file = open(source, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) Die("open source");
  if (st.st_size > UINT32_MAX) Fail("an upload announces at most 4 GiB - 1");
  int fd = Connect(port);
  FrameReader reader(fd);
  Login(fd, reader, account, password);
  const uint32_t id = 9;
  Bytes body = PathBody(380, 25, target);
  Put32(body.data(), static_cast<uint32_t>(st.st_size));
  // A fingerprint of its own, so nothing is resumed from an earlier round.
  std::random_device random;
  for (int i = 0; i < 16; ++i) body[8 + i] = static_cast<uint8_t>(random());
  SendAll(fd, Frame(0x0001, id, body));
  auto answer = reader.Next();
  if (Get16(answer.data() + 2) != 0x1001 || answer.size() < 12 || Get32(answer.data() + 8) != 0)
    Fail("upload refused or not from 0");

  // About 1 MiB of the file a read, sent as whole frames with one writev.
  constexpr size_t kFrames = kBuffer / kUploadFrameData;
  Bytes data(kFrames * kUploadFrameData);
  uint8_t headers[kFrames][20] = {};
  iovec parts[2 * kFrames];
  uint64_t total = 0;
  ServiceWatch watch(pid);
  auto start = Clock::now();
  for (;;) {
    size_t have = 0;
    while (have < data.size()) {
      ssize_t n = read(file, data.data() + have, data.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Die("read");
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (have == 0) break;
    int count = 0;
    for (size_t at = 0, k = 0; at < have; at += kUploadFrameData, ++k) {
      const size_t n = std::min(kUploadFrameData, have - at);
      PutHeader(headers[k], static_cast<uint16_t>(20 + n), 0x0002, id);
      parts[count++] = {headers[k], 20};
      parts[count++] = {data.data() + at, n};
    }
    WritevAll(fd, parts, count);
    total += have;
  }
  close(file);
  SendAll(fd, Frame(0x0003, id, Bytes{0}));
  // The stop request's answer comes after everything before it was handled.
  SendAll(fd, Frame(0x100E, 0, Bytes{0}));
  for (;;) {
    auto frame = reader.Next();
    const uint16_t opcode = Get16(frame.data() + 2);
    if (opcode == 0x100E) break;
    char what[64];
    std::snprintf(what, sizeof what, "upload answered 0x%04x", opcode);
    Fail(what);
  }
  const double seconds = Seconds(Clock::now() - start);
  std::printf("bytes=%llu seconds=%.4f mibs=%.1f %s\n", static_cast<unsigned long long>(total),
              seconds, MiBs(total, seconds), watch.Figures(total).c_str());
  close(fd);
  return 0;
}

int List(int port, const char* account, const char* password, int pid, const char* folder) {
  int fd = Connect(port);
  FrameReader reader(fd);
  Login(fd, reader, account, password);
  // Whether other connections are answered while the listing is built and sent.
  GuiProbe probe(port);
  Bytes body = PathBody(356, 1, folder);
  body[256] = '1';
  ServiceWatch watch(pid);
  auto start = Clock::now();
  probe.Start();
  SendAll(fd, Frame(0x2003, 3, body));
  uint64_t lines = 0, total = 1;
  size_t packets = 0;
  while (lines < total) {
    auto frame = reader.Next();
    if (Get16(frame.data() + 2) != 0x2003 || frame.size() < 20) Fail("not a listing packet");
    if (frame.size() == 368 && Get32(frame.data() + 8) == 0) Fail("the listing is empty");
    lines += Get32(frame.data() + 8);
    total = Get32(frame.data() + 12);
    ++packets;
  }
  const double seconds = Seconds(Clock::now() - start);
  probe.Stop();
  std::printf("entries=%llu packets=%zu seconds=%.4f %s %s\n",
              static_cast<unsigned long long>(lines), packets, seconds,
              watch.Figures().c_str(), probe.Figures().c_str());
  close(fd);
  return 0;
}

// Phones that keep finishing small downloads, each row queued for the database's writer, while
// the GUI asks for the transfer log: how long the GUI waits for it, how long a phone waits for
// a download, and whether the loops go on serving (the counter probe).
int Translog(int port, const char* account, const char* password, int pid, const char* path,
             int count, double seconds, int pace_ms) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> waits(count);
  std::vector<std::thread> phones;
  for (int i = 0; i < count; ++i) {
    phones.emplace_back([&, i] {
      int fd = Connect(port);
      FrameReader reader(fd);
      Login(fd, reader, account, password);
      // Sessions are found by id alone: every phone has ids of its own.
      auto id = static_cast<uint32_t>(1'000'000 * (i + 1));
      // The phones' slots spread over one pace.
      auto next = Clock::now() + std::chrono::milliseconds(pace_ms * i / count);
      while (!stop) {
        std::this_thread::sleep_until(next);
        auto start = Clock::now();
        Offer offer = RequestDownload(fd, reader, ++id, path);
        ReceiveDownload(fd, reader, id, offer.size);
        waits[i].push_back(Ms(Clock::now() - start));
        next = std::max(next + std::chrono::milliseconds(pace_ms), Clock::now());
      }
      close(fd);
    });
  }
  GuiProbe probe(port);
  ServiceWatch watch(pid);
  probe.Start();
  std::vector<double> log_waits;
  size_t rows = 0;
  const auto start = Clock::now();
  auto next = start;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    int fd = Connect(port);
    FrameReader reader(fd);
    auto asked = Clock::now();
    SendAll(fd, Frame(0x5009, 0, {}));
    auto reply = reader.Next();
    log_waits.push_back(Ms(Clock::now() - asked));
    if (Get16(reply.data() + 2) != 0x5009 || (reply.size() - 8) % 300 != 0)
      Fail("the transfer log was not answered");
    rows = std::max(rows, (reply.size() - 8) / 300);
    close(fd);
    next = std::max(next + std::chrono::milliseconds(100), Clock::now());
    std::this_thread::sleep_until(next);
  }
  stop = true;
  for (auto& phone : phones) phone.join();
  const double elapsed = Seconds(Clock::now() - start);
  probe.Stop();
  std::vector<double> all;
  for (const auto& phone : waits) all.insert(all.end(), phone.begin(), phone.end());
  Quantiles log = QuantilesOf(log_waits), download = QuantilesOf(all);
  std::printf(
      "log_n=%zu log_p50_ms=%.2f log_p99_ms=%.2f log_max_ms=%.2f log_rows=%zu downloads=%zu "
      "downloads_per_s=%.0f dl_p50_ms=%.2f dl_p99_ms=%.2f dl_max_ms=%.2f %s %s\n",
      log_waits.size(), log.p50, log.p99, log.max, rows, all.size(), all.size() / elapsed,
      download.p50, download.p99, download.max, probe.Figures().c_str(),
      watch.Figures().c_str());
  return 0;
}

int GuiIdle(int port, double seconds) {
  GuiProbe probe(port);
  probe.Start();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  probe.Stop();
  std::printf("%s\n", probe.Figures().c_str());
  return 0;
}

// ---- the references

// The other side of a reference, exec'd with the listening socket: a thread per connection,
// each either sending `path` (after the receiver's one-byte go: "send" reads and sends,
// "sendfile" leaves it to the kernel) or writing what it receives into `path` ("recv" reads
// into the buffer and writes, "splice" moves the pages from the socket through a pipe into the
// file). Prints its own CPU time, faults and peak memory when all are done.
int PlainServe(int listener, const std::string& what, const char* path, int count) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) Die("accept");
    threads.emplace_back([fd, what, path] {
      Bytes buffer(kBuffer);
      // Ready: the other side's clock starts after this process is.
      const uint8_t ready = 'r';
      SendAll(fd, &ready, 1);
      if (what == "send" || what == "sendfile") {
        uint8_t go;
        if (recv(fd, &go, 1, MSG_WAITALL) != 1) Die("recv go");
        int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) Die("open");
        for (;;) {
          ssize_t n = what == "sendfile" ? sendfile(fd, file, nullptr, 1 << 30)
                                         : read(file, buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) Die("read or sendfile");
          if (n == 0) break;
          if (what == "send") SendAll(fd, buffer.data(), static_cast<size_t>(n));
        }
        close(file);
      } else if (what == "splice") {
        int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int pipe_fds[2];
        if (file < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) Die("open target or pipe");
        // As large a pipe as allowed: fewer trips through it.
        fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(kBuffer));
        for (;;) {
          ssize_t n = splice(fd, nullptr, pipe_fds[1], nullptr, kBuffer, SPLICE_F_MOVE);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) Die("splice from the socket");
          if (n == 0) break;
          for (ssize_t left = n; left > 0;) {
            ssize_t m = splice(pipe_fds[0], nullptr, file, nullptr, static_cast<size_t>(left),
                               SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) Die("splice into the file");
            left -= m;
          }
        }
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (close(file) != 0) Die("close target");
      } else {
        int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0) Die("open target");
        for (;;) {
          ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) Die("recv");
          if (n == 0) break;
          WriteAll(file, buffer.data(), static_cast<size_t>(n));
        }
        if (close(file) != 0) Die("close target");
      }
      close(fd);
    });
  }
  for (auto& thread : threads) thread.join();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("cpu_s=%.4f minflt=%ld maxrss_kib=%ld\n", RusageCpu(usage), usage.ru_minflt,
              usage.ru_maxrss);
  return 0;
}

// Starts the reference's other side as a process of its own; its report comes on `*report`.
pid_t StartPlainServe(int listener, const char* what, const char* path, int count, int* report) {
  char self[4096];
  ssize_t self_size = readlink("/proc/self/exe", self, sizeof self - 1);
  if (self_size <= 0) Die("readlink /proc/self/exe");
  self[self_size] = 0;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) Die("pipe");
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    std::string fd_text = std::to_string(listener), count_text = std::to_string(count);
    execl(self, "transfer_bench", "plain-serve", fd_text.c_str(), what, path,
          count_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  close(listener);
  *report = pipe_fds[0];
  return pid;
}

// The peer's report line as peer_ figures per GiB of `bytes`.
std::string PeerFigures(pid_t pid, int report, uint64_t bytes) {
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(report, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(report);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the reference's other side failed");
  double cpu = 0;
  long minflt = 0, maxrss = 0;
  if (std::sscanf(text.c_str(), "cpu_s=%lf minflt=%ld maxrss_kib=%ld", &cpu, &minflt, &maxrss) != 3)
    Fail("no report from the reference's other side");
  const double gib = bytes / kGiB;
  char out[160];
  std::snprintf(out, sizeof out, "peer_cpu_s=%.3f peer_cpu_s_per_gib=%.3f peer_minflt_per_gib=%.0f peer_maxrss_kib=%ld",
                cpu, cpu / gib, minflt / gib, maxrss);
  return out;
}

void AwaitReady(int fd) {
  uint8_t ready = 0;
  if (recv(fd, &ready, 1, MSG_WAITALL) != 1 || ready != 'r') Fail("the reference's other side is not ready");
}

int PlainDownload(int count, const char* path, const std::string& sender,
                  const std::string& receiver) {
  if ((sender != "send" && sender != "sendfile") || (receiver != "buffer" && receiver != "discard"))
    Fail("plain-download: SENDER is send or sendfile, RECEIVER buffer or discard");
  const bool discard = receiver == "discard";
  int port = 0;
  int report = -1;
  pid_t peer = StartPlainServe(Listen(&port), sender.c_str(), path, count, &report);
  std::barrier connected(count + 1);
  std::latch go(1);
  std::vector<Clock::time_point> ends(count);
  std::vector<uint64_t> bytes(count);
  std::vector<std::thread> receivers;
  for (int i = 0; i < count; ++i) {
    receivers.emplace_back([&, i] {
      int fd = Connect(port);
      Bytes buffer(kBuffer);
      AwaitReady(fd);
      connected.arrive_and_wait();
      go.wait();
      uint8_t byte = 'g';
      SendAll(fd, &byte, 1);
      for (;;) {
        ssize_t n = discard ? recv(fd, nullptr, 64 * kBuffer, MSG_TRUNC)
                            : recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Die("recv");
        if (n == 0) break;
        bytes[i] += static_cast<uint64_t>(n);
      }
      ends[i] = Clock::now();
      close(fd);
    });
  }
  connected.arrive_and_wait();
  auto start = Clock::now();
  go.count_down();
  for (auto& receiver : receivers) receiver.join();
  uint64_t total = 0;
  for (uint64_t b : bytes) total += b;
  const double seconds = Seconds(*std::max_element(ends.begin(), ends.end()) - start);
  std::printf("copies=%d bytes=%llu seconds=%.4f mibs=%.1f %s\n", count,
              static_cast<unsigned long long>(total), seconds, MiBs(total, seconds),
              PeerFigures(peer, report, total).c_str());
  return 0;
}

int PlainUpload(const char* source, const char* target, const std::string& receiver) {
  if (receiver != "recv" && receiver != "splice") Fail("plain-upload: RECEIVER is recv or splice");
  int port = 0;
  int report = -1;
  pid_t peer = StartPlainServe(Listen(&port), receiver.c_str(), target, 1, &report);
  int file = open(source, O_RDONLY | O_CLOEXEC);
  if (file < 0) Die("open source");
  int fd = Connect(port);
  AwaitReady(fd);
  Bytes buffer(kBuffer);
  uint64_t total = 0;
  auto start = Clock::now();
  for (;;) {
    ssize_t n = read(file, buffer.data(), buffer.size());
    if (n < 0) Die("read");
    if (n == 0) break;
    SendAll(fd, buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  close(file);
  // The receiver closes once the file is written and closed.
  shutdown(fd, SHUT_WR);
  uint8_t byte;
  while (recv(fd, &byte, 1, 0) > 0) {
  }
  const double seconds = Seconds(Clock::now() - start);
  close(fd);
  std::printf("bytes=%llu seconds=%.4f mibs=%.1f %s\n", static_cast<unsigned long long>(total),
              seconds, MiBs(total, seconds), PeerFigures(peer, report, total).c_str());
  return 0;
}

// One HTTP GET, read to its declared end; the body's size (the test fails on anything but 200).
uint64_t HttpGet(int port, const std::string& path, Bytes& buffer) {
  int fd = Connect(port);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  SendAll(fd, reinterpret_cast<const uint8_t*>(request.data()), request.size());
  std::string head;
  uint64_t body = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("http-get: the reply's head did not come whole");
    head.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    body = head.size() - end - 4;
    head.resize(end);
    break;
  }
  if (head.compare(0, 12, "HTTP/1.1 200") != 0 && head.compare(0, 12, "HTTP/1.0 200") != 0)
    Fail("http-get: " + head.substr(0, head.find('\r')));
  uint64_t length = UINT64_MAX;
  for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos;) {
    ++at;
    if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0)
      length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
  }
  while (body < length) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("http-get recv");
    if (n == 0) break;
    body += static_cast<uint64_t>(n);
  }
  close(fd);
  if (length != UINT64_MAX && body != length) Fail("http-get: the body ended early");
  return body;
}

int HttpGetRuns(int port, const char* path, double seconds) {
  Bytes buffer(4 * kBuffer);
  uint64_t total = 0;
  int gets = 0;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  do {
    total += HttpGet(port, path, buffer);
    ++gets;
  } while (Seconds(Clock::now() - start) < seconds);
  const double took = Seconds(Clock::now() - start);
  getrusage(RUSAGE_SELF, &after);
  const double cpu = RusageCpu(after) - RusageCpu(before);
  std::printf("gets=%d bytes=%llu seconds=%.4f mibs=%.1f client_cpu_s_per_gib=%.3f\n", gets,
              static_cast<unsigned long long>(total), took, MiBs(total, took), cpu / (total / kGiB));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  auto n = [&](int i) { return std::atoi(argv[i]); };
  if (mode == "free-port" && argc == 2) {
    int port = 0;
    close(Listen(&port));
    std::printf("%d\n", port);
    return 0;
  }
  if (mode == "http-get" && argc == 5) return HttpGetRuns(n(2), argv[3], std::atof(argv[4]));
  if (mode == "download" && argc == 6) return Download(n(2), argv[3], argv[4], argv[5]);
  if (mode == "phones" && argc == 9)
    return Phones(n(2), argv[3], argv[4], n(5), n(6), n(7) != 0, argv[8]);
  if (mode == "upload" && argc == 8) return Upload(n(2), argv[3], argv[4], n(5), argv[6], argv[7]);
  if (mode == "list" && argc == 7) return List(n(2), argv[3], argv[4], n(5), argv[6]);
  if (mode == "small" && argc == 8) return Small(n(2), argv[3], argv[4], n(5), argv[6], n(7));
  if (mode == "gui" && argc == 4) return GuiIdle(n(2), std::atof(argv[3]));
  if (mode == "translog" && argc == 10)
    return Translog(n(2), argv[3], argv[4], n(5), argv[6], n(7), std::atof(argv[8]), n(9));
  if (mode == "plain-download" && argc >= 4 && argc <= 6)
    return PlainDownload(n(2), argv[3], argc > 4 ? argv[4] : "send", argc > 5 ? argv[5] : "buffer");
  if (mode == "plain-upload" && argc >= 4 && argc <= 5)
    return PlainUpload(argv[2], argv[3], argc > 4 ? argv[4] : "recv");
  if (mode == "plain-serve" && argc == 6) return PlainServe(n(2), argv[3], argv[4], n(5));
  std::fprintf(stderr, "usage: see the head of bench/transfer_bench.cpp\n");
  return 2;
}
