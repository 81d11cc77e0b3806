// The process-wide worker pool: at most 50 workers, parked workers reused last-in first-out.
#pragma once

#include <functional>

struct ThreadPool;
using PoolTask = std::function<void()>;

inline constexpr int kThreadPoolLimit = 50;

// Starts a detached thread running body; false when the system refuses a new thread.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

// The pool lives for the rest of the process (parked workers wait on it until exit).
// limit and starter are there for tests; the service uses the defaults.
ThreadPool* ThreadPool_Create(int limit = kThreadPoolLimit, ThreadStarter starter = {});
// Runs task on a worker; blocks while all workers are busy. 0, or -1 when no thread starts.
int ThreadPool_Dispatch(ThreadPool* pool, PoolTask task);

struct ThreadPoolCounts {
  int workers = 0;              // alive
  int idle = 0;                 // parked
  int waiting_dispatchers = 0;  // dispatch calls blocked on the limit
};
ThreadPoolCounts ThreadPool_Counts(ThreadPool* pool);

extern ThreadPool* g_ThreadPool;  // created by OS_Init
