// The process-wide worker pool: at most 50 workers, parked workers reused last-in first-out.
#pragma once

#include <functional>

struct ThreadPool;
using PoolTask = std::function<void()>;

ThreadPool* ThreadPool_Create();
// Runs task on a worker; blocks while all 50 workers are busy. 0, or -1 when no thread starts.
int ThreadPool_Dispatch(ThreadPool* pool, PoolTask task);

extern ThreadPool* g_ThreadPool;  // created by OS_Init
