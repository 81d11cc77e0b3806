// A stand-in for one of the product's device servers: TCP, one request per connection, written
// from the protocol tables (70-byte request header: u16 length, u16 mark 412, u16 opcode, 64-byte
// device id; 8-byte reply header: u16 length, u16 mark, u16 opcode, u16 result), without the
// service's codec. It records every request and every probe (a connection closed without data).
//
// On the same port it also plays the relay: a connection that starts with a registration
// (0x1008) stays open as the relay session, on which the stand-in sends relayed frames (0x1009:
// 134-byte header with the phone's id at 6, then the phone's local frame) and records what the
// PC sends back. Download pushes (0x100B) and upload fetches (0x100C) are answered one after
// another on their connection until the PC closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
    // An upload fetch with nothing waiting is held this long (or until a frame is queued)
    // before "nothing waiting" is answered; 0 answers at once.
    std::chrono::milliseconds fetch_hold{100};
  };

  struct Request {
    std::vector<uint8_t> raw;  // every byte that arrived, header included
    uint16_t length = 0;
    uint16_t mark = 0;
    uint16_t opcode = 0;
    std::string device_id;     // up to the first NUL of the 64-byte field
    std::vector<uint8_t> body;
    uint16_t answered = 0;     // the result the stand-in answered (pushes)
    std::chrono::steady_clock::time_point arrived{};  // when the whole request was read
    bool handed_frame = false;  // upload fetches: a queued frame was handed out
  };

  // A frame with a second device id: relayed frames from the PC (0x1009) and pushes (0x100B).
  struct Relayed {
    std::string device_id;     // bytes 6-69: the PC's id
    std::string requester_id;  // bytes 70-133: the phone's id
    std::vector<uint8_t> inner;  // from byte 134: the local frame
    uint16_t answered = 0;       // pushes: the result the stand-in answered
  };
  static Relayed ParseRelayed(const Request& request);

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

  // ---- relay session ----
  // Relay sessions accepted so far, and whether one is open now.
  int RelaySessions() const;
  bool RelayOpen() const;
  // Sends a phone's local frame as a relayed frame on the open relay session; pieces, when
  // given, are the sizes of separate writes (a short pause apart), the rest going last.
  bool RelaySend(const std::string& phone_id, const std::vector<uint8_t>& local_frame,
                 const std::vector<size_t>& pieces = {});
  // Raw bytes on the relay session (garbage, short or malformed frames).
  bool RelaySendRaw(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces = {});
  // Closes the relay session from the server's side.
  void RelayClose();
  // false: relay sessions read nothing more (what the PC sends piles up) until true again.
  void RelayReading(bool read);
  // The relayed frames the PC sent on relay sessions, in order.
  std::vector<Relayed> RelayFrames() const;

  // ---- download pushes ----
  // Answers for the next pushes, in order (e.g. 4116 for a full cache); after them the knobs'
  // result.
  void ScriptPushResults(const std::vector<uint16_t>& results);
  std::vector<Relayed> Pushes() const;

  // ---- upload fetches ----
  // A local frame handed out by a later fetch, one per fetch in queue order.
  void QueueUpload(const std::vector<uint8_t>& frame);
  size_t QueuedUploads() const;
  // Connections that have fetched and are not closed yet.
  int FetchConnectionsOpen() const;

  std::vector<Request> Requests() const;
  std::vector<Request> Requests(uint16_t opcode) const;
  size_t Count(uint16_t opcode) const;
  int Probes() const;
  void Clear();

 private:
  void OpenListener();
  void AcceptLoop();
  void Serve(int fd);
  void ServeRelay(int fd);
  bool ReadRequest(int fd, Request& request, bool* nothing_read);
  std::vector<uint8_t> FetchAnswer(const Knobs& knobs, bool& handed_frame);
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
  std::deque<uint16_t> push_results_;
  std::deque<std::vector<uint8_t>> uploads_;
  int relay_sessions_ = 0;
  int fetch_connections_ = 0;
  bool relay_reading_ = true;

  // The relay session's socket, written by the test thread and closed by its worker.
  mutable std::mutex relay_mutex_;
  int relay_fd_ = -1;
};
