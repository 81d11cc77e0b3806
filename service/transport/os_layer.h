// The operating-system layer that the start-up calls: pool, shared mutexes, local server.
#pragma once

#include <mutex>

// Creates the thread pool and starts the local server; waits up to 200 ms for the local port.
// 0, 258 (no pool), 264 (local server not started) or 4130 (no local port).
int OS_Init();
// Sets the stop flag.
void OS_Exit();

// Registers every opcode; 0 or the first failure (275).
int RegBusinessFun();

// Shared mutexes (g_MutexLogOnRtn lives with the login result code in host/globals.h).
extern std::mutex g_MutexRunFile;
extern std::mutex g_MutexDownLoadCount;
extern std::mutex g_MutexLastHBTime;
extern std::mutex g_TransSessionMutex;
extern std::mutex g_StopDownLoadMutex;
