// The long-running tasks that the start-up hands to the thread pool after UserOp.
#pragma once

#include "service/http/http_server.h"     // StartHttpServer
#include "service/lan/lan_broadcast.h"     // StartBroadcastServer, TimingBroadcastWakeup
#include "service/p2p/p2p_client.h"        // StartP2PClient: P2P port and UDT channels
#include "service/relay/relay_link.h"      // StartRecvInterLine: relay receiver
#include "service/relay/relay_upload.h"    // InterLineUpLoadFile: relay upload
#include "service/tiding/auto_tiding.h"    // StartAutoTiding: photo sorting
