// The operating-system layer that the start-up calls: pool, shared mutexes, local server.
#pragma once

#include <mutex>

enum : int {
  kResultNoThreadPool = 258,
  kResultNoLocalServer = 264,
  kResultNoLocalPort = 4130,
};

// Creates the thread pool and starts the local server; waits up to 200 ms for its listener.
// 0, 258 (no pool), 264 (local server not started) or 4130 (no listener, e.g. the configured
// port is taken, or no local port).
int OS_Init();
// Lets the local server accept connections. The start-up calls it once RegBusinessFun has
// filled the opcode table; connections made before then wait.
void OS_EnableAccept();
// Sets the stop flag and ends the local server.
void OS_Exit();

// The local server task (run on the pool by OS_Init): listens on g_LocalPort, or on a free
// port stored back into g_LocalPort when that is 0.
void OS_RunEvent();

// Registers every opcode; 0 or the first failure (275).
int RegBusinessFun();

// Shared mutexes (g_MutexLogOnRtn lives with the login result code in host/globals.h).
extern std::mutex g_MutexRunFile;
extern std::mutex g_MutexDownLoadCount;
extern std::mutex g_MutexLastHBTime;
extern std::mutex g_TransSessionMutex;
extern std::mutex g_StopDownLoadMutex;
