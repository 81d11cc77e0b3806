/*
 * Plays the service's side of a framed TCP protocol for GUI tests: each complete frame is
 * recorded, then answered with the next reply scripted for its type. AcceptLoop starts one Serve
 * thread per connection, and a connection can carry several frames in turn. Frames, scripts, open
 * sockets and the stop flag are shared under lock_. Reads block without a time-out, so the
 * destructor shuts the sockets down to wake the threads before joining them. Push goes the other
 * way, connecting to the GUI's port as a client.
 */
#include "tests/support/gui/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Blocks until count bytes are in; an error, the peer closing or the destructor's shutdown ends it
// with false.
bool ReadExact(int fd, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = recv(fd, out + done, count - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = send(fd, data + done, count - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// length includes these 8 bytes: 264 is written as 0x01, 0x08.
std::vector<uint8_t> Header(size_t length, uint16_t type, uint32_t id) {
  return {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
          static_cast<uint8_t>(type >> 8),   static_cast<uint8_t>(type),
          static_cast<uint8_t>(id >> 24),    static_cast<uint8_t>(id >> 16),
          static_cast<uint8_t>(id >> 8),     static_cast<uint8_t>(id)};
}

}  // namespace

FakeService::FakeService(int port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Lets a fixed port be bound again while connections of an earlier instance linger in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    throw std::runtime_error("fake service cannot listen");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread(&FakeService::AcceptLoop, this);
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
    // Only shut down, not closed: Serve still uses the descriptor and closes it itself.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listen_fd_, SHUT_RDWR);
  // Joined first, because AcceptLoop alone adds to connections_; after this the list no longer
  // changes and can be walked without the lock.
  accept_thread_.join();
  for (auto& t : connections_) t.join();
  close(listen_fd_);
}

void FakeService::Script(uint16_t type, ScriptedReply reply) {
  std::lock_guard lock(lock_);
  script_[type].push_back(std::move(reply));
}

std::vector<ReceivedFrame> FakeService::Frames() const {
  std::lock_guard lock(lock_);
  return frames_;
}

std::vector<std::vector<uint8_t>> FakeService::FramesOf(uint16_t type) const {
  std::vector<std::vector<uint8_t>> out;
  for (const ReceivedFrame& frame : Frames())
    if (frame.type == type) out.push_back(frame.bytes);
  return out;
}

bool FakeService::WaitFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  return frames_event_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

std::optional<ScriptedReply> FakeService::NextReply(uint16_t type) {
  std::lock_guard lock(lock_);
  auto it = script_.find(type);
  if (it == script_.end() || it->second.empty()) return std::nullopt;
  ScriptedReply reply = it->second.front();
  // The last reply stays and repeats: with A and B scripted, requests get A, B, B and so on.
  if (it->second.size() > 1) it->second.pop_front();
  return reply;
}

void FakeService::AcceptLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Held from the stop_ test to the registration, so a new connection is either in open_fds_ for
    // the destructor's shutdown or closed here.
    std::lock_guard lock(lock_);
    if (stop_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    open_fds_.insert(fd);
    connections_.emplace_back(&FakeService::Serve, this, fd);
  }
}

void FakeService::Serve(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool keep_open = false;
  for (;;) {
    uint8_t header[8];
    if (!ReadExact(fd, header, 8)) break;
    size_t length = size_t{header[0]} << 8 | header[1];
    uint16_t type = static_cast<uint16_t>(header[2] << 8 | header[3]);
    uint32_t id = uint32_t{header[4]} << 24 | uint32_t{header[5]} << 16 |
                  uint32_t{header[6]} << 8 | header[7];
    std::vector<uint8_t> frame(header, header + 8);
    // The length includes the header, so 20 leaves 12 bytes to read; 8 or less is taken as a bare
    // header.
    if (length > 8) {
      frame.resize(length);
      if (!ReadExact(fd, frame.data() + 8, length - 8)) break;
    }
    {
      // Recorded before the reply is chosen, so a client that has its answer finds the frame in
      // Frames().
      std::lock_guard lock(lock_);
      frames_.push_back({type, id, frame});
    }
    frames_event_.notify_all();

    std::optional<ScriptedReply> reply = NextReply(type);
    // A type without a script is treated like kClose: the frame is kept and the connection ends
    // unanswered.
    if (!reply || reply->kind == ReplyKind::kClose) break;
    if (reply->kind == ReplyKind::kHold) {
      keep_open = true;
      break;
    }
    if (reply->kind == ReplyKind::kRaw) {
      WriteAll(fd, reply->raw.data(), reply->raw.size());
      break;
    }
    // A request 0x500D would come back as 0x500E; the id is echoed unchanged, so only the type is
    // off.
    uint16_t reply_type = reply->kind == ReplyKind::kWrongType ? type + 1 : type;
    const std::vector<uint8_t>& body =
        reply->kind == ReplyKind::kLength8 ? std::vector<uint8_t>{} : reply->body;
    std::vector<uint8_t> out = Header(8 + body.size(), reply_type, id);
    out.insert(out.end(), body.begin(), body.end());
    if (reply->kind == ReplyKind::kSplit) {
      // Header in two pieces, then the body in pieces of 7 bytes, each sent on its own.
      for (size_t at = 0; at < out.size();) {
        // A reply of 20 bytes leaves as 3, 7, 7 and 3; the second piece carries the last 5 header
        // bytes and the first 2 of the body.
        size_t piece = at == 0 ? 3 : 7;
        piece = std::min(piece, out.size() - at);
        if (!WriteAll(fd, out.data() + at, piece)) break;
        at += piece;
        // Together with TCP_NODELAY the pause makes it likely that the client receives the pieces
        // one by one.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    } else if (!WriteAll(fd, out.data(), out.size())) {
      break;
    }
  }
  if (keep_open) {
    // Held: wait until the client goes or the stand-in stops.
    uint8_t byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
  }
  // Erasing and closing under one lock keeps the destructor from shutting down a descriptor number
  // that the system has already given to another socket.
  std::lock_guard lock(lock_);
  open_fds_.erase(fd);
  close(fd);
}

std::unique_ptr<TcpClient> FakeService::Push(int gui_port, const std::vector<uint8_t>& frame) {
  auto client = std::make_unique<TcpClient>(gui_port);
  // A client that failed to connect is returned too, with nothing sent; the caller can ask
  // Connected().
  if (client->Connected()) client->Send(frame);
  return client;
}

std::vector<uint8_t> MakeDeviceLoginPush(uint32_t id, const std::string& device_name,
                                         const std::string& second_text,
                                         const std::string& account,
                                         const std::string& password) {
  std::vector<uint8_t> frame = Header(264, 0x500D, id);
  std::vector<uint8_t> info(256, 0);
  auto put = [&](size_t offset, size_t width, const std::string& text) {
    // Longer text is cut to its field, and shorter text is followed by the zeros already there.
    // Text that fills the width has no terminating zero.
    std::memcpy(info.data() + offset, text.data(), std::min(width, text.size()));
  };
  put(0, 32, account);
  put(32, 32, password);
  put(64, 64, device_name);
  put(128, 64, second_text);
  frame.insert(frame.end(), info.begin(), info.end());
  return frame;
}
