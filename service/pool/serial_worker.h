// A thread of its own that runs tasks one after another in the order given, for work the event
// loop hands off and must not wait for: the pool's dispatch blocks while all its workers are busy.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialWorker {
 public:
  SerialWorker() = default;
  // The task running then ends first; tasks not yet begun are dropped.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues task; the thread starts with the first one. false (task dropped) when no thread can
  // be started. Any thread; never waits for a task.
  bool Post(std::function<void()> task);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  std::thread thread_;
};
