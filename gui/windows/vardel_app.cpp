#include "gui/windows/vardel_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include <cstdio>
#include <thread>

#include "common/instance_names.h"
#include "common/str_util.h"
#include "gui/app/gui_platform.h"
#include "gui/app/languages.h"
#include "gui/windows/move_progress_dlg.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "gui/sync/sync_logic.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "gui/windows/single_instance.h"
#include "gui/windows/term_signals.h"
#include "platform/instance_lock.h"

bool HasStartAtLogonFlag(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (arguments[i].contains(QLatin1String("autostartup"))) return true;
  return false;
}

bool IsServiceRunning() { return IsInstanceLockHeld(kServiceInstanceName); }

bool WaitsForServiceAtStart(const QStringList& arguments, ServiceManager& manager) {
  return HasStartAtLogonFlag(arguments) &&
         manager.QueryActive(CSettingDlg::kServiceName).has_value();
}

int WaitForService(const GuiStartTimes& times, const std::function<bool()>& running,
                   const std::function<void(std::chrono::milliseconds)>& sleep) {
  int tests = 0;
  while (tests < GuiStartTimes::kServiceTests) {
    ++tests;
    if (running()) break;
    if (tests < GuiStartTimes::kServiceTests) sleep(times.service_poll);
  }
  sleep(times.service_settle);
  return tests;
}

CVardelApp::CVardelApp() : instance_(std::make_unique<CSingleInstance>()) {}

CVardelApp::~CVardelApp() = default;

bool CVardelApp::InitInstance(const QStringList& arguments) {
  switch (instance_->Acquire(QString::fromLatin1(kGuiInstanceName))) {
    case CSingleInstance::Outcome::kAnother:
      CSingleInstance::SendActivate(instance_->Folder());
      return false;
    case CSingleInstance::Outcome::kFailed:
      // Without a private folder there is no one-instance guard; the GUI still runs.
      std::fprintf(stderr, "Vardel: %s\n", qPrintable(instance_->Error()));
      break;
    case CSingleInstance::Outcome::kFirst:
      break;
  }

  runs_gui_ = true;
  // From here a termination request waits in the watcher until the main window can end.
  CTermSignals termination;
  // A start at logon finds the service running, or gives it time to come up.
  if (WaitsForServiceAtStart(arguments, *GuiServiceManager()))
    WaitForService(g_GuiStartTimes, IsServiceRunning,
                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });

  init();
  const int language = GetLanguageFile().language;
  if (LoadSkin(QString::fromStdString(CVDUtil::GetInstallDir(true)), language))
    VDLOG_INFO("skin %s", qPrintable(CurrentSkinFile()));
  else
    VDLOG_WARNING("no skin for language %d", language);

  ILanguages* languages = CLanguages::GetInstance();
  CUIData* ui_data = CUIData::GetInstance();
  {
    SettingDlgServices services;
    services.languages = languages;
    services.ui_data = ui_data;
    services.config = CVDConfig::GetInstance();
    // One web host for registration, the e-mail share and the tray's pages; the feedback page
    // lives on the blog host.
    services.pages.web_host =
        services.config != nullptr ? WebHostAddress(services.config->GetWebHost()) : "";
    services.pages.blog_host =
        services.config != nullptr ? WebHostAddress(services.config->GetBlogHost()) : "";
    GetLinkSettings().web_server = services.pages.web_host;
    CSettingDlg dialog(services);
    dialog.SetCloseRequest(true);
    // A move of the data folder shows its copy in a progress dialog over the main window.
    CDialogFolderCopier copier(languages, &dialog);
    if (ui_data != nullptr) ui_data->SetDataFolderServices({languages, services.config, &copier});
    QObject::connect(instance_.get(), &CSingleInstance::ActivateMain, &dialog,
                     &CSettingDlg::OnActivateMain);
    if (instance_->Held() && !instance_->Listen())
      VDLOG_WARNING("no activation socket: %s", qPrintable(instance_->Error()));

    // The end of the session or a termination request ends the program, leaving the service.
    auto end_session = [&dialog] {
      if (!dialog.ExitFlag()) dialog.OnQueryEndSession();
      dialog.EndDialog(IDCANCEL);
    };
    QObject::connect(&termination, &CTermSignals::Terminate, &dialog, end_session);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &dialog,
                     [end_session](QSessionManager&) { end_session(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &dialog, [&dialog] {
      if (!dialog.ExitFlag()) dialog.OnQueryEndSession();
    });
    // exit, not quit: Qt's quit first asks every window to close, and the windows that live in
    // the tray refuse (an open login dialog kept the program running after SIGTERM).
    QObject::connect(
        &dialog, &QDialog::finished, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    QApplication::setQuitOnLastWindowClosed(false);

    // The window lives hidden in the tray from here.
    dialog.OnInitDialog();
    if (hook_) hook_(dialog);
    QApplication::exec();
    if (ui_data != nullptr) ui_data->SetDataFolderServices({});  // the copier goes here
  }
  if (ui_data != nullptr) ui_data->Release();
  languages->Release();
  return false;
}

bool CVardelApp::init() {
  // What an earlier run left of synchronisation (our edge, by its pid file; never a process
  // found by name) is ended beside the start; nothing starts it before the user turns sync on.
  sync_kill_ = std::async(std::launch::async, [] { CSyncLogic::EndLeftovers(); });

  CVDConfig* config = CVDConfig::GetInstance();
  if (!config->Load()) {
    if (!config->DefaultsExist()) return false;
    if (!config->RestoreDefaults()) return false;
  }
  // Written only when it is on: a rewrite (with its flush to the disk) would change nothing.
  if (config->GetSyncOn() != "false") config->SetSyncOn("false");
  const bool loaded = config->Load();

  CVDLog* log = CVDLog::GetInstance();
  const std::string path = CVDUtil::GetConfDir() + "/" + kGuiLogFileName;
  log->SetFileName(path.c_str());
  log->Init();
  if (loaded) {
    log->SetDisabled(config->GetGlobalLoggerOn() != "true");
    VDLOG_INFO("Config Loaded.");
  } else {
    VDLOG_INFO("Failed to load config");
  }
  return loaded;
}

int CVardelApp::ExitInstance() {
  CVDConfig* config = CVDConfig::GetInstance();
  if (config->LastValue(ConfigKey::kDebugOn) == "true")
    VDLOG_INFO("CVardelApp::ExitInstance() begin - will not record end event");
  instance_->Release();
  if (sync_kill_.valid()) sync_kill_.wait();
  // A second start must not end the running GUI's synchronisation.
  if (runs_gui_) CSyncLogic::EndLeftovers();
  CVDLog::Release();
  CVDConfig::DestroyInstance();
  return 0;
}
