// A stand-in for the GUI's call-back listener on 127.0.0.1: reads the 264-byte device login
// push (u16 length 264, u16 opcode 0x500D, u32 id, 256-byte login record) and answers with
// 12 bytes (u16 length 12, u16 opcode, u32 the push's id, u32 answer), as its mode says.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class FakeGuiListener {
 public:
  enum class Mode {
    kAllow,        // answer 0
    kRefuse,       // answer 1
    kWrongOpcode,  // answer 0 under opcode 0x5001
    kSilent,       // read the push, never answer
    kAbsent,       // nothing listens on the port
    kAnswer,       // answer the given value
  };

  explicit FakeGuiListener(Mode mode, uint32_t answer = 0);
  ~FakeGuiListener();
  FakeGuiListener(const FakeGuiListener&) = delete;
  FakeGuiListener& operator=(const FakeGuiListener&) = delete;

  int Port() const { return port_; }
  std::vector<std::vector<uint8_t>> Pushes() const;

 private:
  void Loop();

  Mode mode_;
  uint32_t answer_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pushes_;
  std::thread thread_;
};
