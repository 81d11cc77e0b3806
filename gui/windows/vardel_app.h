// The GUI program's application object: one instance per user, the wait for the service at a
// start at logon, the configuration, log and skin, and the main window until the user ends the
// program. The GUI runs as the desktop user and never asks for more rights.
#pragma once

#include <QStringList>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "gui/app/start_times.h"

class CSettingDlg;
class CSingleInstance;

// The start-at-logon argument occurs in an argument after the program's path.
bool HasStartAtLogonFlag(const QStringList& arguments);
// Whether the service runs: it holds its instance lock.
bool IsServiceRunning();
class ServiceManager;
// A start at logon waits for the service only where a user service manager answers (it starts
// the service with the login); without one nothing else starts it, and the window does.
bool WaitsForServiceAtStart(const QStringList& arguments, ServiceManager& manager);
// Tests running() up to GuiStartTimes::kServiceTests times, sleeping times.service_poll after
// each negative test but the last, stopping at the first positive one; then sleeps
// times.service_settle in every case. Returns the number of tests made.
int WaitForService(const GuiStartTimes& times, const std::function<bool()>& running,
                   const std::function<void(std::chrono::milliseconds)>& sleep);

class CVardelApp {
 public:
  CVardelApp();
  ~CVardelApp();
  CVardelApp(const CVardelApp&) = delete;
  CVardelApp& operator=(const CVardelApp&) = delete;

  // The whole life of the GUI (a QApplication must exist); always false, after which the
  // caller runs ExitInstance. A second start only asks the first to show itself.
  bool InitInstance(const QStringList& arguments);
  // Ends leftover synchronisation programs, loads (or restores) the configuration, turns
  // synchronisation off and opens the log; true when the configuration was loaded.
  bool init();
  // Orderly release of the process-wide objects; the program's exit code.
  int ExitInstance();

  // Called with the main window once it exists, before the program waits for its end.
  void SetMainWindowHook(std::function<void(CSettingDlg&)> hook) { hook_ = std::move(hook); }

 private:
  std::unique_ptr<CSingleInstance> instance_;
  bool runs_gui_ = false;  // not a second start
  std::future<void> sync_kill_;  // the end of leftover sync programs at start
  std::function<void(CSettingDlg&)> hook_;
};
