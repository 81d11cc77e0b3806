// Tasks of areas that are not built yet: each idles until the service stops.
#include <chrono>
#include <thread>

#include "service/gui_requests/auto_tiding_table.h"
#include "service/host/globals.h"
#include "service/host/tasks.h"

void IdleUntilStop() {
  while (!g_StopFlag) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void StartP2PClient() { IdleUntilStop(); }
void StartBroadcastServer() { IdleUntilStop(); }
void TimingBroadcastWakeup() { IdleUntilStop(); }
// Photo sorting itself is not built yet. Its switch table is made by the start-up before the
// first connection; the task still checks it first.
void StartAutoTiding() {
  if (CreateAutoTidingTable() != 0) return;
  IdleUntilStop();
}
