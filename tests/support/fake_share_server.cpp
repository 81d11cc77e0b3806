/*
 * Takes one request per TCP connection, records it and sends the scripted reply. Loop accepts on
 * its own thread and hands each connection to Serve, so a second client waits until the first is
 * done. The test's calls share script_ and requests_ with Serve under the mutex. Waits are cut
 * into 50 ms polls, so the destructor's stop flag ends the thread before the listening socket is
 * closed.
 */
#include "tests/support/fake_share_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kHeader = 70;

// Big-endian: the bytes 0x01, 0x9C give 412.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// Exactly count bytes within a few seconds; false on close, error, time-out or stop.
bool ReadExactly(int fd, uint8_t* data, size_t count, const std::atomic<bool>& stop) {
  // One deadline for the whole read, not one per recv, so a client that trickles bytes cannot hold
  // the thread for good.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t done = 0;
  while (done < count) {
    if (stop || std::chrono::steady_clock::now() > until) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, data + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FakeShareServer::FakeShareServer(const std::string& address) : address_(address) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0)
    throw std::runtime_error("stand-in share server cannot listen on " + address);
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

FakeShareServer::~FakeShareServer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

void FakeShareServer::SetScript(const Script& script) {
  std::lock_guard lock(mutex_);
  script_ = script;
}

std::vector<FakeShareServer::Request> FakeShareServer::Requests(uint16_t opcode) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const Request& r : requests_)
    if (r.opcode == opcode) out.push_back(r);
  return out;
}

void FakeShareServer::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeShareServer::Loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    close(fd);
  }
}

void FakeShareServer::Serve(int fd) {
  uint8_t header[kHeader];
  // A probe connects and closes without sending anything.
  if (!ReadExactly(fd, header, kHeader, stop_)) return;
  Request request;
  request.opcode = Be16(header + 4);
  // An id may fill all 64 bytes without a terminating zero, so strnlen bounds the scan.
  request.device_id.assign(reinterpret_cast<const char*>(header + 6),
                           strnlen(reinterpret_cast<const char*>(header + 6), 64));
  uint16_t length = Be16(header);
  // length counts the header: 100 means 30 bytes of body. 70 or less means none, and the test
  // keeps the subtraction from wrapping.
  if (length > kHeader) {
    request.body.resize(length - kHeader);
    if (!ReadExactly(fd, request.body.data(), request.body.size(), stop_)) return;
  }
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any reply or early close, and under the same lock as the script copy, so a
    // later SetScript does not alter a reply already under way.
    requests_.push_back(request);
    script = script_;
  }

  const bool share = request.opcode == 0x4001 || request.opcode == 0x4002;
  if (share && script.close_at_share) return;
  std::vector<uint8_t> body;
  // Share and cancel requests carry their scripted outcome in the body, so the result in their
  // header stays 0.
  uint16_t result = request.opcode == 0x1001 ? script.logon_result : 0;
  if (share && !script.no_body) {
    body.assign(request.opcode == 0x4001 ? 36 : 58, 0);
    PutBe16(body, 0, request.opcode == 0x4001 ? script.share_result : script.cancel_result);
    // The code takes bytes 2 to 11, right after the result; a shorter one leaves zeros behind it,
    // a longer one is cut to 10.
    if (request.opcode == 0x4001)
      std::memcpy(body.data() + 2, script.share_code.data(),
                  std::min<size_t>(10, script.share_code.size()));
  }
  // A share reply is 8 + 36 = 44 bytes, a cancel reply 8 + 58 = 66, and one without a body 8.
  std::vector<uint8_t> reply(8 + body.size(), 0);
  PutBe16(reply, 0, static_cast<uint16_t>(reply.size()));
  PutBe16(reply, 2, 412);
  PutBe16(reply, 4, request.opcode);
  PutBe16(reply, 6, result);
  std::copy(body.begin(), body.end(), reply.begin() + 8);
  size_t done = 0;
  while (done < reply.size()) {
    ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
