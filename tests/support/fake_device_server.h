// A stand-in for one of the product's device servers: TCP, one request per connection, written
// from the protocol tables (70-byte request header: u16 length, u16 mark 412, u16 opcode, 64-byte
// device id; 8-byte reply header: u16 length, u16 mark, u16 opcode, u16 result), without the
// service's codec. It records every request and every probe (a connection closed without data).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeDeviceServer {
 public:
  struct Knobs {
    uint16_t logon_result = 0;   // answer to LogOn (0x1001)
    uint16_t result = 0;         // answer to every other request
    std::string new_uuid{};      // ReqNewUuid (0x1006): sent as a 64-byte body when not empty
    std::vector<uint8_t> extra_body{};        // a body behind every other reply
    std::chrono::milliseconds reply_delay{0};  // wait before answering
    bool silent = false;         // read the request, never answer
    bool short_reply = false;    // answer with a header whose length field is 4
  };

  struct Request {
    std::vector<uint8_t> raw;  // every byte that arrived, header included
    uint16_t length = 0;
    uint16_t mark = 0;
    uint16_t opcode = 0;
    std::string device_id;     // up to the first NUL of the 64-byte field
    std::vector<uint8_t> body;
  };

  // Listens on address (any 127.x) and port (0 = a free one).
  explicit FakeDeviceServer(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~FakeDeviceServer();
  FakeDeviceServer(const FakeDeviceServer&) = delete;
  FakeDeviceServer& operator=(const FakeDeviceServer&) = delete;

  bool Listening() const { return listen_fd_ >= 0; }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  void SetKnobs(const Knobs& knobs);
  Knobs GetKnobs() const;
  void SetLogOnResult(uint16_t result);

  // Closes the listener so connects are refused; false reopens it on the same port.
  void Refuse(bool refuse);
  // Keeps the accept queue full for the given time: connects hang (SYNs are dropped) until
  // then. hours(24) stands for a blackholed server.
  void Plug(std::chrono::milliseconds how_long);

  std::vector<Request> Requests() const;
  std::vector<Request> Requests(uint16_t opcode) const;
  size_t Count(uint16_t opcode) const;
  int Probes() const;
  void Clear();

 private:
  void OpenListener();
  void AcceptLoop();
  void Serve(int fd);
  bool ReadExactly(int fd, uint8_t* data, size_t count, bool* nothing_read);

  std::string address_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int plug_fd_ = -1;
  uint16_t plug_port_ = 0;
  std::chrono::steady_clock::time_point plugged_until_{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Knobs knobs_;
  std::vector<Request> requests_;
  int probes_ = 0;
  std::vector<std::thread> workers_;
  std::thread thread_;
};
