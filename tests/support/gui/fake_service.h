// A stand-in for the service VardelClient as the GUI sees it: a TCP listener on 127.0.0.1 that
// answers each request type from a script and records every frame it receives; it can also
// push a question to the GUI's call-back listener. Frames are read and written byte by byte
// from the protocol tables (8-byte header: u16 length, u16 type, u32 id, big-endian).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/tcp_client.h"

enum class ReplyKind {
  kNormal,     // header (request's type and id, length 8 + body) and the body
  kHold,       // read the request, answer nothing, keep the connection open
  kClose,      // read the request, close without answering
  kWrongType,  // as kNormal but with another type (the request's type + 1)
  kLength8,    // a header of length 8 alone
  kSplit,      // as kNormal, sent in several small pieces a little apart
  kRaw,        // exactly `raw`, then close
};

struct ScriptedReply {
  ScriptedReply(ReplyKind kind = ReplyKind::kNormal, std::vector<uint8_t> body = {},
                std::vector<uint8_t> raw = {})
      : kind(kind), body(std::move(body)), raw(std::move(raw)) {}
  ReplyKind kind;
  std::vector<uint8_t> body;
  std::vector<uint8_t> raw;
};

struct ReceivedFrame {
  uint16_t type = 0;
  uint32_t id = 0;
  std::vector<uint8_t> bytes;  // the whole frame, header included
};

class FakeService {
 public:
  // port 0: any free port (see Port()).
  explicit FakeService(int port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int Port() const { return port_; }
  // Adds a reply to the script of a type. Requests take the replies in order; the last one
  // stays for every later request. A type without script is closed without answer.
  void Script(uint16_t type, ScriptedReply reply);
  std::vector<ReceivedFrame> Frames() const;
  // The whole frames of one type, in the order they arrived.
  std::vector<std::vector<uint8_t>> FramesOf(uint16_t type) const;
  // Waits until at least count frames arrived.
  bool WaitFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Connects to the GUI's listener and sends the frame; the connection then waits for the
  // GUI's 12-byte answer (read it with Recv(12)). Not connected when the connect failed.
  static std::unique_ptr<TcpClient> Push(int gui_port, const std::vector<uint8_t>& frame);

 private:
  void AcceptLoop();
  void Serve(int fd);
  std::optional<ScriptedReply> NextReply(uint16_t type);

  int port_ = 0;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable frames_event_;
  bool stop_ = false;
  std::map<uint16_t, std::deque<ScriptedReply>> script_;
  std::vector<ReceivedFrame> frames_;
  std::set<int> open_fds_;
  std::vector<std::thread> connections_;
};

// The 264-byte device-login question as the service pushes it: type 0x500D, the id, then the
// 256-byte device record with the given texts at offsets 0, 32, 64 and 128.
std::vector<uint8_t> MakeDeviceLoginPush(uint32_t id, const std::string& device_name,
                                         const std::string& second_text,
                                         const std::string& account = "phone@example.com",
                                         const std::string& password = "pw");
