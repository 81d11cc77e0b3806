#include "service/transport/os_layer.h"

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <memory>

#include "service/state/globals.h"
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

// What became of the local server's listener. OS_Init waits for it: a configured port that is
// taken must fail the start-up, not only the server task.
enum class ListenerOutcome { kPending, kBound, kFailed };

struct ListenerState {
  std::mutex mutex;
  std::condition_variable changed;
  ListenerOutcome outcome = ListenerOutcome::kPending;
};

ListenerState& TheListenerState() {
  static ListenerState* state = std::make_unique<ListenerState>().release();  // as the server
  return *state;
}

// The first report counts; the task's end reports a failure only when nothing came before.
void ReportListener(ListenerOutcome outcome) {
  ListenerState& state = TheListenerState();
  std::lock_guard lock(state.mutex);
  if (state.outcome != ListenerOutcome::kPending) return;
  state.outcome = outcome;
  state.changed.notify_all();
}

}  // namespace

void OS_RunEvent() {
  TheLocalServer().Run(g_LocalPort.load(), [](uint16_t port) {
    g_LocalPort = port;
    ReportListener(port != 0 ? ListenerOutcome::kBound : ListenerOutcome::kFailed);
  });
  ReportListener(ListenerOutcome::kFailed);
}

int OS_Init() {
  if (!g_ThreadPool) g_ThreadPool = ThreadPool_Create();
  if (!g_ThreadPool) return kResultNoThreadPool;
  TheLocalServer();  // ready before any other thread can call OS_EnableAccept or OS_Exit
  ListenerState& state = TheListenerState();
  {
    std::lock_guard lock(state.mutex);
    state.outcome = ListenerOutcome::kPending;
  }
  if (ThreadPool_Dispatch(g_ThreadPool, OS_RunEvent) != 0) {
    VLOG_ERROR(kTagCommLib, "Init communication server error.");
    return kResultNoLocalServer;
  }
  // Also with a configured port: it may be taken by another program.
  std::unique_lock lock(state.mutex);
  state.changed.wait_for(lock, g_TransportTimes.port_wait_limit,
                         [&] { return state.outcome != ListenerOutcome::kPending; });
  if (state.outcome != ListenerOutcome::kBound) {
    VLOG_ERROR(kTagCommLib, "get local bind port error.");
    const int error = TheLocalServer().BindError();
    VLOG_ERROR(kTagCommLib, "local port %d cannot be bound: %s.", static_cast<int>(g_LocalPort),
               state.outcome == ListenerOutcome::kPending ? "no answer from the local server"
               : error != 0                               ? std::strerror(error)
                                                          : "the local server did not start");
    return kResultNoLocalPort;
  }
  return 0;
}

void OS_EnableAccept() { TheLocalServer().EnableAccept(); }

void OS_Exit() {
  g_StopFlag = true;
  TheLocalServer().Stop();
}
