// The share requests of the GUI and of phones (directly, through the relay or over UDT): share
// a folder publicly or to friends, cancel a share, and list shares. New shares and
// cancellations go to the device server first; the records change only after it accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/share_protocol.h"
#include "service/transport/dispatcher.h"

// Server records that go with a share and a cancellation.
inline constexpr size_t kServerShareRecordSize = 588;
inline constexpr size_t kServerCancelRecordSize = 580;

// Each answers through SendPeerReply and sets no reply for the dispatcher.
int Share_ReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_CancleReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_GetShareListReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_GetAllShareListReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_ReqClearShare(const Request& request, std::vector<uint8_t>& reply);
