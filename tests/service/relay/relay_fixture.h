// In-process relay tests: the session fixture (database, log, process-wide values), a stand-in
// device server that is the current server and takes the relay, short relay timers, and the
// service's tasks run on threads of their own until the stop flag ends them.
#pragma once

#include <future>
#include <vector>

#include "service/transfer/transfer_times.h"
#include "tests/service/relay/relay_phone.h"
#include "tests/service/session/session_fixture.h"

// Service tasks on threads of their own; the stop flag ends them all.
class RunningTasks {
 public:
  ~RunningTasks() { Stop(); }
  void Run(void (*task)());
  // Sets the stop flag, waits for every task and clears the flag; false when one hung.
  bool Stop();

 private:
  std::vector<std::future<void>> done_;
};

class RelayTest : public SessionTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  TransferTimes saved_transfer_times_;  // tests shorten them; put back afterwards
  FakeDeviceServer server_{"127.0.0.1"};
  RelayPhone phone_{server_};
  RunningTasks tasks_;
};
