// A thread of its own that runs tasks one after another in the order given, for work a caller
// hands off and must not wait for: the pool's dispatch blocks while all its workers are busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialWorker {
 public:
  // name: the thread's name (up to 15 characters), so tools can tell its time apart.
  // max_queued: with that many tasks waiting, Post waits for room (0: never).
  explicit SerialWorker(const char* name, size_t max_queued = 0)
      : name_(name), max_queued_(max_queued) {}
  // The task running then ends first; tasks not yet begun are dropped.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues task; the thread starts with the first one. false (task dropped) when no thread can
  // be started. Any thread; waits only for room under max_queued.
  bool Post(std::function<void()> task);
  // Returns once every task posted before the call has run; tasks posted meanwhile are not
  // waited for, so a flush ends however busy the worker stays. From one of its own tasks it
  // returns at once: everything posted before that task has run already.
  void Flush();
  // Whether the calling thread is this worker's.
  bool OnWorkerThread() const;

 private:
  void Run();

  const char* name_;
  size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  // Tasks posted and tasks run to their end, counted from the start: a flush waits until the
  // second reaches what the first was when it was called.
  uint64_t posted_ = 0;
  uint64_t done_ = 0;
  bool ending_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> worker_id_{};
};
