// Tasks of areas that are not built yet: each idles until the service stops.
#include <chrono>
#include <thread>

#include "service/state/globals.h"
#include "service/host/tasks.h"

void IdleUntilStop() {
  while (!g_StopFlag) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void StartBroadcastServer() { IdleUntilStop(); }
void TimingBroadcastWakeup() { IdleUntilStop(); }
void StartHttpServer() { IdleUntilStop(); }
