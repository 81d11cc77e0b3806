// Process-wide values of the service, set during start-up and read by many parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/instance_names.h"

inline constexpr const char* kServiceName = "VardelClient";
inline constexpr const char* kInstanceMutexName = kServiceInstanceName;
inline constexpr uint32_t kDeviceTypePc = 2;

extern std::string g_InstallDir;   // parent of the program's folder, no trailing "/"
extern std::string g_DbPath;       // <install>/etc/Vardel.db
extern std::atomic<bool> g_StopFlag;
extern std::string g_MacText;
extern std::atomic<uint16_t> g_LocalPort;
extern std::string g_OsName;
extern uint32_t g_DeviceType;
extern std::string g_DefaultEncoding;
extern std::string g_LocalIp;
extern std::atomic<uint16_t> g_UpnpPort;

// The device id (at most 63 characters); written by the start-up and by UserOp.
std::string GetDeviceId();
void SetDeviceId(const std::string& id);

// The login result code of the last log-on (0 = logged on), guarded by g_MutexLogOnRtn.
extern std::mutex g_MutexLogOnRtn;
uint32_t GetLogOnRtn();
void SetLogOnRtn(uint32_t code);
