// The main window. It lives hidden in the tray: it owns the tray icon and its two menus, the
// login dialog and every timer of the program, drives the login and polls the service for the
// login and phone states, queues the phones' connection questions, and ends the program.
// Everything here runs on the GUI thread: call-backs of the request object arrive through the
// bridge as queued signals, and requests that wait for the service run on the bridge's worker.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/languages.h"
#include "gui/link/login_record.h"
#include "gui/link/ui_data.h"
#include "gui/update/update_check.h"
#include "gui/widgets/diy_dialog.h"
#include "gui/windows/main_times.h"
#include "gui/windows/setting_dlg_pages.h"
#include "gui/windows/ui_bridge.h"
#include "platform/service_manager.h"
#include "platform/wake_on_lan.h"

class CApDlg;
class CDiyMenu;
class CVDuiShareMainWnd;
class CHtmlDlg;
class CUpdateDlg;
class CLoginDlg;
class CSyncDlg;
class CTrayIcon;
class CVDConfig;
class ITrayShell;
class QtTrayShell;

// What the main window is given by its owner. Any pointer may be null: without a request object
// the operations that need it are skipped; without a configuration "RemPass" reads "false";
// without a tray shell the window makes the desktop's own.
struct SettingDlgServices {
  ILanguages* languages = nullptr;
  IUIData* ui_data = nullptr;
  CVDConfig* config = nullptr;
  ITrayShell* tray_shell = nullptr;
  MainWindowTimes times;
  MainWindowPages pages;
  // How the process ends when the service cannot be started at construction; empty: at once.
  std::function<void()> process_exit;
  WakeOnLanTools wake_tools;
  // The update check's settings; absent: the program's own, with the configuration's
  // "UpdateURL".
  std::optional<UpdateSettings> update;
  // The banner's host; absent: the configuration's "BannerHost".
  std::optional<std::string> banner_host;
};

class CSettingDlg : public CDiyDialog,
                    public ICLoginDlgCallback,
                    public IUpdateCallback,
                    public ILanguageCallBack,
                    public IConnectDlgCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 129;
  static constexpr int kBackgroundImageId = 337;
  static constexpr int kIconId = 174;
  static constexpr const char* kServiceName = "Vardel";

  // Tray menu resources.
  static constexpr int kLoggedInMenu = 139;
  static constexpr int kLoggedOutMenu = 145;

  // Commands.
  static constexpr unsigned ID_SETTINGS = 32784;
  static constexpr unsigned ID_CHECK_UPDATE = 32786;
  static constexpr unsigned ID_EXIT = 32787;
  static constexpr unsigned ID_SWITCH_ACCOUNT = 32788;
  static constexpr unsigned ID_ABOUT = 32806;
  static constexpr unsigned ID_OPEN = 32810;
  static constexpr unsigned ID_MOBILE_STATE = 32816;
  static constexpr unsigned ID_DOWNLOAD_PAGE = 32817;
  static constexpr unsigned ID_FEEDBACK_PAGE = 32822;
  static constexpr unsigned ID_HOTSPOT = 32827;
  static constexpr unsigned ID_LOGIN = 32846;
  static constexpr unsigned ID_HELP_PAGE = 32848;
  static constexpr unsigned ID_SHARE = 32853;

  // Mouse and balloon events of the tray icon.
  static constexpr quint32 kLeftButtonDown = 0x201;
  static constexpr quint32 kBalloonUserClick = 0x405;

  // Queues the service's start on the bridge's worker (the watchdog starts once it runs). The
  // window stays hidden; OnInitDialog builds its children.
  explicit CSettingDlg(const SettingDlgServices& services, QWidget* parent = nullptr);
  ~CSettingDlg() override;

  // Tray icon, menus, login dialog, connection timer; then starts the login (WM_START_LOGIN).
  // The pages are built when the window is first shown.
  void OnInitDialog();
  void setVisible(bool visible) override;
  // The process ends itself here when the service could not be started, or when the user quits
  // from the login dialog before a login was started; tests replace it.
  void SetProcessExit(std::function<void()> exit) { process_exit_ = std::move(exit); }

  // ICLoginDlgCallback
  void OnLogin(LoginRecord& record, bool hash_needed) override;
  void OnLoginCancel() override;
  void OnLoginQuit() override;
  void OnLoginRemembered(LoginRecord& record) override;
  // IConnectDlgCallBack: the user's answer, sent back on the question's own connection.
  void OnConnectAnswer(const ConnectAnswer& answer) override;
  // ILanguageCallBack
  void OnLanguageChanged() override;
  // IUpdateCallback: called on the checker's worker; each posts its message and returns.
  void OnUpdateReady() override;        // WM_UPDATE_READY (0x506)
  void OnNoUpdate() override;           // WM_UPDATE_NONE (0x505)
  void OnUpdateAvailable() override;    // WM_UPDATE_NOTICE (0x504)
  void OnUpdateDownloaded() override;   // WM_UPDATE_FINISHED (0x507)

  // Update glue, banner (setting_dlg_update.cpp).
  void OnCheckUpdate();  // tray command 32786
  void OnUpdateFinished();
  CUpdateCheck* UpdateChecker() const { return update_check_.get(); }
  bool InstallAtExit() const { return install_at_exit_; }
  CUpdateDlg* UpdateInstalledWindow() const { return update_dlg_.get(); }
  int UpdateCountdown() const { return update_countdown_; }
  QTimer& UpdateCountdownTimer() { return update_countdown_timer_; }
  CHtmlDlg* Banner() const { return banner_; }
  QTimer& BannerTimer() { return banner_timer_; }

  // WM_TRAYICON_NOTIFY (0x450).
  void OnSystemTray(quint32 message, quint32 mouse_message);
  // WM_ACTIVATE_MAIN (0x604): a second start acts as a left click on the tray icon.
  void OnActivateMain();
  // WM_CLOSE_BUTTON (0x603): drops the pages' changes and hides the window.
  void OnCloseButton(int wparam = 0, int lparam = 0);
  // WM_SHARE_FOLDER (0x608) and tray command 32846.
  void OnTrayLogin();
  // The window's commands, by id (tray menu items and buttons).
  void OnCommand(unsigned id);
  // End of the program (tray command 32787, WM_CLOSE): the service is stopped.
  void OnExit();
  // End of the desktop session: logs out when the password is not remembered; the service is
  // left running and the caller ends the dialog. Waits for the requests that are queued.
  void OnQueryEndSession();
  void EndDialog(int result) { done(result); }
  bool ExitFlag();

  // The window's own timers, by the ids they are known by.
  void CheckStatusProc();
  void ConnectRequestTimerProc();
  void TrayAnimationProc();
  void ServiceWatchdogProc();

  // Service control (setting_dlg_service.cpp).
  // Runs one program as root after the explanation text (MESSAGEBOX/MSGBOX_UAC when it is
  // shorter than two characters); true when it ran.
  bool _RunElevated(const std::string& tool, const std::vector<std::string>& args,
                    const QString& text);
  // The general page's OK, with the autostart check box's value and whether the user toggled
  // it: the service's automatic start and the autostart entry follow.
  void _SetAutoStart(bool autostart, bool toggled);
  QTimer& WatchdogTimer() { return watchdog_timer_; }
  int ServiceStopCount() const { return service_stopped_count_; }

  // Views of the state, for the owner and tests.
  int LoginStatus() const { return m_iLoginStatus; }
  int MobileStatus() const { return m_iMobileStatic; }
  bool NetworkUp() const { return network_up_; }
  int TrayIconId() const { return tray_icon_id_; }
  const LoginRecord& StoredRecord() const { return stored_record_; }
  QString LoginErrorText() const { return login_error_text_; }
  CLoginDlg* LoginDialog() const { return login_dlg_.get(); }
  CApDlg* HotspotDialog() const { return ap_dlg_.get(); }
  CTrayIcon* TrayIcon() const { return tray_icon_.get(); }
  CDiyMenu* TrayMenu(int resource) const;
  // The menu a right click shows now.
  CDiyMenu* CurrentTrayMenu() const;
  QTimer& StatusTimer() { return status_timer_; }
  QTimer& TrayAnimationTimer() { return tray_animation_timer_; }
  QTimer& ConnectTimer() { return connect_timer_; }
  size_t PendingConnectRequests();
  bool ConnectDialogOpen() const { return connect_dlg_open_; }
  int PollBackoff() const { return backoff_; }
  const QString& DataFolder() const { return data_folder_; }
  // The data folder as the general page reads it from the service.
  void SetDataFolder(const QString& folder) { data_folder_ = folder; }
  CUIBridge& Bridge() { return bridge_; }

  // ---- Pages (share, transfer, general, account, sync).
  // The pages' controls, built on first use.
  SettingPageControls& PageControls();
  CSyncDlg* SyncPage() { Pages(); return sync_dlg_; }
  // The folder picker of the add and move buttons (title in, folder out; empty: nothing
  // chosen). Tests replace the desktop's dialog.
  void SetFolderPicker(std::function<QString(const QString&)> picker) {
    folder_picker_ = std::move(picker);
  }
  void OnPageAccount();
  void OnPageShare();
  void OnPageTransfer();
  void OnPageGeneral();
  void OnPageSync();
  void OnBnClickedAddShare();
  void OnBnClickedDeleteShare();
  void OnShareListClick();
  void OnShareListDblClk(int row);
  void OnShareListRClick();
  void OnBnClickedOk();
  void OnBnClickedCancel();
  void OnAutoStartClicked();
  void OnAutoSortClicked();
  void OnCbnSelchangeLanguage(int index);
  void OnBnClickedMoveFolder();
  void OnBnClickedWakeUp();
  static QString _FormatSize(unsigned long long bytes) { return FormatTransferSize(bytes); }

 signals:
  void TrayIconNotify(quint32 message, quint32 mouse_message);  // WM_TRAYICON_NOTIFY
  void StartLogin();                                              // WM_START_LOGIN
  void NetworkDownMessage();                                      // WM_NETWORK_DOWN
  void NetworkUpMessage();                                        // WM_NETWORK_UP
  void ShareFolderMessage();                                      // WM_SHARE_FOLDER
  // A handler whose own work comes later ran; name is that handler's name.
  void StandInCalled(const QString& name);
  // A page's request to the service has delivered its answer (tests wait for it).
  void PageWorkDone(const QString& name);

 protected:
  // Enter and Escape do nothing.
  void accept() override {}
  void reject() override {}
  void OnMinimize() override { hide(); }
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;  // OnPaint

 private:
  // Login flow and status polling.
  void _StartLogin();
  void ContinueStartLogin(LoginRecord record);
  void OnStatusPolled(int status, int mobile);
  // The pause after the n-th look in a row that found no service (n >= 1), at most the ceiling.
  std::chrono::milliseconds BackoffPause(int n) const;
  void _ShowLoginError();
  void _RefreshStatus();
  void OnNetworkDown();
  void OnNetworkUp();
  void OnSwitchAccount();
  void ShowLoginDialog();
  void SetAccountTitle(const std::string& account);
  bool RemPassIsFalse();

  // Tray icon and menus.
  void _SetTrayIcon();
  void _SetTrayMenuText();
  void SetTrayIconById(int id, const QString& tip);
  // The tray icon's tooltip: the title and, in the user's language, the state the icon shows
  // (not signed in, signing in, signed in as ..., offline; a connected phone on a line of its own).
  QString TrayTip() const;
  void StopTrayAnimation();
  void ArmTrayAnimation();
  void OnOpenFolder();
  void OnSettings();
  void OnShare();
  void OnAbout();
  // Command 32827: a new hotspot window in place of the one shown.
  void OnHotspot();
  void OpenPage(const std::string& host, const char* path);
  void BuildTrayMenu(CDiyMenu& menu, int resource);

  // Connection requests.
  void OnConnectRequest(const ConnectRequest& request);
  void _AddConnectRequest(const ConnectRequest& request);
  void _ShowConnectDlg(const ConnectRequest& request);
  void ShowPendingConnectRequests();
  std::optional<ConnectRequest> TakeOldestRequest();

  // End.
  void EndSteps(bool stop_service);

  // Service control (setting_dlg_service.cpp).
  struct ServiceState {
    bool installed = false;
    bool running = false;      // it holds its instance lock, or its unit runs
    bool system_unit = false;  // the machine's unit: read, never changed from here
    bool manager = false;      // a service manager answers
  };
  static ServiceState QueryService(ServiceManager& manager);
  // Queues the start on the bridge's worker; OnServiceStarted takes its outcome.
  void _StartService();
  void OnServiceStarted(const ServiceState& state);
  // Steps 1 to 5 of a start, without widgets: on the GUI thread or the bridge's worker. The
  // service's state at the end.
  ServiceState StartServiceSteps();
  void OnServiceStartFailed();
  void _CheckService(const ServiceState& state);
  void _StopService();
  // Pages.
  void PreparePages();
  // The pages' controls; the first call builds them (PreparePages).
  SettingPageControls& Pages();
  void ShowPage(int page_id);
  void _ApplyLanguage();
  void OnShareItem(const std::string& folder);
  void OnTransLogItem(const TransLogItem& item);
  void _AddTransferRow(const TransLogItem& item);
  void _ApplySettings();
  void ClearShareList();
  void _ShowAccountInfo();
  bool _MoveDataFolder(const QString& folder);
  void _CreateMediaFolders(const QString& folder);
  void _CreateMissingFolders();
  QString PickFolder(const QString& title);

  // Handlers whose own work comes with later windows: each logs and does nothing else.
  void StandIn(const char* name);
  void BannerTimerProc();
  void UpdateCountdownProc();
  void _RefreshBanner();
  void StartUpdateCheck();
  void RunInstallerAtExit();
  void OnPathItem(const std::string& entry);
  // Asks the service for the data folder (with create, a missing one is made) on the bridge's
  // worker; done(folder) then runs on the GUI thread, in the order of the requests. nullopt:
  // the service did not answer.
  void RequestDefShare(bool create, std::function<void(std::optional<QString>)> done);
  // The set-up wizard runs only when the service answers that it has no data folder; without an
  // answer the question is asked again, less often the longer the service stays silent.
  void LookUpDataFolder(int wizard_runs);
  void _CheckSetupWizard();
  void _CheckUpdateFinish();
  void _ShowBanner();
  int RunSwitchAccountDlg();
  void SetSignedInAccount(const std::string& account);
  void CreateShareWindow();

  ILanguages* languages_;
  IUIData* ui_data_;
  // The share main window, made hidden once the data folder is known; it deletes itself.
  QPointer<CVDuiShareMainWnd> share_wnd_;
  std::optional<std::string> share_account_;  // what the share window was told last
  CVDConfig* config_;
  MainWindowTimes times_;
  MainWindowPages pages_;
  std::function<void()> process_exit_;

  WakeOnLanTools wake_tools_;
  SettingPageControls page_;  // through Pages(), which builds it
  bool pages_built_ = false;
  bool banner_wanted_ = false;  // the strip is made once the pages are
  std::function<QString(const QString&)> folder_picker_;
  std::array<QString, 5> media_folders_;  // picture, music, video, document, instant upload

  CUIBridge bridge_;
  std::unique_ptr<QtTrayShell> own_tray_shell_;
  ITrayShell* tray_shell_;
  std::unique_ptr<CTrayIcon> tray_icon_;
  std::unique_ptr<CDiyMenu> logged_in_menu_;
  std::unique_ptr<CDiyMenu> logged_out_menu_;
  std::unique_ptr<CLoginDlg> login_dlg_;
  std::unique_ptr<CApDlg> ap_dlg_;
  CSyncDlg* sync_dlg_ = nullptr;  // the sync page, a child of the window

  LoginRecord stored_record_;
  QString login_error_text_;
  QString data_folder_;
  int m_iLoginStatus = LOGIN_STATUS_OFFLINE;
  int m_iMobileStatic = TRANS_STATE_NO_MOBILE;
  bool logged_out_ = false;
  bool network_up_ = true;
  bool m_IsLoging = true;
  bool status_refreshed_ = false;
  int backoff_ = 0;
  int lookup_unanswered_ = 0;  // data-folder questions in a row the service left unanswered
  bool wizard_open_ = false;
  int tray_icon_id_ = 0;
  int tray_frame_ = 0;
  bool login_started_ = false;
  bool show_message_box_ = false;
  int network_reports_ = 1;  // the first report of state 5 at start already shows a balloon
  bool poll_in_flight_ = false;
  bool about_open_ = false;
  bool ending_ = false;
  int update_countdown_ = 0;
  bool install_at_exit_ = false;
  bool download_recorded_ = false;
  UpdateSettings update_settings_;
  std::string banner_host_;
  std::unique_ptr<CUpdateCheck> update_check_;
  std::unique_ptr<CUpdateDlg> update_dlg_;
  CHtmlDlg* banner_ = nullptr;  // a child of the window

  QTimer status_timer_;
  QTimer banner_timer_;
  QTimer connect_timer_;
  QTimer watchdog_timer_;
  QTimer tray_animation_timer_;
  QTimer update_countdown_timer_;

  // Guards the current and the pending questions; never held while a dialog shows.
  std::mutex connect_lock_;
  std::optional<ConnectRequest> current_request_;
  std::list<ConnectRequest> pending_requests_;
  bool connect_dlg_open_ = false;

  std::mutex exit_lock_;
  bool exit_flag_ = false;

  // Service control.
  bool service_system_unit_ = false;
  bool watchdog_query_in_flight_ = false;
  int service_stopped_count_ = 0;  // STOPPED observations; only grows
  bool watchdog_busy_ = false;     // a tick is starting the service again
};
