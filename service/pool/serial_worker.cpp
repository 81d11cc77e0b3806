/*
 * Hands tasks from posting threads to one worker through a queue under one mutex; posters,
 * flushers and the worker share one condition variable, each waiting on its own predicate.
 */
#include "service/pool/serial_worker.h"

#include <pthread.h>

#include <system_error>

SerialWorker::~SerialWorker() {
  // Destroyed on return, after the join and outside the lock, so no capture's destructor runs
  // under mutex_.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    dropped.swap(tasks_);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SerialWorker::Post(std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    // The running task has left the queue: with a limit of 2, one runs and two wait before Post
    // blocks.
    if (max_queued_ > 0)
      changed_.wait(lock, [this] { return ending_ || tasks_.size() < max_queued_; });
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    tasks_.push_back(std::move(task));
    ++posted_;
  }
  // notify_one could wake only a waiter whose predicate still fails, leaving the worker asleep.
  changed_.notify_all();
  return true;
}

void SerialWorker::Flush() {
  if (OnWorkerThread()) return;
  std::unique_lock lock(mutex_);
  const uint64_t ticket = posted_;
  changed_.wait(lock, [this, ticket] { return ending_ || done_ >= ticket; });
}

bool SerialWorker::OnWorkerThread() const {
  return std::this_thread::get_id() == worker_id_.load();
}

void SerialWorker::Run() {
  pthread_setname_np(pthread_self(), name_);
  // Set before the first task, so a Flush inside it returns instead of waiting for itself.
  worker_id_ = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
    if (ending_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // The task's captures go before the flush can report it done.
    task = nullptr;
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}
