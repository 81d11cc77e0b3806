// The phone's device requests: device heartbeat (0x8888), hibernation (9), device login (8
// and 7, asking the GUI when the account differs from the PC's), disk information (0x1014)
// and camera information (0x1016).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/power_control.h"
#include "service/device/disk_info.h"
#include "service/transport/dispatcher.h"

enum : uint16_t {
  OPCODE_DEVICE_LOGIN_NEW = 0x0007,
  OPCODE_DEVICE_LOGIN = 0x0008,
  OPCODE_SHUTDOWN = 0x0009,
  OPCODE_REQ_DISKINFO = 0x1014,
  OPCODE_RES_CAMINFO = 0x1016,
  OPCODE_DEVICE_HEARTBEAT = 0x8888,
};

int ReqDeviceHeartBeat(const Request& request, std::vector<uint8_t>& reply);
int ReqShutDownSystem(const Request& request, std::vector<uint8_t>& reply);
int ReqDeviceLogin(const Request& request, std::vector<uint8_t>& reply);
int ReqDeviceLogin_New(const Request& request, std::vector<uint8_t>& reply);
int ReqDiskInfo(const Request& request, std::vector<uint8_t>& reply);
int ReqCamInfo(const Request& request, std::vector<uint8_t>& reply);

// Sends the push to the GUI's call-back listener (127.0.0.1, the guiport setting) and
// receives exactly answer.size() bytes. 0, or -1 when the GUI could not be reached, is not
// run by this user (or root), or did not answer in time.
int AskGuiDeviceLogin(std::span<const uint8_t> push, std::span<uint8_t> answer);
// Starts hibernation through the power layer; 0 or -1.
int EnableShutdownPrivilege();
// The guiport setting; GUI_PORT when it is unset or not a port.
uint16_t ReadGuiPort();

// The power layer hibernation uses (logind unless replaced; tests put in a fake).
void SetPowerControl(std::shared_ptr<PowerControl> power);
// Where disk information comes from (the mounted file systems unless replaced).
void SetDiskTotalsSource(std::function<DiskTotals()> source);
