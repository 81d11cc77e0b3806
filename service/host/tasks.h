// The long-running tasks that the start-up hands to the thread pool after UserOp.
#pragma once

#include "service/lan/lan_broadcast.h"   // StartBroadcastServer, TimingBroadcastWakeup
#include "service/relay/relay_link.h"    // StartRecvInterLine: relay receiver
#include "service/relay/relay_upload.h"  // InterLineUpLoadFile: relay upload

void StartP2PClient();
void StartHttpServer();
void StartAutoTiding();        // photo sorting

// Sleeps in short steps until the stop flag is set.
void IdleUntilStop();
