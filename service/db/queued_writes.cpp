#include "service/db/queued_writes.h"

#include <mutex>
#include <thread>
#include <vector>

#include "service/pool/serial_worker.h"
#include "service/state/service_times.h"

namespace {

struct QueuedWrite {
  const char* function;
  DbBody body;
  std::function<void()> committed;
};

// What is still queued at exit is lost, as in a crash right after the transfer.
SerialWorker g_Writer("vd-db-writer");

// Writes not yet taken by the writer, in order. A drain task is posted with the first of them;
// it takes all that wait by then. Posting happens under this mutex too, so a task posted by
// AfterQueuedDbWrites always runs after the drain that takes the writes queued before it.
std::mutex g_QueueMutex;
std::vector<QueuedWrite> g_Waiting;
bool g_DrainPosted = false;

// One transaction for the whole batch; each write inside a savepoint of its own, so a failing
// one is rolled back and logged alone and the others are kept.
void WriteBatch(std::vector<QueuedWrite>& batch) {
  std::vector<bool> kept(batch.size(), false);
  bool committed = DbWriteQueued(batch.front().function, [&](DbSession& db) {
    for (size_t i = 0; i < batch.size(); ++i) {
      db.Exec("savepoint queued_write");
      try {
        batch[i].body(db);
        db.Exec("release queued_write");
        kept[i] = true;
      } catch (const SqliteException& e) {
        LogDbException(batch[i].function, e);
        // SQLite ends the whole transaction itself after some errors (a full disk): then the
        // batch fails as one.
        if (!db.InTransaction()) throw;
        db.Exec("rollback to queued_write");
        db.Exec("release queued_write");
      }
    }
    // Test seam: a slow disk.
    if (g_ServiceTimes.db_commit_delay.count() > 0)
      std::this_thread::sleep_for(g_ServiceTimes.db_commit_delay);
  });
  if (!committed) return;
  for (size_t i = 0; i < batch.size(); ++i)
    if (kept[i] && batch[i].committed) batch[i].committed();
}

void Drain() {
  std::vector<QueuedWrite> batch;
  {
    std::lock_guard lock(g_QueueMutex);
    batch.swap(g_Waiting);
    g_DrainPosted = false;
  }
  if (!batch.empty()) WriteBatch(batch);
}

}  // namespace

void QueueDbWrite(const char* function, DbBody body, std::function<void()> committed) {
  bool write_here = false;
  {
    std::lock_guard lock(g_QueueMutex);
    g_Waiting.push_back({function, std::move(body), std::move(committed)});
    if (!g_DrainPosted) {
      g_DrainPosted = true;
      // Without a writer thread the write is made at once.
      if (!g_Writer.Post(Drain)) write_here = true;
    }
  }
  if (write_here) Drain();
}

bool AfterQueuedDbWrites(std::function<void()> task) {
  std::lock_guard lock(g_QueueMutex);
  return g_Writer.Post(std::move(task));
}

void FlushQueuedDbWrites() {
  // Writes left to the caller (no writer thread) are made before this is reached.
  g_Writer.Flush();
}
