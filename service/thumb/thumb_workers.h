// The few threads that make thumbnails. Decoding a picture may take a while; it never runs on a
// link's thread (the local loops, the relay loop, a UDT peer), and no more pictures are decoded
// at once than there are workers, which bounds the memory that thumbnails take all together.
#pragma once

#include <functional>

// Queues task for the next free worker (g_TransferTimes.thumb_workers of them, started on first
// use). false when no worker could be started: the task was not taken. Any thread.
bool PostThumbWork(std::function<void()> task);

// Runs task on a worker and returns once it has run: at once when called from a worker, else
// queued like the others while the caller waits. false when it did not run (no worker could be
// started, or the workers ended first). What task throws is thrown here.
bool RunThumbWork(const std::function<void()>& task);
