#include "service/thumb/thumb_workers.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "service/transfer/transfer_times.h"

namespace {

thread_local bool t_OnThumbWorker = false;

class ThumbWorkers {
 public:
  // The task running on each worker ends first; tasks not yet begun are dropped.
  ~ThumbWorkers() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      dropped.swap(tasks_);
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

  bool Post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (ending_) return false;
      const size_t wanted = std::max(1u, g_TransferTimes.thumb_workers);
      while (threads_.size() < wanted) {
        try {
          threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
          break;  // fewer workers, then
        }
        // Named here, so that tools (and tests) see the name from the start.
        pthread_setname_np(threads_.back().native_handle(), "vd-thumb");
      }
      if (threads_.empty()) return false;
      tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
    return true;
  }

 private:
  void Run() {
    t_OnThumbWorker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      if (ending_) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      // A fault of one task must not end the worker; the tasks report their own.
      try {
        task();
      } catch (...) {
      }
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool ending_ = false;
};

ThumbWorkers g_ThumbWorkers;

}  // namespace

bool PostThumbWork(std::function<void()> task) { return g_ThumbWorkers.Post(std::move(task)); }

bool RunThumbWork(const std::function<void()>& task) {
  if (t_OnThumbWorker) {
    task();
    return true;
  }
  // A task dropped unrun breaks the promise, which wakes the caller as well.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  if (!PostThumbWork([&task, done] {
        try {
          task();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      }))
    return false;
  done.reset();
  try {
    ran.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}
