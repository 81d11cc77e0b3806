// Writes nobody waits for (the log row of a finished transfer): queued in order and run by one
// writer thread under the write discipline, so the threads that serve connections never wait
// for the disk. Whatever waits when the writer gets to it goes into one transaction: a slow
// commit then delays the rows a little, it never makes them pile up.
#pragma once

#include <functional>

#include "service/db/database.h"

// Queues body to run as DbWrite(function, body) would, after the writes queued before it;
// committed then runs on the writer once the transaction that holds body has been committed
// (never when it failed). Never waits, whatever the writer is doing: nothing is bounded but
// what finishes transfers. Without a writer thread it writes at once.
void QueueDbWrite(const char* function, DbBody body, std::function<void()> committed = {});
// Runs task on the writer thread after every write queued before the call; for readers of what
// such writes change that must not wait for them (the thread that serves a connection). false
// when the writer cannot run it (no thread): the caller runs it itself.
bool AfterQueuedDbWrites(std::function<void()> task);
// Returns once every write queued before the call has run; writes queued meanwhile are not
// waited for. On the writer thread it returns at once. Never from a thread that serves
// connections: use AfterQueuedDbWrites there.
void FlushQueuedDbWrites();
