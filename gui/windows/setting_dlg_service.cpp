// The main window keeps the service installed and running: a start at construction, a watchdog
// that starts it again when it stops, a stop at the program's end, and its automatic start
// together with the GUI's own autostart entry. Everything goes through the service manager
// layer, never by process name; a unit the machine installed (for packagers) is only read.

#include <thread>

#include "common/autostart_entry.h"
#include "common/instance_names.h"
#include "common/process_run.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "platform/instance_lock.h"

namespace {

// Looks at the service after a stop before the program gives up waiting for it.
constexpr int kStopChecks = 11;
// The sixth STOPPED observation of the program's life ends it.
constexpr int kMaxRestarts = 5;

}  // namespace

CSettingDlg::ServiceState CSettingDlg::QueryService(ServiceManager& manager) {
  ServiceManager::SystemUnit unit = manager.ReadSystemUnit(kServiceName);
  if (unit.installed) return {true, unit.active, true};
  ServiceState state;
  state.installed = manager.IsInstalled(kServiceName);
  // A service started outside the manager (in a console, by scripts/run-gui) holds its instance
  // lock: it runs, and starting another would only fail on that lock.
  state.running = (state.installed && manager.IsActive(kServiceName)) ||
                  IsInstanceLockHeld(kServiceInstanceName);
  return state;
}

bool CSettingDlg::_RunElevated(const std::string& tool, const std::vector<std::string>& args,
                               const QString& text) {
  if (!CVDUtil::IsRunAsAdmin()) {
    if (text.size() >= 2)
      CDiyMessageBox::Show(MB_OK, languages_, text,
                           languages_ ? languages_->GetText("UI", "DIALOG_TITLE") : QString());
    else
      CDiyMessageBox::ShowKey(languages_, "MSGBOX_UAC", MB_OK);
  }
  return CVDUtil::RunElevated(tool, args, true) == 0;
}

bool CSettingDlg::_StartService() {
  const ServiceState state = StartServiceSteps();
  service_system_unit_ = state.system_unit;
  if (!state.running) OnServiceStartFailed();
  return state.running;
}

CSettingDlg::ServiceState CSettingDlg::StartServiceSteps() {
  std::shared_ptr<ServiceManager> manager = GuiServiceManager();
  // A service that is installed but not running yet may be on its way up: two looks.
  ServiceState state;
  for (int queries = 0; queries < 2; ++queries) {
    state = QueryService(*manager);
    if (!state.installed || state.running) break;
    std::this_thread::sleep_for(times_.service_query_pause);
  }
  if (state.running) return state;

  if (state.system_unit) {
    VDLOG_WARNING("the service %s is installed for the machine and does not run; left to it",
                  kServiceName);
  } else {
    // The service installs itself (its unit, with its description, enabled); then it is started.
    if (!state.installed) {
      const std::string program = CVDUtil::GetInstallDir(true) + "/VardelClient";
      VDLOG_INFO("%s -i %s", program.c_str(), kServiceName);
      std::optional<ProcessResult> result = RunAndCapture({program, "-i", kServiceName});
      if (!result || result->exit_code != 0)
        VDLOG_WARNING("installing the service failed (%d)", result ? result->exit_code : -1);
    }
    VDLOG_INFO("systemctl start %s", kServiceName);
    if (!manager->Start(kServiceName))
      VDLOG_WARNING("starting the service %s failed", kServiceName);
  }
  return QueryService(*manager);
}

void CSettingDlg::OnServiceStartFailed() {
  connect_timer_.stop();
  watchdog_timer_.stop();
  VDLOG_ERROR("the service %s does not run", kServiceName);
  CDiyMessageBox::ShowKey(languages_, "MSGBOX_SERVICE_START_FAILED", MB_OK);
}

// The look runs on the bridge's worker, so a slow service manager never stalls the window.
void CSettingDlg::ServiceWatchdogProc() {
  if (watchdog_query_in_flight_) return;
  watchdog_query_in_flight_ = true;
  bridge_.RunRequest([] { return QueryService(*GuiServiceManager()); },
                     [this](ServiceState state) {
                       watchdog_query_in_flight_ = false;
                       _CheckService(state);
                     });
}

void CSettingDlg::_CheckService(const ServiceState& state) {
  // A missing unit is nobody's to start here, and the machine's unit is only read.
  if (!state.installed || state.running || state.system_unit) return;
  ++service_stopped_count_;
  // A tick before this one is still starting it.
  if (watchdog_busy_) return;
  watchdog_busy_ = true;
  {
    std::unique_lock guard(exit_lock_);
    if (exit_flag_) {
      watchdog_busy_ = false;
      return;
    }
  }
  if (service_stopped_count_ > kMaxRestarts) {
    VDLOG_WARNING("the service %s stopped %d times; the program ends", kServiceName,
                  service_stopped_count_);
    connect_timer_.stop();
    watchdog_timer_.stop();
    OnLoginQuit();
    return;
  }
  VDLOG_INFO("the service %s has stopped (%d); starting it again", kServiceName,
             service_stopped_count_);
  // The end's stop queues behind this start on the same worker, so the end always wins; a start
  // that finds the end already begun does nothing.
  bridge_.RunRequest([this] { return !ExitFlag() && StartServiceSteps().running; },
                     [this](bool running) {
                       watchdog_busy_ = false;
                       if (ExitFlag()) return;
                       if (running)
                         VDLOG_INFO("the service %s runs again", kServiceName);
                       else
                         OnServiceStartFailed();
                     });
}

// On the bridge's worker: systemctl waits for the stop, which must not stall the window.
void CSettingDlg::_StopService() {
  std::shared_ptr<ServiceManager> manager = GuiServiceManager();
  const ServiceState state = QueryService(*manager);
  if (!state.running) return;
  if (state.system_unit) {
    VDLOG_INFO("the service %s belongs to the machine; left running", kServiceName);
    return;
  }
  VDLOG_INFO("systemctl stop %s", kServiceName);
  // systemctl itself ends the unit's processes when they outlast the unit's stop time-out.
  bool stopped = manager->Stop(kServiceName);
  for (int checks = 1; !stopped && checks < kStopChecks; ++checks) {
    std::this_thread::sleep_for(times_.service_stop_check);
    stopped = !manager->IsActive(kServiceName);
  }
  if (!stopped) VDLOG_WARNING("the service %s still runs", kServiceName);
}

void CSettingDlg::_SetAutoStart(bool autostart, bool toggled) {
  std::shared_ptr<ServiceManager> manager = GuiServiceManager();
  const bool system_unit = manager->ReadSystemUnit(kServiceName).installed;
  auto starts_by_itself = [&] {
    return system_unit ? manager->ReadSystemUnit(kServiceName).enabled
                       : manager->IsEnabled(kServiceName);
  };
  const bool before = starts_by_itself();
  if (toggled && !system_unit) {
    VDLOG_INFO("systemctl %s %s", autostart ? "enable" : "disable", kServiceName);
    const bool done = autostart ? manager->Enable(kServiceName) : manager->Disable(kServiceName);
    if (!done) VDLOG_WARNING("changing the automatic start of %s failed", kServiceName);
  }
  // When the service's start did not change, the entry follows the service; else the box.
  const bool after = starts_by_itself();
  const bool entry = before == after ? after : autostart;
  const bool done = entry ? WriteAutostartEntry(CVDUtil::GetInstallDir(true) + "/Vardel")
                          : RemoveAutostartEntry();
  if (!done)
    VDLOG_WARNING("the autostart entry %s could not be %s", AutostartEntryPath().c_str(),
                  entry ? "written" : "removed");
}
