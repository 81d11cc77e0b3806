#include "service/db/queued_writes.h"

#include "service/pool/serial_worker.h"

namespace {

// A finished transfer queues one row; this many waiting means the disk is far behind, and the
// queueing thread then waits for room.
constexpr size_t kMaxQueued = 1024;

// What is still queued at exit is lost, as in a crash right after the transfer.
SerialWorker g_Writer("vd-db-writer", kMaxQueued);

}  // namespace

void QueueDbWrite(const char* function, DbBody body) {
  auto write = [function, body = std::move(body)] { DbWrite(function, body); };
  // Without a writer thread the write is made at once.
  if (!g_Writer.Post(write)) write();
}

void FlushQueuedDbWrites() { g_Writer.Flush(); }
