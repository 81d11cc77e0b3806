// The fixed registration order of every opcode. A row whose handler is still empty has not
// been written yet and is left out of the table until it is.
#include <initializer_list>

#include "service/device/device_requests.h"
#include "service/browse/browse.h"
#include "service/gui_requests/show_requests.h"
#include "service/log/clog.h"
#include "service/share/share_requests.h"
#include "service/share/share_table.h"
#include "service/thumb/thumb_request.h"
#include "service/transfer/download.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/upload.h"
#include "service/transport/dispatcher.h"

namespace {

struct Registration {
  uint16_t opcode;
  const char* name;  // as logged: the handler's name, or "PROTOCOL_NAME - handler"
  RequestHandler handler;
};

// function is the registering function named in the failure line.
int RegisterInOrder(const char* function, std::initializer_list<Registration> list) {
  for (const Registration& entry : list) {
    if (!entry.handler) continue;
    if (int rc = OS_RegFunction(entry.handler, entry.opcode); rc != 0) {
      VLOG_AS(function, kTagClient, kLogInfo, "Reg %s function error.", entry.name);
      return rc;
    }
  }
  return 0;
}

}  // namespace

int RegBusinessFun() {
  // Long replies keep their links' order, and bound what waits, from the first request on.
  InstallLinkStreams();
  int rc = RegisterInOrder(__func__, {
      {0x2002, "GetShareInfo", GetShareInfo},
      {0x2003, "GetAllSubFile", GetAllSubFile},
      {0x0001, "ReqUpLoadFile", ReqUpLoadFile},
      {0x0002, "UpLoadFile", UpLoadFile},
      {0x0003, "OverUpLoadFile", OverUpLoadFile},
      {0x0004, "ReqDownLoadFile", ReqDownLoadFile},
      {0x0005, "AllowDownLoadFile", AllowDownLoadFile},
      {0x0011, "RefuseDownLoadFile", RefuseDownLoadFile},
      {0x3001, "ReqDownloadThumbNial", ReqDownloadThumbNial},
      {0x100E, "StopDownLoad", StopDownLoad},
      {0x8888, "ReqDeviceHeartBeat", ReqDeviceHeartBeat},
      {0x0009, "ReqShutDownSystem", ReqShutDownSystem},
      {0x0008, "ReqDeviceLogin", ReqDeviceLogin},
      {0x0007, "ReqDeviceLogin_New", ReqDeviceLogin_New},
      {0x0103, "TCP_GET_MD5 - ReqMD5", ReqMD5},
      {0x0101, "TCP_GET_MEDIAROOT - ReqMediaRoot", ReqMediaRoot},
      {0x0102, "TCP_GET_MEDIALIST - ReqMediaList", ReqMediaList},
      {0x1014, "OPCODE_REQ_DISKINFO - ReqDiskInfo", ReqDiskInfo},
      {0x1016, "OPCODE_RES_CAMINFO - ReqCamInfo", ReqCamInfo},
  });
  if (rc != 0) return rc;
  rc = RegShowFun();
  if (rc != 0) return rc;
  return RegShareFun();
}

int RegShowFun() {
  return RegisterInOrder(__func__, {
      {0x5000, "Show_GetLogOnInfo", Show_GetLogOnInfo},
      {0x5001, "Show_LogOnStatues", Show_LogOnStatues},
      {0x5002, "Show_LogOn", Show_LogOn},
      {0x5004, "Show_GetDefShare", Show_GetDefShare},
      {0x5005, "Show_SetDefShare", Show_SetDefShare},
      {0x5006, "Show_GetShare", Show_GetShare},
      {0x5007, "Show_SetShare", Show_SetShare},
      {0x5008, "Show_GetPath", Show_GetPath},
      {0x5009, "Show_GetTransLog", Show_GetTransLog},
      {0x500A, "Show_GetIsTraning", Show_GetIsTraning},
      {0x500B, "Show_GetIsMobileLinked", Show_GetIsMobileLinked},
      {0x500C, "Show_GetSysType", Show_GetSysType},
      {0x500E, "Show_LogOut", Show_LogOut},
      {0x500F, "Show_ClearLog", Show_ClearLog},
      {0x5010, "Show_GetPwd", Show_GetPwd},
      {0x5011, "Show_SetPwd", Show_SetPwd},
      {0x1013, "GetVerAndType", GetVerAndType},
      {0x5012, "Show_GetMac", Show_GetMac},
      {0x5013, "Show_GetAutoTiding", Show_AutoTiding},
      {0x5014, "Show_SetAutoTiding", Show_AutoTiding},
      {0x5015, "Show_Exec", Show_Exec},
  });
}

int RegShareFun() {
  if (int rc = Share_CreateShareTable(); rc != 0) {
    VLOG_INFO(kTagClient, "CreateShareTable function error.");
    return rc;
  }
  return RegisterInOrder(__func__, {
      {0x4001, "Share_ReQuest", Share_ReQuest},
      {0x4006, "Share_GetShareListReQuest", Share_GetShareListReQuest},
      {0x4002, "Share_CancleReQuest", Share_CancleReQuest},
      {0x4008, "Share_GetAllShareListReQuest", Share_GetAllShareListReQuest},
      {0x4015, "SHARE_CLEAR_REQUEST - Share_ReqClearShare", Share_ReqClearShare},
  });
}
