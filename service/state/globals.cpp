/*
 * Defines the process-wide values: the stop flag and the two ports are atomic, while the device id
 * and the log-on code are copied in and out under a mutex.
 */
#include "service/state/globals.h"

std::string g_InstallDir;
std::string g_DbPath;
std::atomic<bool> g_StopFlag{false};
std::string g_MacText;
std::atomic<uint16_t> g_LocalPort{0};
std::string g_OsName;
uint32_t g_DeviceType = kDeviceTypePc;
std::string g_DefaultEncoding = "en";
std::string g_LocalIp;
std::atomic<uint16_t> g_UpnpPort{0};

std::mutex g_MutexLogOnRtn;

namespace {
std::mutex g_DeviceIdMutex;
std::string g_DeviceId;
uint32_t g_LogOnRtn = 4127;
}  // namespace

std::string GetDeviceId() {
  std::lock_guard lock(g_DeviceIdMutex);
  return g_DeviceId;
}

void SetDeviceId(const std::string& id) {
  std::lock_guard lock(g_DeviceIdMutex);
  // A longer id is cut to its first 63 characters; substr keeps a shorter or empty one whole.
  g_DeviceId = id.substr(0, 63);
}

uint32_t GetLogOnRtn() {
  std::lock_guard lock(g_MutexLogOnRtn);
  return g_LogOnRtn;
}

void SetLogOnRtn(uint32_t code) {
  std::lock_guard lock(g_MutexLogOnRtn);
  g_LogOnRtn = code;
}
