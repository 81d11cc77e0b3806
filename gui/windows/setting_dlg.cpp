#include "gui/windows/setting_dlg.h"


#include <QCloseEvent>

#include <algorithm>
#include <cstdlib>

#include "gui/app/gui_platform.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/share/share_main_wnd.h"
#include "gui/update/update_dlgs.h"
#include "gui/sync/sync_dlg.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/ap_dlg.h"
#include "gui/windows/login_dlg.h"
#include "gui/windows/switch_account_dlg.h"
#include "gui/windows/wizard_dlg.h"

CSettingDlg::CSettingDlg(const SettingDlgServices& services, QWidget* parent)
    : CDiyDialog(services.languages, kDialogId, parent),
      languages_(services.languages),
      ui_data_(services.ui_data),
      config_(services.config),
      times_(services.times),
      pages_(services.pages),
      process_exit_(services.process_exit ? services.process_exit : [] { std::_Exit(0); }),
      wake_tools_(services.wake_tools),
      tray_shell_(services.tray_shell) {
  update_settings_ = services.update
                         ? *services.update
                         : DefaultUpdateSettings(config_ != nullptr ? config_->GetUpdateURL() : "");
  banner_host_ = services.banner_host
                     ? *services.banner_host
                     : (config_ != nullptr ? config_->GetBannerHost() : std::string());
  SetBackgroundImage(kBackgroundImageId);
  if (languages_ != nullptr) languages_->AddRef();
  if (ui_data_ != nullptr) ui_data_->AddRef();

  for (QTimer* timer : {&status_timer_, &banner_timer_, &connect_timer_, &watchdog_timer_,
                        &tray_animation_timer_, &update_countdown_timer_})
    timer->setParent(this);
  connect(&status_timer_, &QTimer::timeout, this, &CSettingDlg::CheckStatusProc);
  connect(&banner_timer_, &QTimer::timeout, this, &CSettingDlg::BannerTimerProc);
  connect(&connect_timer_, &QTimer::timeout, this, &CSettingDlg::ConnectRequestTimerProc);
  connect(&watchdog_timer_, &QTimer::timeout, this, &CSettingDlg::ServiceWatchdogProc);
  connect(&tray_animation_timer_, &QTimer::timeout, this, &CSettingDlg::TrayAnimationProc);
  connect(&update_countdown_timer_, &QTimer::timeout, this, &CSettingDlg::UpdateCountdownProc);

  // The window's messages; queued where the window's own design posts them (a handler that
  // shows a box must not run inside the sender's call).
  connect(this, &CDiyDialog::CloseButtonMessage, this, [this] { OnCloseButton(); });
  connect(this, &CSettingDlg::TrayIconNotify, this, &CSettingDlg::OnSystemTray,
          Qt::QueuedConnection);
  connect(this, &CSettingDlg::StartLogin, this, &CSettingDlg::_StartLogin, Qt::QueuedConnection);
  connect(this, &CSettingDlg::NetworkDownMessage, this, &CSettingDlg::OnNetworkDown,
          Qt::QueuedConnection);
  connect(this, &CSettingDlg::NetworkUpMessage, this, &CSettingDlg::OnNetworkUp,
          Qt::QueuedConnection);
  connect(this, &CSettingDlg::ShareFolderMessage, this, &CSettingDlg::OnTrayLogin,
          Qt::QueuedConnection);

  // Call-backs of the request object come from its threads through the bridge.
  connect(&bridge_, &CUIBridge::NetworkDown, this, &CSettingDlg::NetworkDownMessage);
  connect(&bridge_, &CUIBridge::NetworkUp, this, &CSettingDlg::NetworkUpMessage);
  connect(&bridge_, &CUIBridge::ConnectRequestArrived, this, &CSettingDlg::OnConnectRequest);
  connect(&bridge_, &CUIBridge::ShareItem, this, &CSettingDlg::OnShareItem);
  connect(&bridge_, &CUIBridge::TransLogItemArrived, this, &CSettingDlg::OnTransLogItem);
  connect(&bridge_, &CUIBridge::PathItem, this, &CSettingDlg::OnPathItem);

  _StartService();
  // The system type is asked for once, on the worker, before the requests that use it.
  if (ui_data_ != nullptr) {
    IUIData* ui = ui_data_;
    bridge_.RunRequest([ui] { return ui->GetSysType(); }, [](int) {});
  }
}

CSettingDlg::~CSettingDlg() {
  VDLOG_INFO("CSettingDlg::~CSettingDlg() begin");
  // The checker's workers end first (a transfer in flight is cut); nothing of theirs comes
  // after this.
  update_check_.reset();
  // No call-back may reach the bridge once it goes.
  if (ui_data_ != nullptr) ui_data_->ClearCallBack();
  if (languages_ != nullptr) languages_->RemoveCallBack(this);
  for (QTimer* timer : {&status_timer_, &banner_timer_, &connect_timer_, &watchdog_timer_,
                        &tray_animation_timer_, &update_countdown_timer_})
    timer->stop();
  {
    std::lock_guard guard(connect_lock_);
    pending_requests_.clear();
  }
  login_dlg_.reset();
  ap_dlg_.reset();
  // A hotspot of ours may run from this or an earlier run; its end is not waited for.
  GuiHostedNetwork()->StopAtExit();
  tray_icon_.reset();  // removes the icon from the tray
  if (ui_data_ != nullptr) ui_data_->Release();
  if (languages_ != nullptr) languages_->Release();
  RunInstallerAtExit();
  VDLOG_INFO("CSettingDlg::~CSettingDlg() end");
}

void CSettingDlg::OnInitDialog() {
  if (languages_ != nullptr) languages_->AddCallBack(this);

  // The tray icon (WM_CREATE): the program's icon with the tooltip "Vardel".
  if (tray_shell_ == nullptr) {
    own_tray_shell_ = std::make_unique<QtTrayShell>();
    tray_shell_ = own_tray_shell_.get();
  }
  tray_icon_ = std::make_unique<CTrayIcon>(tray_shell_);
  tray_icon_->SetNotifyWindow(this, WM_TRAYICON_NOTIFY);
  connect(tray_icon_.get(), &CTrayIcon::TrayIconNotify, this, &CSettingDlg::TrayIconNotify);
  SetTrayIconById(kIconId, QStringLiteral("Vardel"));

  // The pages (opening at the share page) are built when the window is first shown.
  logged_out_menu_ = std::make_unique<CDiyMenu>(languages_);
  logged_in_menu_ = std::make_unique<CDiyMenu>(languages_);
  BuildTrayMenu(*logged_out_menu_, kLoggedOutMenu);
  BuildTrayMenu(*logged_in_menu_, kLoggedInMenu);
  for (CDiyMenu* menu : {logged_out_menu_.get(), logged_in_menu_.get()})
    connect(menu, &CDiyMenu::Command, this, &CSettingDlg::OnCommand);

  if (ui_data_ != nullptr) ui_data_->SetCallBack(&bridge_);

  login_dlg_ = std::make_unique<CLoginDlg>(languages_);
  login_dlg_->SetCallBack(this);
  login_dlg_->SetConfig(config_);
  if (!pages_.web_host.empty())
    login_dlg_->SetRegisterAddress(
        QString::fromStdString(pages_.web_host + "/vardel/register.html"));
  login_dlg_->hide();

  wizard_open_ = true;
  StartUpdateCheck();
  wizard_open_ = false;

  connect_timer_.start(times_.connect_tick);
  resize(484, 426);

  // The data folder; the set-up wizard runs while the service has none. The rest of the
  // initialisation follows the answers, which come from the bridge's worker.
  LookUpDataFolder(0);
}

std::chrono::milliseconds CSettingDlg::BackoffPause(int n) const {
  // n(n + 5) units, but never longer than the ceiling: after an hour without the service the
  // next look would otherwise be minutes away.
  // The count goes on growing while the service stays away; it is bounded before it is squared.
  const long long looks = std::min(n, 1000);
  const std::chrono::milliseconds pause = looks * (looks + 5) * times_.poll_backoff_unit;
  return std::min(pause, times_.poll_backoff_max);
}

void CSettingDlg::LookUpDataFolder(int wizard_runs) {
  RequestDefShare(false, [this, wizard_runs](std::optional<QString> folder) {
    if (ending_) return;
    if (!folder) {
      // A slow or absent service is no new installation: the wizard would point the data
      // folder at a new, empty one. Asked again like the status poll: soon, then backing off.
      const int n = lookup_unanswered_++;
      const auto pause = n == 0 ? times_.status_poll : BackoffPause(n);
      VDLOG_INFO("CSettingDlg: the service does not answer yet; the data folder is asked again");
      QTimer::singleShot(pause, this, [this, wizard_runs] { LookUpDataFolder(wizard_runs); });
      return;
    }
    lookup_unanswered_ = 0;
    data_folder_ = *folder;
    if (data_folder_.isEmpty() && wizard_runs < 3) {
      _CheckSetupWizard();
      LookUpDataFolder(wizard_runs + 1);
      return;
    }
    _CheckUpdateFinish();
    emit StartLogin();
    _ShowBanner();
    CreateShareWindow();
  });
}

void CSettingDlg::OnActivateMain() {
  VDLOG_INFO("shown by another start");
  emit TrayIconNotify(WM_TRAYICON_NOTIFY, kLeftButtonDown);
}

void CSettingDlg::OnCloseButton(int wparam, int lparam) {
  if (!(wparam == 1 && lparam == 1)) OnBnClickedCancel();
  hide();
}

void CSettingDlg::OnCommand(unsigned id) {
  switch (id) {
    case ID_OPEN: OnOpenFolder(); break;
    case ID_SWITCH_ACCOUNT: OnSwitchAccount(); break;
    case ID_LOGIN: OnTrayLogin(); break;
    case ID_SHARE: OnShare(); break;
    case ID_DOWNLOAD_PAGE: OpenPage(pages_.web_host, "/download.html"); break;
    case ID_HELP_PAGE: OpenPage(pages_.web_host, "/faq.html"); break;
    case ID_FEEDBACK_PAGE: OpenPage(pages_.blog_host, "/book"); break;
    case ID_SETTINGS: OnSettings(); break;
    case ID_CHECK_UPDATE: OnCheckUpdate(); break;
    case ID_ABOUT: OnAbout(); break;
    case ID_HOTSPOT: OnHotspot(); break;
    case ID_EXIT: OnExit(); break;
    case SettingPageControls::kPageAccount: OnPageAccount(); break;
    case SettingPageControls::kPageShare: OnPageShare(); break;
    case SettingPageControls::kPageTransfer: OnPageTransfer(); break;
    case SettingPageControls::kPageGeneral: OnPageGeneral(); break;
    case SettingPageControls::kPageSync: OnPageSync(); break;
    default: break;
  }
}

void CSettingDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  VDLOG_INFO("OnClose is invoked.");
  if (ending_) return;
  hide();
  CVDUtil::AppendTextLog("OnClose\\n");
  OnExit();
}

bool CSettingDlg::RemPassIsFalse() {
  return config_ == nullptr || config_->GetRemPass() == "false";
}

// Steps 1 to 4 of every end; the service is stopped only by the program's own end. The logout
// and the stop wait for the service, so they run after the requests already queued.
void CSettingDlg::EndSteps(bool stop_service) {
  ending_ = true;
  hide();
  if (share_wnd_ != nullptr) share_wnd_->DestroyWnd();
  const bool logout = RemPassIsFalse();
  if (logout) stored_record_.account.clear();
  connect_timer_.stop();
  watchdog_timer_.stop();
  status_timer_.stop();
  {
    std::lock_guard guard(exit_lock_);
    exit_flag_ = true;
  }
  IUIData* ui = ui_data_;
  const bool stop = stop_service;
  bridge_.RunRequest(
      [this, ui, logout, stop] {
        if (logout && ui != nullptr) ui->Logout();
        if (stop) _StopService();
      },
      [this, stop] {
        if (stop) EndDialog(IDCANCEL);
      });
}

void CSettingDlg::OnExit() {
  if (ending_) return;
  VDLOG_INFO("CSettingDlg::OnExit");
  EndSteps(true);
}

void CSettingDlg::OnQueryEndSession() {
  if (ending_) return;
  VDLOG_INFO("CSettingDlg::OnQueryEndSession");
  EndSteps(false);
  bridge_.WaitIdle();
}

bool CSettingDlg::ExitFlag() {
  std::lock_guard guard(exit_lock_);
  return exit_flag_;
}

// ---- Stand-ins: the handlers whose work comes with later windows.

void CSettingDlg::StandIn(const char* name) {
  VDLOG_DEBUG("%s: not built yet", name);
  emit StandInCalled(QString::fromLatin1(name));
}

void CSettingDlg::OnPathItem(const std::string&) {}
void CSettingDlg::RequestDefShare(bool create,
                                  std::function<void(std::optional<QString>)> done) {
  if (ui_data_ == nullptr) {
    const QString folder = data_folder_;
    bridge_.Post([done = std::move(done), folder] { done(folder); });
    return;
  }
  // With create, the folder steps (gio, the command tool) run on the worker too.
  IUIData* ui = ui_data_;
  bridge_.RunRequest(
      [ui, create]() -> std::optional<QString> {
        QString folder;
        if (!ui->GetDefShare(folder, create)) return std::nullopt;
        return folder;
      },
      std::move(done));
}
void CSettingDlg::OnHotspot() {
  if (ap_dlg_ != nullptr) {
    ap_dlg_->hide();
    ap_dlg_.reset();
  }
  ap_dlg_ = std::make_unique<CApDlg>(languages_, config_);
  ap_dlg_->show();
}

void CSettingDlg::_CheckSetupWizard() {
  // Without a request object the wizard could not hand anything over.
  if (ui_data_ == nullptr || !GuiRegistry()->Open()) return;
  hide();
  login_dlg_->hide();
  wizard_open_ = true;
  CWizardDlg wizard(languages_, ui_data_);
  if (folder_picker_) wizard.SetFolderPicker(folder_picker_);
  const int result = wizard.DoModal();
  VDLOG_INFO("CSettingDlg::_CheckSetupWizard: the wizard ended with %d", result);
  wizard_open_ = false;
}
int CSettingDlg::RunSwitchAccountDlg() {
  CSwitchAccountDlg question(languages_);
  return question.DoModal();
}
// An empty account is no account: the share window then asks for the sign-in.
void CSettingDlg::SetSignedInAccount(const std::string& account) {
  share_account_.reset();
  if (!account.empty()) share_account_ = account;
  if (share_wnd_ != nullptr) share_wnd_->SetSignedInAccount(share_account_);
}

void CSettingDlg::CreateShareWindow() {
  if (share_wnd_ != nullptr || ending_) return;
  auto* window = new CVDuiShareMainWnd(ui_data_, languages_);
  if (!window->CreateWnd()) {
    VDLOG_WARNING("CSettingDlg: the skin has no share window");
    delete window;
    return;
  }
  share_wnd_ = window;
  window->SetSignedInAccount(share_account_);
  // WM_SHARE_FOLDER (0, 0): a hand-over came while nobody is signed in.
  connect(window, &CVDuiShareMainWnd::ShareFolderMessage, this,
          &CSettingDlg::ShareFolderMessage);
}
