// The long-running tasks that the start-up hands to the thread pool after UserOp.
#pragma once

#include "service/relay/relay_link.h"    // StartRecvInterLine: relay receiver
#include "service/relay/relay_upload.h"  // InterLineUpLoadFile: relay upload
#include "service/p2p/p2p_client.h"      // StartP2PClient: P2P port and UDT channels

void StartBroadcastServer();   // LAN discovery
void TimingBroadcastWakeup();
void StartHttpServer();
void StartAutoTiding();        // photo sorting

// Sleeps in short steps until the stop flag is set.
void IdleUntilStop();
