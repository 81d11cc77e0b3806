// VardelClient: the background service. Without arguments it runs in the foreground (console
// mode); "-i"/"-u" NAME install and remove it as a service; "-r" NAME runs it as that service.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/file_util.h"
#include "platform/service_manager.h"
#include "service/state/globals.h"
#include "service/host/service_host.h"
#include "service/p2p/udt_process.h"

namespace {

// What the service manager shows for the service.
constexpr const char* kServiceDescription = "Provides Vardel data transmitting supports.";

// SIGINT and SIGTERM are the stop control. They are blocked in every thread and taken here.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void WaitForStopSignal() {
  sigset_t set = StopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  g_StopFlag = true;
}

// Pool tasks end by themselves once they see the stop flag; nothing waits for them, so the
// process ends without running static destructors under their feet.
[[noreturn]] void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void RunConsole() {
  if (Service_InitProgram() != 0) EndProcess(1);  // its text is already printed
  WaitForStopSignal();
  Service_Exit();
  EndProcess(0);
}

void RunAsService(ServiceManager& manager) {
  static const ServiceStep kStartList[] = {Service_RaisePriority, Service_InitProgram, nullptr};
  static const ServiceStep kStopList[] = {Service_Exit, nullptr};
  if (Service_RunFunctionList(kStartList) != 0) EndProcess(-1);
  manager.NotifyReady();
  WaitForStopSignal();
  manager.NotifyStopping();
  Service_RunFunctionList(kStopList);
  EndProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  GetInstallDir(g_InstallDir);
  g_DbPath = g_InstallDir + "/etc/Vardel.db";

  // The service's own UDT process (service/p2p/udt_process.h), never started by hand.
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], kUdtProcessArgument) == 0)
    return RunUdtProcess(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                         argc == 4 ? argv[3] : nullptr);
  if (argc == 1) RunConsole();
  if (argc == 2) return 0;

  std::string option = argv[1];
  std::string name = argv[2];
  if (option != "-i" && option != "-u" && option != "-r") return -1;
  if (!IsValidServiceName(name)) {
    std::fprintf(stderr, "invalid service name.\n");
    return -1;
  }
  std::unique_ptr<ServiceManager> manager = MakeServiceManager();
  if (option == "-i") {
    std::string program;
    if (GetModulePath(program) != 0) return -1;
    if (manager->IsInstalled(name)) return -1;
    return manager->Install(name, program, kServiceDescription) ? 0 : -1;
  }
  if (option == "-u") return manager->IsInstalled(name) && manager->Uninstall(name) ? 0 : -1;
  RunAsService(*manager);
}
