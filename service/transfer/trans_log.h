// The transfer log: one vd_trans row per finished transfer, at most about 100 rows kept.
#pragma once

#include <cstdint>
#include <string>

enum class TransType : int { kUpload = 0, kDownload = 1 };

// Appends a row (status 0, the local time of the call) through the queued writes: it is in the
// table once the queue is flushed (readers of the log flush it). A size of 0 writes nothing.
// With 100 rows or more, the 50 oldest (lowest id) go first, counted inside the same
// transaction.
void WriteTranLog(const std::string& path, TransType type, int64_t size);
