#include "service/host/service_host.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "common/file_util.h"
#include "platform/instance_lock.h"
#include "platform/net_info.h"
#include "service/db/database.h"
#include "service/db/system_queries.h"
#include "service/gui_requests/auto_tiding_table.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/host/tasks.h"
#include "service/log/clog.h"
#include "service/pool/thread_pool.h"
#include "service/session/session.h"
#include "service/transport/os_layer.h"
#include "service/upnp/upnp_mapping.h"

namespace {

// Start-up texts printed before the log is open go to standard output.
void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

int FailClosingDatabase(int code) {
  CloseDatabase();
  return code;
}

// From the log's opening to the end of the start-up, the reasons of a failure also go to
// standard error (the console, or the journal under systemd), then where the log is: without
// a console echo nothing else would tell them.
class StartUpReport {
 public:
  explicit StartUpReport(std::string log_path) : log_path_(std::move(log_path)) {
    g_Log.SetErrorEcho(true);
  }
  ~StartUpReport() {
    g_Log.SetErrorEcho(false);
    if (succeeded_) return;
    std::fprintf(stderr, "VardelClient: the start-up failed; the log is %s\n", log_path_.c_str());
    std::fflush(stderr);
  }
  StartUpReport(const StartUpReport&) = delete;
  StartUpReport& operator=(const StartUpReport&) = delete;
  void Succeeded() { succeeded_ = true; }

 private:
  std::string log_path_;
  bool succeeded_ = false;
};

}  // namespace

std::string OS_GetVersionName() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  struct utsname info;
  if (uname(&info) != 0) return "";
  return std::string(info.sysname) + " " + info.release;
}

void OS_InitSysInfo() {
  g_OsName = OS_GetVersionName();
  g_DeviceType = kDeviceTypePc;
}

int Service_RaisePriority() {
  // Only root may raise it; a normal user's service keeps its priority.
  setpriority(PRIO_PROCESS, 0, -10);
  return 0;
}

int Service_RunFunctionList(const ServiceStep* steps) {
  for (; steps && *steps; ++steps)
    if ((*steps)() != 0) return -1;
  return 0;
}

int Service_InitProgram() {
  g_StopFlag = false;

  InstanceLockOutcome lock = AcquireInstanceLock(kInstanceMutexName);
  if (lock.result == InstanceLockResult::kHeld) {
    Say(("another instance of this user holds the service's lock " + lock.path).c_str());
    Say("server exits.");
    return kResultAnotherInstance;
  }
  if (lock.result != InstanceLockResult::kAcquired) {
    Say(("instance lock error: " + lock.error).c_str());
    return -1;
  }

  try {
    OpenDatabase(g_DbPath);
  } catch (const SqliteException&) {
    Say("open database error.");
    return kResultDatabase;
  }

  int console = 0, priority = 0;
  ParseLogConf(console, priority);
  g_Log.SetConsole(console != 0);
  g_Log.SetThreshold(static_cast<uint32_t>(priority));

  std::string log_dir = g_InstallDir + "/log";
  if (CheckDirExists(log_dir) != 0) MakeDirs(log_dir);
  const std::string log_path = log_dir + "/Log.txt";
  if (g_InstallDir.empty() || !g_Log.Open(log_path)) {
    Say("open log file exits.");
    return FailClosingDatabase(kResultLogFile);
  }
  StartUpReport report(log_path);

  if (int rc = CreateSVListTable(); rc != 0) return FailClosingDatabase(rc);

  g_MacText = GetMacAddr();
  if (g_MacText.empty()) {
    VLOG_ERROR(kTagCommLib, "Get mac addr error.");
    return FailClosingDatabase(-1);
  }
  std::string uuid = GetDeviceUuid();
  SetDeviceId(uuid.empty() ? g_MacText : uuid);
  VLOG_DEBUG(kTagCommLib, "Mac:%s", g_MacText.c_str());

  RemoveRenameLeftovers();

  ParseLocalPort();
  VLOG_DEBUG(kTagCommLib, "local bind port %d.", static_cast<int>(g_LocalPort));

  OS_InitSysInfo();
  VLOG_DEBUG(kTagCommLib, "os %s, type %d.", g_OsName.c_str(), static_cast<int>(g_DeviceType));

  g_DefaultEncoding = GetDefaultEncoding();
  VLOG_DEBUG(kTagCommLib, "def language encode is %s.", g_DefaultEncoding.c_str());

  if (GetLoaclIp(g_LocalIp) != 0)
    VLOG_WARNING(kTagCommLib, "get local ip error %s.", g_LocalIp.c_str());

  if (int rc = OS_Init(); rc != 0) {
    VLOG_ERROR(kTagCommLib, "os init error.");
    return FailClosingDatabase(rc);
  }

  if (int rc = RegBusinessFun(); rc != 0) {
    VLOG_INFO(kTagClient, "Regester function error, return code(%d).", rc);
    return FailClosingDatabase(rc);
  }
  // The GUI reads and sets the photo-sorting switch from its first request on, so its table
  // is there before any connection is accepted. A failure is logged; the sorting task then
  // ends at its own first step.
  CreateAutoTidingTable();
  // Frames are read only once every handler is registered.
  OS_EnableAccept();

  ThreadPool_Dispatch(g_ThreadPool, [] { UserOp(); });
  struct Task {
    void (*run)();
    const char* failure;
  };
  static const Task kTasks[] = {
      {HeartBeat, "Add HeartBeat to thread error."},
      {StartRecvInterLine, "Add StartRecvInterLine to thread error."},
      {InterLineUpLoadFile, "Add InterLineUpLoadFile to thread error."},
      {StartP2PClient, "Add StartP2PClient to thread error."},
      {StartBroadcastServer, "Add StartBroadcastServer to thread error."},
      {TimingBroadcastWakeup, "Add TimingBroadcastWakeup to thread error."},
      {StartHttpServer, "StartHttpServer thread error."},
      {StartAutoTiding, "StartAutoTiding thread error."},
  };
  for (const Task& task : kTasks) {
    if (int rc = ThreadPool_Dispatch(g_ThreadPool, task.run); rc != 0) {
      VLOG_ERROR(kTagClient, "%s", task.failure);
      return FailClosingDatabase(rc);
    }
  }

  VLOG_INFO(kTagClient, "Start service successful!");
  report.Succeeded();
  return 0;
}

int UserOp() {
  // The gateway search runs beside the log-on: on a LAN without a gateway it waits its whole
  // time, and the log-on must not wait behind it.
  std::shared_future<void> mapped = UPnP_StartServicePorts(ReadHttpPort());

  ServerEntry chosen = GetCurrentServer();
  if (getSVInfo(chosen) != 0)
    VLOG_ERROR(kTagCommLib, "select sever error.");
  else
    SetCurrentServer(chosen);
  ServerEntry server = GetCurrentServer();
  VLOG_INFO(kTagCommLib, "login on server :%s", server.host.c_str());

  std::string uuid = GetDeviceUuid();
  SetDeviceId(uuid.empty() ? g_MacText : uuid);
  VLOG_DEBUG(kTagCommLib, "UUID:%s", GetDeviceId().c_str());

  VLOG_INFO(kTagClient, "start log in.");
  int rc = LogOn(server.host, server.port);
  SetLogOnRtn(static_cast<uint32_t>(rc));
  if (rc != 0) {
    VLOG_WARNING(kTagCommLib, "log on return code %d", rc);
    return 0;
  }
  VLOG_INFO(kTagCommLib, "log on successfully.");
  // The server learns the mapped port with the PC's addresses.
  while (mapped.wait_for(g_ServiceTimes.stop_poll) != std::future_status::ready)
    if (g_StopFlag) return 0;
  if (int set = SetSVInfo(); set != 0) {
    VLOG_ERROR(kTagCommLib, "set server info error.");
    return set;
  }
  SetPowerOnInfo();
  return 0;
}

int Service_Exit() {
  UPnP_RemoveMappings();
  ServerEntry server = GetCurrentServer();
  LogOut(server.host, server.port);
  CloseDatabase();
  VLOG_DEBUG(kTagClient, "exit server.");
  OS_Exit();
  return 0;
}
