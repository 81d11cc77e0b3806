// A stand-in device server for share requests, written from the protocol tables without the
// service's codec: TCP on a loopback address, one request per connection (70-byte header: u16
// length, u16 mark 412, u16 opcode, 64-byte device id; 8-byte reply header: u16 length, u16
// mark, u16 opcode, u16 result). It answers the share request 0x4001 with a 36-byte body (u16
// result, 10-byte share code) and the cancel request 0x4002 with a 58-byte body (u16 result),
// as scripted; every other request (log-on, log-out, server information, ...) gets the
// log-on result (0x1001) or 0 and no body. Every request is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeShareServer {
 public:
  struct Script {
    uint16_t logon_result = 0;
    uint16_t share_result = 0;
    std::string share_code = "ab12cd34ef";  // sent as it stands, in lower case
    uint16_t cancel_result = 0;
    bool no_body = false;         // 0x4001 and 0x4002 answered with a bare header
    bool close_at_share = false;  // 0x4001 and 0x4002 read, then the connection closed unanswered
  };

  struct Request {
    uint16_t opcode = 0;
    std::string device_id;
    std::vector<uint8_t> body;  // what followed the 70-byte header
  };

  explicit FakeShareServer(const std::string& address = "127.0.0.1");
  ~FakeShareServer();
  FakeShareServer(const FakeShareServer&) = delete;
  FakeShareServer& operator=(const FakeShareServer&) = delete;

  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  void SetScript(const Script& script);
  std::vector<Request> Requests(uint16_t opcode) const;
  size_t Count(uint16_t opcode) const { return Requests(opcode).size(); }
  // Requests of anything but the share opcodes are left out, so tests can tell whether a share
  // reached the server.
  size_t ShareRequests() const { return Count(0x4001) + Count(0x4002); }
  void Clear();

 private:
  void Loop();
  void Serve(int fd);

  std::string address_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Script script_;
  std::vector<Request> requests_;
  std::thread thread_;
};
