// The share requests of the GUI and of phones (directly, through the relay or over UDT): share
// a folder publicly or to friends, cancel a share, and list shares. New shares and
// cancellations go to the device server first; the records change only after it accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "service/transport/dispatcher.h"

enum : uint16_t {
  kOpShareRequest = 0x4001,
  kOpShareCancel = 0x4002,
  kOpShareList = 0x4006,
  kOpShareAllList = 0x4008,
  SHARE_CLEAR_REQUEST = 0x4015,
};

// Request bodies (fixed parts) and replies.
inline constexpr size_t kShareHeadSize = 428;
inline constexpr size_t kCancelHeadSize = 516;
inline constexpr size_t kShareListRequestSize = 104;
inline constexpr size_t kAllSharesRequestSize = 70;
inline constexpr size_t kFriendSlotSize = 32;
inline constexpr size_t kShareReplySize = 36;
inline constexpr size_t kCancelReplySize = 58;
inline constexpr size_t kShareListHeadSize = 16;
inline constexpr size_t kAllSharesReplySize = 394;
// Server records that go with a share and a cancellation.
inline constexpr size_t kServerShareRecordSize = 588;
inline constexpr size_t kServerCancelRecordSize = 580;
inline constexpr uint16_t kShareFailed = 0xFFFF;

// Each answers through SendPeerReply and sets no reply for the dispatcher.
int Share_ReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_CancleReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_GetShareListReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_GetAllShareListReQuest(const Request& request, std::vector<uint8_t>& reply);
int Share_ReqClearShare(const Request& request, std::vector<uint8_t>& reply);
