#include "service/pool/thread_pool.h"

#include <condition_variable>
#include <cstdio>
#include <new>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

ThreadPool* g_ThreadPool = nullptr;

namespace {

struct Worker {
  std::condition_variable wake;
  PoolTask task;  // set while a task is handed over and not yet taken
};

bool StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

// One lock guards the pool and the hand-over slot of every worker, so a parked worker and a
// dispatcher can never miss each other.
struct ThreadPool {
  std::mutex lock;
  std::condition_variable idle_signal;
  std::vector<Worker*> idle;  // a stack: the worker parked last is reused first
  int limit = kThreadPoolLimit;
  int worker_count = 0;
  int waiting_dispatchers = 0;
  ThreadStarter starter;
};

namespace {

void ThreadPool_Worker(ThreadPool* pool, PoolTask first) {
  // The record belongs to this thread; it is on the idle stack only while the thread waits.
  Worker self;
  PoolTask task = std::move(first);
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock guard(pool->lock);
    if (static_cast<int>(pool->idle.size()) >= pool->limit) {
      --pool->worker_count;
      pool->idle_signal.notify_one();  // room for a new worker
      return;
    }
    pool->idle.push_back(&self);
    pool->idle_signal.notify_one();
    self.wake.wait(guard, [&] { return static_cast<bool>(self.task); });
    task = std::move(self.task);
    self.task = nullptr;
  }
}

}  // namespace

ThreadPool* ThreadPool_Create(int limit, ThreadStarter starter) {
  std::unique_ptr<ThreadPool> pool;
  try {
    pool = std::make_unique<ThreadPool>();
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory creating a new threadpool!\n", stderr);
    return nullptr;
  }
  pool->limit = limit > 0 ? limit : kThreadPoolLimit;
  pool->starter = starter ? std::move(starter) : StartDetachedThread;
  pool->idle.reserve(static_cast<size_t>(pool->limit));
  return pool.release();  // never destroyed: parked workers wait on it until the process ends
}

int ThreadPool_Dispatch(ThreadPool* pool, PoolTask task) {
  if (!pool || !task) return -1;
  std::unique_lock guard(pool->lock);
  // The predicate is tested again after every wake-up: a wake-up alone does not mean that a
  // worker is still parked, and the limit must hold whatever order the threads run in.
  if (pool->idle.empty() && pool->worker_count >= pool->limit) {
    ++pool->waiting_dispatchers;
    pool->idle_signal.wait(guard, [&] {
      return !pool->idle.empty() || pool->worker_count < pool->limit;
    });
    --pool->waiting_dispatchers;
  }
  if (!pool->idle.empty()) {
    Worker* worker = pool->idle.back();
    pool->idle.pop_back();
    worker->task = std::move(task);
    worker->wake.notify_one();
    return 0;
  }
  // Counted before the start so the new thread cannot see a count that lacks itself.
  ++pool->worker_count;
  if (!pool->starter([pool, t = std::move(task)]() mutable { ThreadPool_Worker(pool, std::move(t)); })) {
    --pool->worker_count;
    return -1;
  }
  return 0;
}

ThreadPoolCounts ThreadPool_Counts(ThreadPool* pool) {
  if (!pool) return {};
  std::lock_guard guard(pool->lock);
  return {pool->worker_count, static_cast<int>(pool->idle.size()), pool->waiting_dispatchers};
}
