// The transfer log: one vd_trans row per finished transfer, at most about 100 rows kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class TransType : int { kUpload = 0, kDownload = 1 };

// Appends a row (status 0, the local time of the call) through the queued writes: it is in the
// table once the queue is flushed (readers of the log flush it). A size of 0 writes nothing.
// With 100 rows or more, the 50 oldest (lowest id) go first, counted inside the same
// transaction.
// committed runs on the database's writer once the row is committed.
void WriteTranLog(const std::string& path, TransType type, int64_t size,
                  std::function<void()> committed = {});
// WriteTranLog unless the log holds a row of this file, type and size already (for a row that
// may have been lost: then it is still the newest of its file).
void WriteMissingTranLog(const std::string& path, TransType type, int64_t size,
                         std::function<void()> committed = {});
