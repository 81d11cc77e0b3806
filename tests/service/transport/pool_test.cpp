/*
 * Tests how the thread pool hands tasks to workers and what a SerialWorker flush waits for. The
 * pool tests hold tasks at a Gate to keep workers busy, poll the pool's counts until it reaches a
 * known state, and only then dispatch more or open a gate. Tasks capture locals by reference, so a
 * test has to see them finish before it returns. The last test drives a SerialWorker with a task
 * that keeps reposting itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "service/pool/serial_worker.h"
#include "service/pool/thread_pool.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Tasks wait here until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    // The predicate makes the order of calls irrelevant: a Wait that comes after Open returns
    // without sleeping, and an opened gate stays open.
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

bool WaitCounts(ThreadPool* pool, int workers, int idle, int waiting = 0) {
  return WaitFor(
      [&] {
        // All three numbers come from one snapshot. Workers includes the idle ones, so 2 workers
        // with 1 idle means one is still running a task.
        auto c = ThreadPool_Counts(pool);
        return c.workers == workers && c.idle == idle && c.waiting_dispatchers == waiting;
      },
      5s);
}

TEST(ThreadPool, ReusesTheWorkerThatParkedLast) {
  ThreadPool* pool = ThreadPool_Create(4);
  Gate first_gate, second_gate, hold;
  std::thread::id first, second;
  ASSERT_EQ(0, ThreadPool_Dispatch(pool, [&] { first = std::this_thread::get_id(); first_gate.Wait(); }));
  ASSERT_EQ(0, ThreadPool_Dispatch(pool, [&] { second = std::this_thread::get_id(); second_gate.Wait(); }));
  first_gate.Open();
  // The first worker must be seen parked before the second is let go; otherwise the parking order,
  // on which the expectations below rest, would be up to the scheduler.
  ASSERT_TRUE(WaitCounts(pool, 2, 1));
  second_gate.Open();
  ASSERT_TRUE(WaitCounts(pool, 2, 2));

  std::promise<std::thread::id> third, fourth;
  // This task keeps its worker busy, so the fourth dispatch has to take the other idle one.
  ASSERT_EQ(0, ThreadPool_Dispatch(pool, [&] { third.set_value(std::this_thread::get_id()); hold.Wait(); }));
  ASSERT_EQ(0, ThreadPool_Dispatch(pool, [&] { fourth.set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(third.get_future().get(), second);
  EXPECT_EQ(fourth.get_future().get(), first);
  hold.Open();
  EXPECT_TRUE(WaitCounts(pool, 2, 2));  // no new thread was started
}

// A worker that parked while nobody waited must not let a later dispatch past the limit.
TEST(ThreadPool, DispatchBeyondTheLimitWaitsForAWorkerToFinish) {
  constexpr int kLimit = 3;
  ThreadPool* pool = ThreadPool_Create(kLimit);
  ASSERT_EQ(0, ThreadPool_Dispatch(pool, [] {}));
  ASSERT_TRUE(WaitCounts(pool, 1, 1));

  Gate gates[kLimit];
  std::thread::id ids[kLimit];
  std::atomic<int> started{0};
  for (int i = 0; i < kLimit; ++i)
    ASSERT_EQ(0, ThreadPool_Dispatch(pool, [&, i] {
      ids[i] = std::this_thread::get_id();
      ++started;
      gates[i].Wait();
    }));
  ASSERT_TRUE(WaitFor([&] { return started == kLimit; }, 5s));

  std::atomic<bool> returned{false}, ran{false};
  std::thread::id extra;
  std::thread dispatcher([&] {
    EXPECT_EQ(0, ThreadPool_Dispatch(pool, [&] {
      extra = std::this_thread::get_id();
      ran = true;
    }));
    returned = true;
  });
  ASSERT_TRUE(WaitCounts(pool, kLimit, 0, 1));
  EXPECT_FALSE(returned);
  EXPECT_FALSE(ran);

  // Only the worker behind gate 1 becomes free, so the waiting task must run on the thread
  // recorded in ids[1].
  gates[1].Open();
  dispatcher.join();
  ASSERT_TRUE(WaitFor([&] { return ran.load(); }, 5s));
  EXPECT_EQ(extra, ids[1]);
  gates[0].Open();
  gates[2].Open();
  EXPECT_TRUE(WaitCounts(pool, kLimit, kLimit));
}

TEST(ThreadPool, ManyWaitingDispatchersNeverRaiseTheWorkerCountAboveTheLimit) {
  constexpr int kLimit = 2;
  constexpr int kTasks = 8;
  ThreadPool* pool = ThreadPool_Create(kLimit);
  Gate gate;
  std::atomic<int> running{0}, most_running{0}, most_workers{0}, done{0};
  auto task = [&] {
    int now = ++running;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // the stored value is at least now. With 1 stored and now at 2 it becomes 2; a later task
    // arriving with 1 leaves it alone.
    for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {}
    int workers = ThreadPool_Counts(pool).workers;
    for (int seen = most_workers; workers > seen && !most_workers.compare_exchange_weak(seen, workers);) {}
    gate.Wait();
    --running;
    ++done;
  };
  std::vector<std::thread> dispatchers;
  for (int i = 0; i < kTasks; ++i)
    dispatchers.emplace_back([&] { EXPECT_EQ(0, ThreadPool_Dispatch(pool, task)); });
  // Two of the eight tasks sit at the gate while the other six dispatch calls are still blocked,
  // hence a waiting count of 8 - 2 = 6.
  ASSERT_TRUE(WaitCounts(pool, kLimit, 0, kTasks - kLimit));
  gate.Open();
  for (auto& d : dispatchers) d.join();
  ASSERT_TRUE(WaitFor([&] { return done == kTasks; }, 5s));
  EXPECT_EQ(most_running, kLimit);
  EXPECT_EQ(most_workers, kLimit);
  EXPECT_TRUE(WaitCounts(pool, kLimit, kLimit));
}

TEST(ThreadPool, AFailedThreadStartReturnsMinusOneAndCountsNoWorker) {
  std::atomic<bool> refuse{false};
  ThreadPool* pool = ThreadPool_Create(3, [&](std::function<void()> body) {
    if (refuse) return false;
    std::thread(std::move(body)).detach();
    return true;
  });
  Gate gate;
  ASSERT_EQ(0, ThreadPool_Dispatch(pool, [&] { gate.Wait(); }));
  refuse = true;
  std::atomic<bool> ran{false};
  // The only worker is held at the gate and the limit of 3 leaves room, so this dispatch tries to
  // start a thread and is refused.
  EXPECT_EQ(-1, ThreadPool_Dispatch(pool, [&] { ran = true; }));
  EXPECT_EQ(ThreadPool_Counts(pool).workers, 1);

  // A parked worker needs no new thread, so the refusal does not matter then.
  gate.Open();
  ASSERT_TRUE(WaitCounts(pool, 1, 1));
  EXPECT_EQ(0, ThreadPool_Dispatch(pool, [&] { ran = true; }));
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }, 5s));
  EXPECT_TRUE(WaitCounts(pool, 1, 1));
}

}  // namespace

// A flush waits for the tasks posted before it only: it ends while further tasks keep the
// worker busy without a pause, and from one of the worker's own tasks it returns at once.
TEST(SerialWorker, AFlushWaitsForTheTasksBeforeItOnly) {
  SerialWorker worker("test-serial");
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  // Reposts itself until stop is set, so work keeps arriving; a flush that waited for an empty
  // queue would not end.
  std::function<void()> step = [&] {
    ++ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!stop) worker.Post(step);
  };
  ASSERT_TRUE(worker.Post(step));
  while (ran < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto flushed = std::async(std::launch::async, [&] { worker.Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::promise<void> inner;
  auto inner_done = inner.get_future();
  ASSERT_TRUE(worker.Post([&] {
    // This runs on the worker's own thread, where waiting for earlier tasks to finish would
    // include waiting for this one.
    worker.Flush();
    inner.set_value();
  }));
  EXPECT_EQ(inner_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stop = true;
  flushed.wait();
  // The last step may post one more before it ends; the second flush covers that one.
  worker.Flush();
  // The locals that step uses are declared after worker and so destroyed before it; no task may
  // still be using them when the test returns.
  worker.Flush();
}
