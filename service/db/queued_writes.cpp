#include "service/db/queued_writes.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// A finished transfer queues one row; this many waiting means the disk is far behind.
constexpr size_t kMaxQueued = 1024;

class QueuedWriter {
 public:
  ~QueuedWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Push(const char* function, DbBody body) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        lock.unlock();
        DbWrite(function, body);
        return;
      }
    }
    queue_.push_back({function, std::move(body)});
    changed_.notify_all();
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  struct Item {
    const char* function;
    DbBody body;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "vd-db-writer");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // What is still queued at exit is lost, as in a crash right after the transfer.
      if (stop_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      DbWrite(item.function, item.body);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

QueuedWriter g_Writer;

}  // namespace

void QueueDbWrite(const char* function, DbBody body) { g_Writer.Push(function, std::move(body)); }

void FlushQueuedDbWrites() { g_Writer.Flush(); }
