// The GUI's requests (the Show family, 0x5000-0x5015) and the version request 0x1013. The
// dispatcher serves the Show family only on local connections of our own GUI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/transport/dispatcher.h"

// The longest folder list text a frame can carry.
inline constexpr size_t kMaxFolderListText = kMaxFrameSize - kMsgHeaderSize;

enum : int {
  kResultClearLogFailed = 1,
  kResultAccountNotStored = 4108,
};

int Show_GetLogOnInfo(const Request& request, std::vector<uint8_t>& reply);
int Show_LogOnStatues(const Request& request, std::vector<uint8_t>& reply);
int Show_LogOn(const Request& request, std::vector<uint8_t>& reply);
int Show_GetDefShare(const Request& request, std::vector<uint8_t>& reply);
int Show_SetDefShare(const Request& request, std::vector<uint8_t>& reply);
int Show_GetShare(const Request& request, std::vector<uint8_t>& reply);
int Show_SetShare(const Request& request, std::vector<uint8_t>& reply);
int Show_GetPath(const Request& request, std::vector<uint8_t>& reply);
int Show_GetTransLog(const Request& request, std::vector<uint8_t>& reply);
int Show_GetIsTraning(const Request& request, std::vector<uint8_t>& reply);
int Show_GetIsMobileLinked(const Request& request, std::vector<uint8_t>& reply);
int Show_GetSysType(const Request& request, std::vector<uint8_t>& reply);
int Show_LogOut(const Request& request, std::vector<uint8_t>& reply);
int Show_ClearLog(const Request& request, std::vector<uint8_t>& reply);
int Show_GetPwd(const Request& request, std::vector<uint8_t>& reply);
int Show_SetPwd(const Request& request, std::vector<uint8_t>& reply);
int Show_GetMac(const Request& request, std::vector<uint8_t>& reply);
// 0x5013 reads the photo-sorting switch, 0x5014 sets it.
int Show_AutoTiding(const Request& request, std::vector<uint8_t>& reply);
int Show_Exec(const Request& request, std::vector<uint8_t>& reply);
int GetVerAndType(const Request& request, std::vector<uint8_t>& reply);

// Where Show_GetIsMobileLinked takes the local time "%Y-%m-%d %H:%M:%S" from (the clock unless
// replaced; an empty function puts the clock back).
void SetShowClock(std::function<std::string()> now);
