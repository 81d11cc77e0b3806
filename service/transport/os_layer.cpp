#include "service/transport/os_layer.h"

#include <chrono>
#include <memory>
#include <thread>

#include "service/host/globals.h"
#include "service/log/clog.h"
#include "service/pool/thread_pool.h"
#include "service/transport/local_server.h"
#include "service/transport/transport_times.h"

// Plain process-local mutexes: they exist from the start and their creation cannot fail.
std::mutex g_MutexRunFile;
std::mutex g_MutexDownLoadCount;
std::mutex g_MutexLastHBTime;
std::mutex g_TransSessionMutex;
std::mutex g_StopDownLoadMutex;

namespace {

LocalServer& TheLocalServer() {
  // Never destroyed: the loop's pool thread may still be inside it when the process ends.
  static LocalServer* server = std::make_unique<LocalServer>().release();
  return *server;
}

}  // namespace

void OS_RunEvent() {
  TheLocalServer().Run(g_LocalPort.load(), [](uint16_t port) { g_LocalPort = port; });
}

int OS_Init() {
  if (!g_ThreadPool) g_ThreadPool = ThreadPool_Create();
  if (!g_ThreadPool) return kResultNoThreadPool;
  TheLocalServer();  // ready before any other thread can call OS_EnableAccept or OS_Exit
  if (ThreadPool_Dispatch(g_ThreadPool, OS_RunEvent) != 0) {
    VLOG_ERROR(kTagCommLib, "Init communication server error.");
    return kResultNoLocalServer;
  }
  const auto deadline = std::chrono::steady_clock::now() + g_TransportTimes.port_wait_limit;
  while (g_LocalPort == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(g_TransportTimes.port_wait_step);
  if (g_LocalPort == 0) {
    VLOG_ERROR(kTagCommLib, "get local bind port error.");
    return kResultNoLocalPort;
  }
  return 0;
}

void OS_EnableAccept() { TheLocalServer().EnableAccept(); }

void OS_Exit() {
  g_StopFlag = true;
  TheLocalServer().Stop();
}
