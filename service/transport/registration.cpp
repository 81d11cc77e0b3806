// The fixed registration order of every opcode. A row whose handler is still empty has not
// been written yet and is left out of the table until it is.
#include <initializer_list>

#include "common/gui_protocol.h"
#include "common/share_protocol.h"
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

// One row of the opcode table. The initializer lists below fill it by position, so the field order
// has to stay opcode, name, handler.
struct Registration {
  uint16_t opcode;
  const char* name;  // as logged: the handler's name, or "PROTOCOL_NAME - handler"
  // May be empty. RegisterInOrder then passes over the row without an error and the opcode stays
  // unregistered.
  RequestHandler handler;
};

// function is the registering function named in the failure line.
int RegisterInOrder(const char* function, std::initializer_list<Registration> list) {
  for (const Registration& entry : list) {
    if (!entry.handler) continue;
    if (int rc = OS_RegFunction(entry.handler, entry.opcode); rc != 0) {
      // Logged under the caller's name, so the line tells which of the three registering functions
      // held the row.
      VLOG_AS(function, kTagClient, kLogInfo, "Reg %s function error.", entry.name);
      return rc;
    }
  }
  return 0;
}

}  // namespace

// Fills the opcode table in three steps: the list below, then RegShowFun, then RegShareFun. The
// first non-zero result ends the sequence and is returned, so a failure in this list means that no
// Show or Share opcode is registered and the share table is not created.
int RegBusinessFun() {
  // Long replies keep their links' order, and bound what waits, from the first request on.
  InstallLinkStreams();
  // __func__ is evaluated here and not in RegisterInOrder, which is why it has to be passed in.
  // The name beside each opcode is used for the failure line alone; changing it does not alter the
  // dispatch.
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
  // Last step, so its result is the result of the whole registration.
  return RegShareFun();
}

// Registers the op::Show_ opcodes and op::GetVerAndType. Show_AutoTiding stands in two rows, so
// one handler serves both the Get and the Set opcode, and a change to it affects both requests.
int RegShowFun() {
  return RegisterInOrder(__func__, {
      {op::Show_GetLogOnInfo, "Show_GetLogOnInfo", Show_GetLogOnInfo},
      {op::Show_LogOnStatues, "Show_LogOnStatues", Show_LogOnStatues},
      {op::Show_LogOn, "Show_LogOn", Show_LogOn},
      {op::Show_GetDefShare, "Show_GetDefShare", Show_GetDefShare},
      {op::Show_SetDefShare, "Show_SetDefShare", Show_SetDefShare},
      {op::Show_GetShare, "Show_GetShare", Show_GetShare},
      {op::Show_SetShare, "Show_SetShare", Show_SetShare},
      {op::Show_GetPath, "Show_GetPath", Show_GetPath},
      {op::Show_GetTransLog, "Show_GetTransLog", Show_GetTransLog},
      {op::Show_GetIsTraning, "Show_GetIsTraning", Show_GetIsTraning},
      {op::Show_GetIsMobileLinked, "Show_GetIsMobileLinked", Show_GetIsMobileLinked},
      {op::Show_GetSysType, "Show_GetSysType", Show_GetSysType},
      {op::Show_LogOut, "Show_LogOut", Show_LogOut},
      {op::Show_ClearLog, "Show_ClearLog", Show_ClearLog},
      {op::Show_GetPwd, "Show_GetPwd", Show_GetPwd},
      {op::Show_SetPwd, "Show_SetPwd", Show_SetPwd},
      {op::GetVerAndType, "GetVerAndType", GetVerAndType},
      {op::Show_GetMac, "Show_GetMac", Show_GetMac},
      {op::Show_GetAutoTiding, "Show_GetAutoTiding", Show_AutoTiding},
      {op::Show_SetAutoTiding, "Show_SetAutoTiding", Show_AutoTiding},
      {op::Show_Exec, "Show_Exec", Show_Exec},
  });
}

// Creates the share table before any share opcode is registered. If that fails, its code is
// returned and none of the rows below is registered, so no share request can reach a handler
// without its table.
int RegShareFun() {
  if (int rc = Share_CreateShareTable(); rc != 0) {
    VLOG_INFO(kTagClient, "CreateShareTable function error.");
    return rc;
  }
  return RegisterInOrder(__func__, {
      {op::Share_ReQuest, "Share_ReQuest", Share_ReQuest},
      {op::Share_GetShareListReQuest, "Share_GetShareListReQuest", Share_GetShareListReQuest},
      {op::Share_CancleReQuest, "Share_CancleReQuest", Share_CancleReQuest},
      {op::Share_GetAllShareListReQuest, "Share_GetAllShareListReQuest",
       Share_GetAllShareListReQuest},
      {op::SHARE_CLEAR_REQUEST, "SHARE_CLEAR_REQUEST - Share_ReqClearShare", Share_ReqClearShare},
  });
}
