// Writes nobody waits for (the log row of a finished transfer): queued in order and run by one
// writer thread under the write discipline, so the threads that serve connections never wait
// for the disk. Readers of what such writes change flush the queue first.
#pragma once

#include "service/db/database.h"

// Queues body to run as DbWrite(function, body) after the writes queued before it. Waits only
// while many writes are queued already. Without a writer thread it writes at once.
void QueueDbWrite(const char* function, DbBody body);
// Returns once every write queued before the call has run. Not from inside a queued body.
void FlushQueuedDbWrites();
