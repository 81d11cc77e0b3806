// The main window keeps the service installed and running: a start at construction, a watchdog
// that starts it again when it stops, a stop at the program's end, and its automatic start
// together with the GUI's own autostart entry. Everything goes through the service manager
// layer, never by process name; a unit the machine installed (for packagers) is only read.

#include <signal.h>

#include <chrono>
#include <functional>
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

// Asks done() every step until it answers true or total has passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds total,
               std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + total;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

bool ServiceLockHeld() { return IsInstanceLockHeld(kServiceInstanceName); }

}  // namespace

CSettingDlg::ServiceState CSettingDlg::QueryService(ServiceManager& manager) {
  ServiceManager::SystemUnit unit = manager.ReadSystemUnit(kServiceName);
  ServiceState state;
  if (unit.installed) {
    state.installed = state.system_unit = state.manager = true;
    state.running = unit.active || ServiceLockHeld();
    return state;
  }
  state.installed = manager.IsInstalled(kServiceName);
  const std::optional<bool> active = manager.QueryActive(kServiceName);
  state.manager = active.has_value();
  // The service holds its instance lock however it was started: by the manager, by this program
  // where no manager answers, in a console, by scripts/run-gui.
  state.running = ServiceLockHeld() || active.value_or(false);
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

// The start waits for the service manager (up to its own time-out), so it runs on the bridge's
// worker, ahead of every request to the service; the window and its icon do not wait for it.
void CSettingDlg::_StartService() {
  bridge_.RunRequest([this] { return StartServiceSteps(); },
                     [this](ServiceState state) { OnServiceStarted(state); });
}

void CSettingDlg::OnServiceStarted(const ServiceState& state) {
  service_system_unit_ = state.system_unit;
  if (ExitFlag()) return;
  if (!state.running) {
    OnServiceStartFailed();
    process_exit_();
    return;
  }
  // The machine's unit is left to its manager; any other service is watched by its lock.
  if (!service_system_unit_) watchdog_timer_.start(times_.service_watchdog);
}

CSettingDlg::ServiceState CSettingDlg::StartServiceSteps() {
  std::shared_ptr<ServiceManager> manager = GuiServiceManager();
  // A service that is installed but not running yet may be on its way up: two looks.
  ServiceState state;
  for (int queries = 0; queries < 2; ++queries) {
    state = QueryService(*manager);
    if (!state.installed || !state.manager || state.running) break;
    std::this_thread::sleep_for(times_.service_query_pause);
  }
  if (state.running || ExitFlag()) return state;

  if (state.system_unit) {
    VDLOG_WARNING("the service %s is installed for the machine and does not run; left to it",
                  kServiceName);
  } else if (!state.manager) {
    // No user service manager (a container, WSL, a minimal desktop): the program starts the
    // installed service itself, in a session of its own, and knows it by its lock.
    const std::string program = CVDUtil::GetInstallDir(true) + "/VardelClient";
    VDLOG_INFO("no service manager answers; starting %s", program.c_str());
    if (!StartServiceProgram(program))
      VDLOG_WARNING("starting %s failed", program.c_str());
    else if (!WaitUntil([this] { return ExitFlag() || ServiceLockHeld(); },
                        times_.service_lock_wait, times_.service_lock_step))
      VDLOG_WARNING("%s did not take its instance lock", program.c_str());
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
  // However the service was started, its lock tells whether it runs; the machine's unit is only
  // read.
  if (state.running || state.system_unit) return;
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
                       if (running) {
                         VDLOG_INFO("the service %s runs again", kServiceName);
                         return;
                       }
                       // The box says the program closes, and without the service nothing it
                       // shows would be true: it ends as a failed start at construction does,
                       // through the tray's exit once a login was started.
                       OnServiceStartFailed();
                       OnLoginQuit();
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
  bool stopped = true;
  if (state.manager && state.installed) {
    VDLOG_INFO("systemctl stop %s", kServiceName);
    // systemctl itself ends the unit's processes when they outlast the unit's stop time-out.
    stopped = manager->Stop(kServiceName);
    for (int checks = 1; !stopped && checks < kStopChecks; ++checks) {
      std::this_thread::sleep_for(times_.service_stop_check);
      stopped = !manager->IsActive(kServiceName);
    }
  }
  // A service outside the manager (started here where none answers, in a console, by
  // scripts/run-gui) is asked to end through its lock, and given as long.
  if (ServiceLockHeld()) {
    VDLOG_INFO("ending the service %s that holds its instance lock", kServiceName);
    SignalInstanceLockHolder(kServiceInstanceName, SIGTERM);
    stopped = WaitUntil([] { return !ServiceLockHeld(); }, kStopChecks * times_.service_stop_check,
                        times_.service_lock_step);
  }
  if (!stopped) VDLOG_WARNING("the service %s still runs", kServiceName);
}

void CSettingDlg::_SetAutoStart(bool autostart, bool toggled) {
  std::shared_ptr<ServiceManager> manager = GuiServiceManager();
  // The user's own unit starts the service at login where a manager answers; the machine's unit
  // is read only. Its failure is logged: the entry below does not depend on it.
  if (toggled && !manager->ReadSystemUnit(kServiceName).installed &&
      manager->IsInstalled(kServiceName) && manager->QueryActive(kServiceName).has_value()) {
    VDLOG_INFO("systemctl %s %s", autostart ? "enable" : "disable", kServiceName);
    const bool done = autostart ? manager->Enable(kServiceName) : manager->Disable(kServiceName);
    if (!done) VDLOG_WARNING("changing the automatic start of %s failed", kServiceName);
  }
  // The entry starts the GUI at login, and the GUI starts the service: it follows the box.
  const bool done =
      autostart ? WriteAutostartEntry(CVDUtil::GetInstallDir(true) + "/Vardel") : RemoveAutostartEntry();
  if (!done)
    VDLOG_WARNING("the autostart entry %s could not be %s", AutostartEntryPath().c_str(),
                  autostart ? "written" : "removed");
}
