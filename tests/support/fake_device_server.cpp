/*
 * Plays a TCP device server with real sockets and threads. One thread runs AcceptLoop, which hands
 * each client connection to a worker in Serve; that reads requests, records them and answers from
 * a copy of the knobs, or passes the connection on to ServeRelay when a link request arrives. Test
 * threads and workers share the knobs, queues and records under mutex_, while relay_mutex_ guards
 * the relay socket, so that slow, pieced sends don't hold up the rest. changed_ wakes workers that
 * wait for a stop, an upload or relay reading, and the wake_ pipe interrupts the accept loop's
 * poll.
 */
#include "tests/support/fake_device_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kRequestHeader = 70;
// The 70-byte request header plus a second 64-byte id.
constexpr size_t kRelayedHeader = 134;
constexpr uint16_t kRelayLink = 0x1008;
constexpr uint16_t kRelayData = 0x1009;
constexpr uint16_t kRelayPush = 0x100B;
constexpr uint16_t kRelayFetch = 0x100C;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

sockaddr_in Loopback(const std::string& address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("bad stand-in address " + address);
  return addr;
}

// send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a closed
// peer into a false return instead of a SIGPIPE, which would end the test process.
bool SendAllOk(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) { SendAllOk(fd, bytes); }

}  // namespace

FakeDeviceServer::FakeDeviceServer(const std::string& address, uint16_t port)
    : address_(address), port_(port) {
  // Non-blocking at both ends: the accept loop drains the pipe until read fails, and a writer that
  // holds mutex_ can't get stuck on a full pipe.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  OpenListener();
  if (listen_fd_ < 0) throw std::runtime_error("stand-in device server cannot listen");
  thread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: the accept thread is joined before workers_ is taken, because it is what adds
// workers, and the workers are joined before the descriptors and members they use go away.
FakeDeviceServer::~FakeDeviceServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  [[maybe_unused]] ssize_t n = write(wake_[1], "x", 1);
  thread_.join();
  // Joined without the lock, since running workers still need mutex_ to see stopping_ and finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (plug_fd_ >= 0) close(plug_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void FakeDeviceServer::OpenListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = Loopback(address_, port_);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return;
  }
  // With port 0 the kernel picks the port; storing it lets Refuse(false) bind the same one again.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen_fd_ = fd;
}

void FakeDeviceServer::SetKnobs(const Knobs& knobs) {
  std::lock_guard lock(mutex_);
  knobs_ = knobs;
}

FakeDeviceServer::Knobs FakeDeviceServer::GetKnobs() const {
  std::lock_guard lock(mutex_);
  return knobs_;
}

void FakeDeviceServer::SetLogOnResult(uint16_t result) {
  std::lock_guard lock(mutex_);
  knobs_.logon_result = result;
}

// The accept loop owns the listener; these only change it while the loop is parked on the
// mutex, so it never polls a closed descriptor.
void FakeDeviceServer::Refuse(bool refuse) {
  std::lock_guard lock(mutex_);
  if (refuse && listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  } else if (!refuse && listen_fd_ < 0) {
    OpenListener();
  }
  [[maybe_unused]] ssize_t n = write(wake_[1], "x", 1);
}

void FakeDeviceServer::Plug(std::chrono::milliseconds how_long) {
  std::lock_guard lock(mutex_);
  if (listen_fd_ < 0) return;
  // With a backlog of 0 one unaccepted connection fills the queue and further SYNs are
  // dropped, so connects hang until the queue has room again.
  listen(listen_fd_, 0);
  // A second Plug while one is in place only moves the end time. The kernel completes a handshake
  // without an accept, so this one connection stays in the queue.
  if (plug_fd_ < 0) {
    plug_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(address_, port_);
    connect(plug_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The local port is how AcceptLoop later tells the plug from a client.
    getsockname(plug_fd_, reinterpret_cast<sockaddr*>(&local), &len);
    plug_port_ = ntohs(local.sin_port);
  }
  // Capped at 24 hours, so that a huge duration can't overflow the clock's time point.
  auto until = std::chrono::steady_clock::now() + std::min(how_long, std::chrono::milliseconds(
                                                                        24LL * 3600 * 1000));
  plugged_until_ = until;
  [[maybe_unused]] ssize_t n = write(wake_[1], "x", 1);
}

// Each round picks the listener under the lock, polls without it and checks it again before
// accepting, because Refuse or Plug may have changed it in between. The 50 ms timeout also ends a
// plug: nothing writes to the pipe when plugged_until_ passes.
void FakeDeviceServer::AcceptLoop() {
  for (;;) {
    int fd = -1;
    int timeout = 50;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      auto now = std::chrono::steady_clock::now();
      if (plug_fd_ >= 0 && now >= plugged_until_) {
        // Room again; the plug itself is accepted below and dropped.
        if (listen_fd_ >= 0) listen(listen_fd_, 16);
        close(plug_fd_);
        plug_fd_ = -1;
      }
      // While plugged, only the wake pipe is polled; the queued plug would make the listener
      // readable at once in every round.
      if (plug_fd_ < 0) fd = listen_fd_;
    }
    pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(p, fd >= 0 ? 2 : 1, timeout);
    if (n <= 0) continue;
    if (p[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;  // the listener may have changed
    }
    if (fd < 0 || !(p[1].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    std::lock_guard lock(mutex_);
    if (fd != listen_fd_ || plug_fd_ >= 0) continue;
    int conn = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // The plug's own connection is dropped here, so it is neither served nor counted as a probe.
    // Its port is then forgotten, so a later client with the same number gets through.
    if (plug_port_ != 0 && ntohs(peer.sin_port) == plug_port_) {
      plug_port_ = 0;
      close(conn);
      continue;
    }
    workers_.emplace_back([this, conn] { Serve(conn); });
  }
}

// Polls in 50 ms steps, so a worker with a quiet client still notices stopping_ and can be joined.
// False means a stop, a closed connection or an error; nothing_read, when given, tells whether it
// came before the first byte.
bool FakeDeviceServer::ReadExactly(int fd, uint8_t* data, size_t count, bool* nothing_read) {
  size_t done = 0;
  if (nothing_read) *nothing_read = true;
  while (done < count) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, data + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (nothing_read) *nothing_read = false;
  }
  return true;
}

// The length field counts the header too: 100 leaves a body of 30 bytes, and 70 or less means no
// body. The mark is recorded but not checked. A request cut off midway returns false, and Serve
// and ServeRelay then don't record it.
bool FakeDeviceServer::ReadRequest(int fd, Request& request, bool* nothing_read) {
  uint8_t header[kRequestHeader];
  if (!ReadExactly(fd, header, sizeof header, nothing_read)) return false;
  request = {};
  request.length = Be16(header);
  request.mark = Be16(header + 2);
  request.opcode = Be16(header + 4);
  const char* id = reinterpret_cast<const char*>(header + 6);
  // The bound of 64 covers an id that fills its field and has no NUL.
  request.device_id.assign(id, strnlen(id, 64));
  request.raw.assign(header, header + sizeof header);
  if (request.length > kRequestHeader) {
    request.body.resize(request.length - kRequestHeader);
    // No nothing_read here: ReadExactly would set it back to true although the header has arrived.
    if (!ReadExactly(fd, request.body.data(), request.body.size(), nullptr)) return false;
    request.raw.insert(request.raw.end(), request.body.begin(), request.body.end());
  }
  request.arrived = std::chrono::steady_clock::now();
  return true;
}

// Runs in one worker for the life of a connection. The answer is chosen under mutex_ but sent
// without it, so a slow client holds up only itself.
void FakeDeviceServer::Serve(int fd) {
  bool fetching = false;
  // The first fetch raises fetch_connections_ once per connection, however many fetches follow, so
  // closing lowers it once.
  auto end = [&] {
    close(fd);
    if (!fetching) return;
    std::lock_guard lock(mutex_);
    --fetch_connections_;
  };
  for (bool first = true;; first = false) {
    Request request;
    bool nothing = true;
    if (!ReadRequest(fd, request, first ? &nothing : nullptr)) {
      if (first && nothing) {
        std::lock_guard lock(mutex_);
        ++probes_;
      }
      end();
      return;
    }
    // The link request gets no reply; from here ServeRelay owns the socket and closes it.
    if (request.opcode == kRelayLink) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      ServeRelay(fd);
      return;
    }

    Knobs knobs;
    uint16_t push_result = 0;
    size_t record = 0;  // index of this request's record
    {
      std::unique_lock lock(mutex_);
      if (request.opcode == kRelayFetch && !fetching) {
        fetching = true;
        ++fetch_connections_;
      }
      // An index rather than a reference, because other workers may append while this one waits
      // and so move the records.
      record = requests_.size();
      requests_.push_back(request);
      // A copy, so a SetKnobs during the delay doesn't change this answer.
      knobs = knobs_;
      // Taken together with the record, before any delay, so scripted results go out in the order
      // the pushes are recorded. With 4116 scripted and a knob result of 0, the first push gets
      // 4116 and the next one 0.
      if (request.opcode == kRelayPush) {
        push_result = knobs.result;
        if (!push_results_.empty()) {
          push_result = push_results_.front();
          push_results_.pop_front();
        }
        requests_.back().answered = push_result;
      }
      // The wait lets go of mutex_, so other connections and the test carry on, and a stop cuts it
      // short.
      if (knobs.reply_delay.count() > 0)
        changed_.wait_for(lock, knobs.reply_delay, [this] { return stopping_; });
      if (stopping_) {
        end();
        return;
      }
    }
    if (knobs.silent) {
      // Holds the connection until the client gives up or the stand-in ends.
      uint8_t byte;
      while (ReadExactly(fd, &byte, 1, nullptr)) {
      }
      end();
      return;
    }

    std::vector<uint8_t> reply;
    if (request.opcode == kRelayFetch) {
      bool handed = false;
      reply = FetchAnswer(knobs, handed);
      if (handed) {
        std::lock_guard lock(mutex_);
        // A Clear in the meantime may have left fewer records than this index.
        if (record < requests_.size()) requests_[record].handed_frame = true;
      }
    } else {
      uint16_t result = request.opcode == 0x1001   ? knobs.logon_result
                        : request.opcode == kRelayPush ? push_result
                                                       : knobs.result;
      std::vector<uint8_t> body;
      if (request.opcode == 0x1006) {
        if (!knobs.new_uuid.empty()) {
          // The field is NUL-padded or cut to 64 bytes; an empty new_uuid sends the bare header.
          body.assign(64, 0);
          std::copy_n(knobs.new_uuid.begin(), std::min<size_t>(64, knobs.new_uuid.size()),
                      body.begin());
        }
      } else if (request.opcode != kRelayPush) {
        body = knobs.extra_body;
      }
      // The length includes the 8-byte header, so a 64-byte body gives 72. With short_reply the
      // field says 4, yet all 8 header bytes are sent, without a body.
      PutBe16(reply, knobs.short_reply ? 4 : static_cast<uint16_t>(8 + body.size()));
      PutBe16(reply, 412);
      PutBe16(reply, request.opcode);
      PutBe16(reply, result);
      if (!knobs.short_reply) reply.insert(reply.end(), body.begin(), body.end());
    }
    SendAll(fd, reply);
    // Pushes and fetches come one after another on their connection; the rest is one-shot.
    if (request.opcode != kRelayPush && request.opcode != kRelayFetch) {
      end();
      return;
    }
  }
}

// A nonzero knob result is answered at once and leaves the queue alone. Otherwise a 100-byte frame
// gives a length of 108, and a bare header with result 0 means nothing came within fetch_hold. The
// frame leaves the queue before the reply is sent, so it is gone even if the client has closed.
// handed_frame is only ever set to true; the caller must start it at false.
std::vector<uint8_t> FakeDeviceServer::FetchAnswer(const Knobs& knobs, bool& handed_frame) {
  std::vector<uint8_t> frame;
  uint16_t result = knobs.result;
  if (result == 0) {
    // Like a server that holds the question a moment while nothing waits.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, knobs.fetch_hold, [this] { return stopping_ || !uploads_.empty(); });
    if (!uploads_.empty()) {
      frame = std::move(uploads_.front());
      uploads_.pop_front();
      handed_frame = true;
    }
  }
  std::vector<uint8_t> reply;
  PutBe16(reply, static_cast<uint16_t>(8 + frame.size()));
  PutBe16(reply, 412);
  PutBe16(reply, kRelayFetch);
  PutBe16(reply, result);
  reply.insert(reply.end(), frame.begin(), frame.end());
  return reply;
}

// The socket is published before the session is counted, so a test that sees RelaySessions rise
// can send at once. A newer session takes over relay_fd_ and becomes the target of sends.
void FakeDeviceServer::ServeRelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard lock(relay_mutex_);
    relay_fd_ = fd;
  }
  {
    std::lock_guard lock(mutex_);
    ++relay_sessions_;
  }
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Looked at between requests: a worker already inside ReadRequest when reading is turned off
      // still records the request it gets.
      changed_.wait(lock, [this] { return stopping_ || relay_reading_; });
      if (stopping_) break;
    }
    Request request;
    if (!ReadRequest(fd, request, nullptr)) break;
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::lock_guard lock(relay_mutex_);
  // A newer session may hold the slot by now, so only this worker's own descriptor is cleared.
  // Closing under relay_mutex_ keeps a sender from writing to a number that the kernel has given
  // to another connection.
  if (relay_fd_ == fd) relay_fd_ = -1;
  close(fd);
}

int FakeDeviceServer::RelaySessions() const {
  std::lock_guard lock(mutex_);
  return relay_sessions_;
}

bool FakeDeviceServer::RelayOpen() const {
  std::lock_guard lock(relay_mutex_);
  return relay_fd_ >= 0;
}

bool FakeDeviceServer::RelaySend(const std::string& phone_id,
                                 const std::vector<uint8_t>& local_frame,
                                 const std::vector<size_t>& pieces) {
  std::vector<uint8_t> frame;
  // A 10-byte local frame gives a length of 144.
  PutBe16(frame, static_cast<uint16_t>(kRelayedHeader + local_frame.size()));
  PutBe16(frame, 412);
  PutBe16(frame, kRelayData);
  // Two 64-byte ids: the phone's fills the first, at offset 6, and the second stays zero.
  std::vector<uint8_t> ids(128, 0);
  std::copy_n(phone_id.begin(), std::min<size_t>(64, phone_id.size()), ids.begin());
  frame.insert(frame.end(), ids.begin(), ids.end());
  frame.insert(frame.end(), local_frame.begin(), local_frame.end());
  return RelaySendRaw(frame, pieces);
}

// Each piece is cut to what is left: 100 bytes with pieces 6 and 64 go out as 6, 64 and 30.
// relay_mutex_ is held through the pauses, so the worker can't close the socket midway, and
// RelayOpen and RelayClose wait until the sending ends.
bool FakeDeviceServer::RelaySendRaw(const std::vector<uint8_t>& bytes,
                                    const std::vector<size_t>& pieces) {
  std::lock_guard lock(relay_mutex_);
  if (relay_fd_ < 0) return false;
  size_t at = 0;
  auto send_part = [&](size_t size) {
    std::vector<uint8_t> part(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
    return SendAllOk(relay_fd_, part);
  };
  for (size_t piece : pieces) {
    if (!send_part(std::min(piece, bytes.size() - at))) return false;
    // Apart in time, so the PC reads them one by one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return at == bytes.size() || send_part(bytes.size() - at);
}

void FakeDeviceServer::RelayClose() {
  std::lock_guard lock(relay_mutex_);
  // Only shuts down; the worker then reads the end of the stream, clears relay_fd_ and closes it.
  // RelayOpen can therefore stay true for a moment.
  if (relay_fd_ >= 0) shutdown(relay_fd_, SHUT_RDWR);
}

void FakeDeviceServer::RelayReading(bool read) {
  {
    std::lock_guard lock(mutex_);
    relay_reading_ = read;
  }
  changed_.notify_all();
}

FakeDeviceServer::Relayed FakeDeviceServer::ParseRelayed(const Request& request) {
  Relayed relayed;
  relayed.device_id = request.device_id;
  relayed.answered = request.answered;
  // A body under 64 bytes holds no whole second id, so requester_id and inner stay empty.
  if (request.body.size() >= 64) {
    const char* id = reinterpret_cast<const char*>(request.body.data());
    relayed.requester_id.assign(id, strnlen(id, 64));
    relayed.inner.assign(request.body.begin() + 64, request.body.end());
  }
  return relayed;
}

std::vector<FakeDeviceServer::Relayed> FakeDeviceServer::RelayFrames() const {
  std::vector<Relayed> out;
  for (const Request& request : Requests(kRelayData)) out.push_back(ParseRelayed(request));
  return out;
}

void FakeDeviceServer::ScriptPushResults(const std::vector<uint16_t>& results) {
  std::lock_guard lock(mutex_);
  // Replaces whatever is left of an earlier script.
  push_results_.assign(results.begin(), results.end());
}

std::vector<FakeDeviceServer::Relayed> FakeDeviceServer::Pushes() const {
  std::vector<Relayed> out;
  for (const Request& request : Requests(kRelayPush)) out.push_back(ParseRelayed(request));
  return out;
}

void FakeDeviceServer::QueueUpload(const std::vector<uint8_t>& frame) {
  {
    std::lock_guard lock(mutex_);
    uploads_.push_back(frame);
  }
  changed_.notify_all();
}

size_t FakeDeviceServer::QueuedUploads() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

int FakeDeviceServer::FetchConnectionsOpen() const {
  std::lock_guard lock(mutex_);
  return fetch_connections_;
}

std::vector<FakeDeviceServer::Request> FakeDeviceServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeDeviceServer::Request> FakeDeviceServer::Requests(uint16_t opcode) const {
  std::vector<Request> out;
  // The other overload locks and returns a copy; holding mutex_ here as well would deadlock, as it
  // isn't recursive.
  for (auto& r : Requests())
    if (r.opcode == opcode) out.push_back(r);
  return out;
}

size_t FakeDeviceServer::Count(uint16_t opcode) const { return Requests(opcode).size(); }

int FakeDeviceServer::Probes() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

// Knobs, scripted results, queued uploads and the session counters stay as they are.
void FakeDeviceServer::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  probes_ = 0;
}
