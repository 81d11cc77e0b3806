// The main window: login outcomes, the remembered login, status polling and the tray's icons,
// a silent service, network loss and return, phones' connection questions, the tray menus'
// commands, left clicks and the two ends of the program.
#include "gui/windows/setting_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/null_ui_data.h"
#include "gui/share/share_main_wnd.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/about_dlg.h"
#include "gui/windows/connect_dlg.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/link_button.h"
#include "gui/windows/login_dlg.h"
#include "gui/windows/switch_account_dlg.h"
#include "gui/windows/wizard_dlg.h"
#include "common/md5.h"
#include "gui/update/update_dlgs.h"
#include "gui/windows/html_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/gui/update/update_keys.h"
#include "tests/support/fake_file_server.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/fake_service.h"
#include "tests/support/gui/fake_tray_shell.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/install_tree.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kHash = "Abcdefghijklmnopqrstuv";  // 22 characters, as a login hash

// A request object that answers from a script and records what it was asked (the requests it
// does not script answer with nothing). Its operations run on the bridge's worker.
class FakeUIData final : public NullUIData {
 public:
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  void SetCallBack(IUIDataCallBack* c) override {
    std::lock_guard guard(lock);
    callback = c;
  }
  void ClearCallBack() override {
    std::lock_guard guard(lock);
    callback = nullptr;
  }
  int LogOn(LoginRecord& record, bool hash_needed) override {
    if (hash_needed || !record.password_is_hash) {
      record.password = kHash;
      record.password_is_hash = true;
    }
    std::lock_guard guard(lock);
    logons.push_back({record, hash_needed});
    kept = record;  // the service keeps the account and its hash
    calls.push_back("LogOn");
    return 0;
  }
  void Logout() override {
    std::lock_guard guard(lock);
    kept = LoginRecord();
    calls.push_back("Logout");
  }
  int GetLogOnInfo(LoginRecord& record) override {
    std::lock_guard guard(lock);
    record = kept;
    calls.push_back("GetLogOnInfo");
    return 0;
  }
  int GetShare() override { return Record("GetShare"); }
  bool SetShare(const std::vector<std::string>*, const std::vector<std::string>*) override {
    return true;
  }
  int GetLogOnStatus() override {
    std::unique_lock guard(lock);
    calls.push_back("GetLogOnStatus");
    if (statuses.empty()) return status;
    status = statuses.front();
    statuses.pop_front();
    return status;
  }
  int GetTransState() override {
    std::lock_guard guard(lock);
    return trans;
  }
  int GetTransLog() override { return Record("GetTransLog"); }
  int AnswerDeviceLogin(const ConnectAnswer& answer) override {
    std::lock_guard guard(lock);
    answers.push_back(answer);
    return 0;
  }
  // Asked on the GUI thread, apart from the requests of the bridge's worker.
  bool GetDefShare(QString& folder, bool create) override {
    std::lock_guard guard(lock);
    ++(create ? def_share_creates : def_share_reads);
    if (!def_share_answers) return false;
    folder = def_folder;
    return true;
  }
  int SetDefShare(const std::string&) override { return Record("SetDefShare"); }
  void RefreshShareFolder() override { Record("RefreshShareFolder"); }

  int Record(const char* name) {
    std::lock_guard guard(lock);
    calls.push_back(name);
    return 0;
  }
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock);
    return calls;
  }
  void SetStatus(int s, int t) {
    std::lock_guard guard(lock);
    status = s;
    trans = t;
  }

  struct Logon {
    LoginRecord record;
    bool hash_needed;
  };
  std::mutex lock;
  QString def_folder;  // what the service reports as the data folder
  bool def_share_answers = true;  // false: the service does not answer that request
  int def_share_reads = 0;
  int def_share_creates = 0;
  int refs = 0;
  IUIDataCallBack* callback = nullptr;
  LoginRecord kept;
  std::vector<Logon> logons;
  std::vector<std::string> calls;
  std::vector<ConnectAnswer> answers;
  std::deque<int> statuses;
  int status = LOGIN_STATUS_OFFLINE;
  int trans = TRANS_STATE_NO_MOBILE;
};

FakeLanguages& Texts() {
  static FakeLanguages languages = [] {
    FakeLanguages l(1);
    for (const char* key :
         {"DIALOG_TITLE", "SETTING_STATIC_ACCOUNT", "TRAYMENU_OPENFOLDER", "TRAYMENU_CHANGACCOUNT",
          "TRAYMENU_LOGIN", "TRAYMENU_SHARE", "TRAYMENU_MOBILE_ONLINE", "TRAYMENU_MOBILE_OUTLINE",
          "TRAYMENU_DOWNLOAD", "TRAYMENU_SHAREMANAGE", "TRAYMENU_HELP", "TRAYMENU_UPDATE",
          "TRAYMENU_HELPCENTER", "TRAYMENU_FEEFBACK", "TRAYMENU_ABOUT", "TRAYMENU_EXIT"})
      l.Set("UI", key, QString("ui:") + key);
    l.Set("UI", "SETTING_STATIC_ACCOUNT", "Account: ");
    l.Set("UI", "TRAYTIP_SIGNEDIN", "signed in as %1");
    for (const char* key : {"TRAYTIP_NOTSIGNEDIN", "TRAYTIP_SIGNINGIN", "TRAYTIP_OFFLINE",
                            "TRAYTIP_NONETWORK", "TRAYTIP_PHONE", "TRAYTIP_TRANSFER"})
      l.Set("UI", key, QString("tip:") + key);
    l.Set("TOOLTIP", "TOOLTIP_NOADDRESS", "tip:TOOLTIP_NOADDRESS");
    for (const char* key :
         {"MSGBOX_ONNET", "MSGBOX_IDORPWERROR", "MSGBOX_OTHER", "MSGBOX_SERVICE_UNTRUSTED",
          "MSGBOX_LOGIOUTUSER", "MSGBOX_NOUPDATE", "MSGBOX_UPDATETITLE", "MSGBOX_ISUPDATINGNOW"})
      l.Set("MESSAGEBOX", key, QString("box:") + key);
    return l;
  }();
  return languages;
}

// Runs until every request queued on the window's bridge so far has delivered its result.
void Settle(CSettingDlg& window) {
  bool done = false;
  window.Bridge().RunRequest([] {}, [&] { done = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
}

void Poll(CSettingDlg& window) {
  window.CheckStatusProc();
  Settle(window);
}

// Records what the desktop was asked to open (folders go through QDesktopServices).
class OpenRecorder : public QObject {
  Q_OBJECT
 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }

 public:
  std::vector<QUrl> urls;
};

// A main window over a fake request object, a fake tray and fake platform layers, in a tree of
// its own (for the configuration); its timers are left to the test.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nRemPass=true\n");
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    config_ = std::make_unique<CVDConfig>();
    QDesktopServices::setUrlHandler("file", &opened_, "Open");
    platform_.service_manager->SetEnabled("Vardel");
    platform_.service_manager->SetActive("Vardel");
    // The first-run wizard has tests of its own; here no data folder leads to none.
    platform_.registry->opens = false;
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("file");
    CVDUtil::SetProgramPath("");
  }

  SettingDlgServices Services(IUIData* ui) {
    SettingDlgServices services;
    services.languages = &Texts();
    services.ui_data = ui;
    services.config = config_.get();
    services.tray_shell = &tray_;
    services.times.status_poll = 1h;  // polls are driven by the test
    services.times.connect_tick = 1h;
    services.times.tray_animation = 1h;
    services.times.login_dialog_delay = 0ms;
    services.pages.web_host = "https://web.test";
    services.pages.blog_host = "https://blog.test";
    services.process_exit = [] { FAIL() << "the process would end"; };
    return services;
  }

  // A window started as the program starts it, with the login started.
  std::unique_ptr<CSettingDlg> Start(IUIData* ui) {
    auto window = std::make_unique<CSettingDlg>(Services(ui));
    window->SetProcessExit([] { FAIL() << "the process would end"; });
    window->OnInitDialog();
    Settle(*window);
    // Without a stored account the login dialog shows a moment after the start.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !window->StoredRecord().account.empty() || window->LoginDialog()->isVisible(); },
        10000));
    return window;
  }

  // Logs in with a typed password and sees the login sent.
  void LogIn(CSettingDlg& window, bool remember = false) {
    LoginRecord record{"user@example.com", "secret-pw", remember, false};
    window.OnLogin(record, true);
    Settle(window);
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  FakeTrayShell tray_;
  std::unique_ptr<CVDConfig> config_;
  OpenRecorder opened_;
};

int BalloonCount(const FakeTrayShell& tray) {
  int n = 0;
  for (const auto& call : tray.calls)
    if ((call.data.flags & NIF_INFO) && call.operation == TrayOperation::kModify) ++n;
  return n;
}

const TrayIconData& LastIcon(const FakeTrayShell& tray) {
  for (auto it = tray.calls.rbegin(); it != tray.calls.rend(); ++it)
    if (it->data.flags & NIF_ICON) return it->data;
  static TrayIconData none;
  return none;
}

}  // namespace

// Each outcome of a login shows what the user must see: the error line of the login dialog,
// a balloon, a message box with the code, or nothing; and it is reported once per attempt.
TEST_F(MainWindowTest, LoginOutcomesShowTheirMessage) {
  struct Case {
    const char* name;
    int status;  // what the service's status maps to
    int trans;
    const char* error_line;  // the login dialog's error text; null: none
    int balloons;            // balloons shown by the report
    int state;               // the login state after the report
  } cases[] = {
      {"good account", LOGIN_STATUS_ONLINE, TRANS_STATE_NO_MOBILE, nullptr, 0, 1},
      {"wrong password (4096)", LOGIN_STATUS_IDORPW_ERROR, 1, "box:MSGBOX_IDORPWERROR", 0, 2},
      {"unknown account (4097)", LOGIN_STATUS_IDORPW_ERROR, 1, "box:MSGBOX_IDORPWERROR", 0, 2},
      {"account of a wrong form", LOGIN_STATUS_WRONGWORD, 1, "box:MSGBOX_IDORPWERROR", 0, 2},
      {"no service", -2, -2, nullptr, 0, 2},
      {"service without network", LOGIN_STATUS_CONNNETWORK, 1, nullptr, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUIData ui;
    tray_.calls.clear();
    auto window = Start(&ui);
    LogIn(*window);
    EXPECT_EQ(window->LoginStatus(), LOGING_STATUS_LOGING);
    EXPECT_FALSE(window->LoginDialog()->isVisible());
    ui.SetStatus(c.status, c.trans);
    Poll(*window);  // stores the state
    Poll(*window);  // reports the state the last poll stored
    EXPECT_EQ(window->LoginErrorText(), c.error_line ? QString(c.error_line) : QString());
    if (c.error_line != nullptr) {  // the dialog itself shows it
      EXPECT_EQ(window->LoginDialog()->ErrorLine()->Text(), c.error_line);
      EXPECT_TRUE(window->LoginDialog()->ErrorLine()->isVisibleTo(window->LoginDialog()));
    }
    EXPECT_EQ(window->LoginDialog()->isVisible(), c.error_line != nullptr);
    EXPECT_EQ(BalloonCount(tray_), c.balloons);
    if (c.balloons > 0) {
      EXPECT_EQ(tray_.calls.back().data.info, "box:MSGBOX_ONNET");
    }
    EXPECT_EQ(window->LoginStatus(), c.status == -2 ? 2 : c.status) << "the new poll's state";
    EXPECT_FALSE(window->isVisible());

    // Later polls with the same answer report nothing more.
    window->LoginDialog()->hide();
    Poll(*window);
    Poll(*window);
    EXPECT_FALSE(window->LoginDialog()->isVisible());
    EXPECT_EQ(BalloonCount(tray_), c.balloons);
    (void)c.state;
  }
}

// Any other code from the service is shown in a message box with the code in hexadecimal,
// and the login dialog follows.
TEST_F(MainWindowTest, OtherLoginCodeShowsItsCodeInABox) {
  FakeUIData ui;
  auto window = Start(&ui);
  LogIn(*window);
  ui.SetStatus(0x1021, 1);
  Poll(*window);
  auto run = WhileModal<CDiyMessageBox>([&] { Poll(*window); return 0; },
                                       [](CDiyMessageBox& box) {
                                         EXPECT_EQ(box.Text(), "box:MSGBOX_OTHER, code: 1021");
                                         box.done(IDOK);
                                       });
  EXPECT_TRUE(run.acted);
  EXPECT_TRUE(window->LoginDialog()->isVisible());
}

// A service port held by another user's program: the request object sent it nothing, and the
// user is told once per login attempt.
TEST_F(MainWindowTest, AServicePortHeldByAnotherUserIsReportedOnce) {
  FakeUIData ui;
  auto window = Start(&ui);
  LogIn(*window);
  ui.SetStatus(kLinkUntrustedPeer, TRANS_STATE_NO_REPLY);
  Poll(*window);
  auto run = WhileModal<CDiyMessageBox>([&] { Poll(*window); return 0; },
                                       [](CDiyMessageBox& box) {
                                         EXPECT_EQ(box.Text(), "box:MSGBOX_SERVICE_UNTRUSTED");
                                         box.done(IDOK);
                                       });
  EXPECT_TRUE(run.acted);
  auto again = WhileModal<CDiyMessageBox>(
      [&] {
        Poll(*window);
        Poll(*window);
        return 0;
      },
      [](CDiyMessageBox& box) { box.done(IDOK); });
  EXPECT_FALSE(again.acted) << "reported once";
  EXPECT_EQ(window->LoginStatus(), kLinkUntrustedPeer);
}

// A remembered login keeps only the hash; at the next start the service logs in with the
// account it keeps and the window only polls: no login is sent, no dialog is shown.
TEST_F(MainWindowTest, RememberedPasswordLogsInAgainWithoutTheClearPassword) {
  FakeUIData ui;
  {
    auto window = Start(&ui);
    EXPECT_TRUE(window->LoginDialog()->isVisible()) << "no stored account: the dialog shows";
    LogIn(*window, true);
    ASSERT_EQ(ui.logons.size(), 1u);
    EXPECT_TRUE(ui.logons[0].hash_needed);
    EXPECT_EQ(window->StoredRecord().password, kHash);
    EXPECT_TRUE(window->StoredRecord().password_is_hash);
  }
  EXPECT_EQ(ReadFile(tree_.Conf() + "/vd_config.cfg").find("secret-pw"), std::string::npos);
  EXPECT_EQ(ReadFile(tree_.Conf() + "/vd_log.log").find("secret-pw"), std::string::npos);

  auto window = Start(&ui);
  EXPECT_EQ(ui.logons.size(), 1u) << "nothing is sent again";
  EXPECT_FALSE(window->LoginDialog()->isVisible());
  EXPECT_EQ(window->StoredRecord().account, "user@example.com");
  EXPECT_EQ(window->StoredRecord().password, kHash);
  EXPECT_EQ(window->windowTitle(), "Vardel Account: user@example.com");
  EXPECT_EQ(window->LoginStatus(), LOGING_STATUS_LOGING);
  EXPECT_TRUE(window->TrayAnimationTimer().isActive()) << "the tray animates while logging in";
  EXPECT_TRUE(window->StatusTimer().isActive());

  // Without "remember", the stored account is logged out first and the dialog follows.
  config_->SetRemPass("false");
  const size_t calls = ui.Calls().size();
  auto third = Start(&ui);
  const std::vector<std::string> all = ui.Calls();
  EXPECT_EQ(std::vector<std::string>(all.begin() + calls, all.end()),
            (std::vector<std::string>{"GetLogOnInfo", "Logout", "GetLogOnInfo"}));
  EXPECT_TRUE(third->LoginDialog()->isVisible());
}

// The poll's states show in the tray: icons, tooltips, animations and the phone item of both
// menus.
// The tooltip names the state the icon shows, in the user's language, under the title.
TEST_F(MainWindowTest, PollingShowsStatesInTheTray) {
  const QString signed_in = "ui:DIALOG_TITLE\nsigned in as user@example.com";
  struct Case {
    const char* name;
    bool log_in;  // a login was sent before the poll
    int status, trans;
    std::vector<int> icons;  // the still icon, or the frames of four animation ticks
    QString tip;
    bool phone_online;
  } cases[] = {
      {"online, no phone", true, 1, 1, {368}, signed_in, false},
      {"online, phone idle", true, 1, 2, {239}, signed_in + "\ntip:TRAYTIP_PHONE", true},
      {"online, uploads", true, 1, 3, {240, 241, 355, 240}, signed_in + "\ntip:TRAYTIP_TRANSFER",
       false},
      {"online, downloads", true, 1, 4, {313, 314, 356, 313},
       signed_in + "\ntip:TRAYTIP_TRANSFER", false},
      {"offline, uploads", true, 2, 3, {242, 243, 353, 242},
       "ui:DIALOG_TITLE\ntip:TRAYTIP_OFFLINE\ntip:TRAYTIP_TRANSFER", false},
      {"offline, downloads", false, 2, 4, {315, 316, 354, 315},
       "ui:DIALOG_TITLE\ntip:TRAYTIP_NOTSIGNEDIN\ntip:TRAYTIP_TRANSFER", false},
      {"offline", true, 2, 1, {368}, "ui:DIALOG_TITLE\ntip:TRAYTIP_OFFLINE", false},
      {"never signed in", false, 2, 1, {368}, "ui:DIALOG_TITLE\ntip:TRAYTIP_NOTSIGNEDIN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUIData ui;
    auto window = Start(&ui);
    if (c.log_in) LogIn(*window);
    ui.SetStatus(c.status, c.trans);
    Poll(*window);
    EXPECT_EQ(window->TrayAnimationTimer().isActive(), c.icons.size() > 1);
    if (c.icons.size() == 1) {
      EXPECT_EQ(window->TrayIconId(), c.icons[0]);
    } else {
      for (int frame : c.icons) {
        window->TrayAnimationProc();
        EXPECT_EQ(window->TrayIconId(), frame);
      }
    }
    EXPECT_EQ(LastIcon(tray_).tip, c.tip);
    for (int menu : {CSettingDlg::kLoggedInMenu, CSettingDlg::kLoggedOutMenu}) {
      if (c.trans == 3 || c.trans == 4) continue;  // transfers leave the item as it was
      EXPECT_EQ(window->TrayMenu(menu)->MobileOnline(), c.phone_online);
      EXPECT_EQ(window->TrayMenu(menu)->ItemText(CSettingDlg::ID_MOBILE_STATE),
                c.phone_online ? "ui:TRAYMENU_MOBILE_ONLINE" : "ui:TRAYMENU_MOBILE_OUTLINE");
    }
  }
}

// While logging in the tray shows three frames and then pauses a tick; the pictures are the
// compiled-in ones.
TEST_F(MainWindowTest, LoginAnimationShowsThreeFramesAndAPause) {
  FakeUIData ui;
  auto window = Start(&ui);
  LogIn(*window);
  ASSERT_TRUE(window->TrayAnimationTimer().isActive());
  std::vector<int> shown;
  for (int tick = 0; tick < 8; ++tick) {
    window->TrayAnimationProc();
    shown.push_back(window->TrayIconId());
  }
  EXPECT_EQ(shown, (std::vector<int>{320, 349, 350, 350, 320, 349, 350, 350}));
  EXPECT_EQ(LastIcon(tray_).tip, "ui:DIALOG_TITLE\ntip:TRAYTIP_SIGNINGIN");
  const QImage icon = LastIcon(tray_).icon.pixmap(32, 32).toImage().convertToFormat(
      QImage::Format_ARGB32);
  EXPECT_EQ(icon, LoadPngResource(350).convertToFormat(QImage::Format_ARGB32));
}

// A service that cannot be reached backs the poll off (12 s, 28 s, 48 s); one that times out
// while logging in slows it to 5 s and leaves the state; an answer brings the normal pace.
TEST_F(MainWindowTest, PollBacksOffWhileTheServiceIsAway) {
  FakeUIData ui;
  auto window = Start(&ui);
  ui.SetStatus(-2, -2);
  for (int expected : {12000, 28000, 48000}) {
    Poll(*window);
    EXPECT_EQ(window->StatusTimer().interval(), expected);
    EXPECT_EQ(window->LoginStatus(), LOGIN_STATUS_OFFLINE);
    EXPECT_EQ(window->TrayIconId(), 368);
  }
  LogIn(*window);
  ui.SetStatus(-3, 0);
  Poll(*window);
  EXPECT_EQ(window->StatusTimer().interval(), 5000);
  EXPECT_EQ(window->LoginStatus(), LOGING_STATUS_LOGING);
  ui.SetStatus(1, 1);
  Poll(*window);
  EXPECT_EQ(window->StatusTimer().interval(), 3600000);
  EXPECT_EQ(window->PollBackoff(), 0);
  EXPECT_EQ(window->LoginStatus(), LOGIN_STATUS_ONLINE);
  Settle(*window);
  // The first online poll fetches the shares and the transfer log once.
  const std::vector<std::string> calls = ui.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetShare"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetTransLog"), 1);
}

// Network loss: one balloon, the idle icon whatever the poll says; return: one login with the
// stored hash, not the typed password.
TEST_F(MainWindowTest, NetworkDownAndUpLogsInAgain) {
  FakeUIData ui;
  auto window = Start(&ui);
  LogIn(*window);
  ui.SetStatus(1, 2);
  Poll(*window);
  ASSERT_EQ(window->TrayIconId(), 239);
  tray_.calls.clear();

  // The network check calls from its own thread, every second.
  auto from_thread = [&](void (IUIDataCallBack::*call)()) {
    std::thread([&] { (window->Bridge().*call)(); }).join();
  };
  for (int i = 0; i < 3; ++i) from_thread(&IUIDataCallBack::OnNetworkDown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->NetworkUp(); }, 10000));
  Settle(*window);
  EXPECT_EQ(BalloonCount(tray_), 1);
  EXPECT_EQ(tray_.calls.back().data.info_title, "Vardel");
  EXPECT_EQ(tray_.calls.back().data.info, "box:MSGBOX_ONNET");
  EXPECT_EQ(window->LoginStatus(), LOGIN_STATUS_OFFLINE);
  Poll(*window);
  EXPECT_EQ(window->TrayIconId(), 368) << "the idle icon whatever the poll reports";
  EXPECT_EQ(LastIcon(tray_).tip, "ui:DIALOG_TITLE\ntip:TRAYTIP_NONETWORK");

  const size_t logons = ui.logons.size();
  for (int i = 0; i < 3; ++i) from_thread(&IUIDataCallBack::OnNetworkUp);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->NetworkUp(); }, 10000));
  Settle(*window);
  ASSERT_EQ(ui.logons.size(), logons + 1) << "one login on return";
  EXPECT_FALSE(ui.logons.back().hash_needed);
  EXPECT_EQ(ui.logons.back().record.password, kHash);
  EXPECT_EQ(window->LoginStatus(), LOGING_STATUS_LOGING);
  EXPECT_EQ(BalloonCount(tray_), 1);
}

// Every command of both tray menus reaches its handler or the stand-in of the window that
// comes later.
TEST_F(MainWindowTest, EveryTrayMenuCommandReachesItsHandler) {
  struct Case {
    unsigned id;
    const char* stand_in;  // the stand-in that runs; null: a handler of ours
  } cases[] = {
      {32810, nullptr}, {32788, nullptr}, {32846, nullptr},
      {32853, nullptr}, {32817, nullptr}, {32784, nullptr},
      {32786, nullptr}, {32848, nullptr}, {32822, nullptr},
      {32806, nullptr}, {32787, nullptr},
  };
  for (int resource : {CSettingDlg::kLoggedInMenu, CSettingDlg::kLoggedOutMenu}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(resource) + " " + std::to_string(c.id));
      FakeUIData ui;
      auto window = Start(&ui);
      window->SetDataFolder(QString::fromStdString(tree_.Root()));
      LogIn(*window);
      ui.SetStatus(1, 1);
      Poll(*window);
      window->LoginDialog()->hide();
      CDiyMenu* menu = window->TrayMenu(resource);
      QAction* action = nullptr;
      std::function<void(QMenu*)> find = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
          if (a->menu()) find(a->menu());
          else if (!a->isSeparator() && CDiyMenu::CommandId(a) == c.id) action = a;
        }
      };
      find(menu);
      const bool in_menu = resource == CSettingDlg::kLoggedInMenu ? c.id != 32846 : c.id != 32788;
      ASSERT_EQ(action != nullptr, in_menu);
      if (!in_menu) continue;
      EXPECT_EQ(action->text(), menu->ItemText(c.id));
      EXPECT_FALSE(action->text().isEmpty());
      if (c.id == 32853 && resource == CSettingDlg::kLoggedOutMenu) {
        EXPECT_FALSE(action->isEnabled()) << "no sharing while logged out";
        continue;
      }
      ASSERT_TRUE(action->isEnabled());

      config_->SetRemPass("true");
      platform_.service_manager->SetActive("Vardel");
      QSignalSpy stand_ins(window.get(), &CSettingDlg::StandInCalled);
      QSignalSpy finished(window.get(), &QDialog::finished);
      opened_.urls.clear();
      const size_t pages = platform_.desktop_opener->Opened().size();
      if (c.id == 32788) {
        // The question comes first; its OK goes on with the switch.
        const auto run = WhileModal<CSwitchAccountDlg>(
            [&] { action->trigger(); return 0; },
            [](CSwitchAccountDlg& question) {
              question.findChild<QAbstractButton*>("1112")->click();
            });
        EXPECT_TRUE(run.acted);
      } else if (c.id == 32806) {
        const auto about = WhileModal<CAboutDlg>([&] { action->trigger(); return 0; },
                                                 [](CAboutDlg& box) { box.done(IDOK); });
        EXPECT_TRUE(about.acted) << "the about box shows";
      } else {
        action->trigger();
      }
      Settle(*window);
      if (c.stand_in) {
        bool seen = false;
        for (const auto& args : stand_ins) seen |= args[0].toString() == c.stand_in;
        EXPECT_TRUE(seen);
      }
      switch (c.id) {
        case 32810:
          ASSERT_EQ(opened_.urls.size(), 1u);
          EXPECT_EQ(opened_.urls[0], QUrl::fromLocalFile(QString::fromStdString(tree_.Root()) + "/"));
          break;
        case 32788:
          EXPECT_EQ(ui.Calls().back(), "Logout");
          EXPECT_TRUE(window->LoginDialog()->isVisible());
          EXPECT_EQ(window->CurrentTrayMenu(), window->TrayMenu(CSettingDlg::kLoggedOutMenu));
          break;
        case 32846:
          EXPECT_TRUE(window->LoginDialog()->isVisible());
          break;
        case 32817:
        case 32848:
        case 32822: {
          const char* page = c.id == 32817   ? "https://web.test/download.html"
                             : c.id == 32848 ? "https://web.test/faq.html"
                                             : "https://blog.test/book";
          ASSERT_EQ(platform_.desktop_opener->Opened().size(), pages + 1);
          EXPECT_EQ(platform_.desktop_opener->Opened().back(), page);
          break;
        }
        case 32784:
          EXPECT_TRUE(window->isVisible());
          break;
        case 32787:
          ASSERT_EQ(finished.count(), 1);
          EXPECT_EQ(platform_.service_manager->Stops().back(), "Vardel");
          break;
        default:
          break;
      }
    }
  }
}

namespace {

// The share window the main window makes once the data folder is known; null when none came.
QPointer<CVDuiShareMainWnd> WaitForShareWindow() {
  QPointer<CVDuiShareMainWnd> share;
  QTest::qWaitFor(
      [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (auto* found = qobject_cast<CVDuiShareMainWnd*>(top)) share = found;
        return share != nullptr;
      },
      10000);
  return share;
}

}  // namespace

// The tray's share command hands the share window the stored account. With none stored (an
// empty account) the window stays signed out, so that sharing asks for a sign-in first instead
// of sending a share for nobody.
TEST_F(MainWindowTest, TheShareCommandSignsTheShareWindowInOnlyWithAStoredAccount) {
  ASSERT_TRUE(LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), 1));
  FakeUIData ui;
  auto window = Start(&ui);
  QPointer<CVDuiShareMainWnd> share = WaitForShareWindow();
  ASSERT_TRUE(share);
  ASSERT_TRUE(window->StoredRecord().account.empty());

  window->OnCommand(CSettingDlg::ID_SHARE);
  EXPECT_TRUE(share->isVisible());
  EXPECT_FALSE(share->SignedIn());
  EXPECT_TRUE(share->Account().isEmpty());

  LogIn(*window);
  share->SetSignedInAccount(std::nullopt);  // what the sign-in told it is not what is tested
  window->OnCommand(CSettingDlg::ID_SHARE);
  EXPECT_TRUE(share->SignedIn());
  EXPECT_EQ(share->Account(), "user@example.com");

  window.reset();
  delete share.data();
  LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), -1);
}

// A start with the account the service remembers signs the share window in with it: the file
// managers' share entry works without a detour through the tray's share command.
TEST_F(MainWindowTest, AStartWithARememberedAccountSignsTheShareWindowIn) {
  ASSERT_TRUE(LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), 1));
  FakeUIData ui;
  ui.kept = LoginRecord{"kept@example.com", kHash, true, true};
  auto window = Start(&ui);
  ASSERT_EQ(window->StoredRecord().account, "kept@example.com");
  QPointer<CVDuiShareMainWnd> share = WaitForShareWindow();
  ASSERT_TRUE(share);
  EXPECT_TRUE(share->SignedIn());
  EXPECT_EQ(share->Account(), "kept@example.com");
  EXPECT_FALSE(share->isVisible());

  window.reset();
  delete share.data();
  LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), -1);
}

// Enter through the question's window; a question that stays open fails the case and is ended
// so that the test goes on.
void PressEnter(CSwitchAccountDlg& question, Qt::Key key) {
  QTest::keyClick(question.windowHandle(), key,
                  key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
  if (question.isVisible()) {
    ADD_FAILURE() << "Enter left the question open";
    question.done(IDCANCEL);
  }
}

// The switch-account question: OK and Enter log out and show the login dialog; Cancel, the
// close button and Escape leave the account signed in.
TEST_F(MainWindowTest, SwitchAccountAsksFirst) {
  struct Case {
    const char* name;
    std::function<void(CSwitchAccountDlg&)> answer;
    bool switched;
  } cases[] = {
      {"ok", [](CSwitchAccountDlg& q) { q.findChild<QAbstractButton*>("1112")->click(); }, true},
      {"cancel", [](CSwitchAccountDlg& q) { q.findChild<QAbstractButton*>("1113")->click(); },
       false},
      {"close button", [](CSwitchAccountDlg& q) { q.CloseButton()->click(); }, false},
      {"escape", [](CSwitchAccountDlg& q) { QTest::keyClick(&q, Qt::Key_Escape); }, false},
      // Keys go where the desktop sends them: to the window's focus widget. OK is the default
      // button; a button that has the focus is the one Enter presses.
      {"enter", [](CSwitchAccountDlg& q) { PressEnter(q, Qt::Key_Return); }, true},
      {"keypad enter", [](CSwitchAccountDlg& q) { PressEnter(q, Qt::Key_Enter); }, true},
      {"enter on cancel",
       [](CSwitchAccountDlg& q) {
         q.findChild<QAbstractButton*>("1113")->setFocus();
         PressEnter(q, Qt::Key_Return);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUIData ui;
    auto window = Start(&ui);
    LogIn(*window);
    ui.SetStatus(1, 1);
    Poll(*window);
    window->LoginDialog()->hide();
    const size_t calls = ui.Calls().size();
    QString question_text;
    QSize size;
    const auto run = WhileModal<CSwitchAccountDlg>(
        [&] { window->OnCommand(CSettingDlg::ID_SWITCH_ACCOUNT); return 0; },
        [&](CSwitchAccountDlg& q) {
          question_text = q.findChild<CDiyStatic*>("1111")->Text();
          size = q.size();
          c.answer(q);
        });
    Settle(*window);
    ASSERT_TRUE(run.acted);
    EXPECT_EQ(question_text, "box:MSGBOX_LOGIOUTUSER");
    EXPECT_EQ(size, QSize(355, 197));
    const auto after = ui.Calls();
    const bool logged_out =
        std::find(after.begin() + calls, after.end(), "Logout") != after.end();
    EXPECT_EQ(logged_out, c.switched);
    EXPECT_EQ(window->LoginDialog()->isVisible(), c.switched);
    EXPECT_EQ(window->StoredRecord().account.empty(), c.switched);
    EXPECT_EQ(window->CurrentTrayMenu(),
              window->TrayMenu(c.switched ? CSettingDlg::kLoggedOutMenu
                                          : CSettingDlg::kLoggedInMenu));
  }
}

// Pages without an address are disabled, so they never do nothing when chosen, and their
// tooltip says why; with addresses they are enabled and carry no tooltip.
TEST_F(MainWindowTest, PagesWithoutAddressAreDisabled) {
  for (bool with_pages : {false, true}) {
    SCOPED_TRACE(with_pages);
    FakeUIData ui;
    SettingDlgServices services = Services(&ui);
    if (!with_pages) services.pages = {};
    CSettingDlg window(services);
    window.OnInitDialog();
    for (int resource : {CSettingDlg::kLoggedInMenu, CSettingDlg::kLoggedOutMenu}) {
      CDiyMenu* menu = window.TrayMenu(resource);
      EXPECT_TRUE(menu->toolTipsVisible());
      for (unsigned id : {32817u, 32848u, 32822u}) {
        bool found = false;
        std::function<void(QMenu*)> find = [&](QMenu* m) {
          for (QAction* a : m->actions()) {
            if (a->menu()) {
              EXPECT_TRUE(a->menu()->toolTipsVisible());
              find(a->menu());
            } else if (CDiyMenu::CommandId(a) == id) {
              found = true;
              EXPECT_EQ(a->isEnabled(), with_pages) << id;
              EXPECT_EQ(a->toolTip(), with_pages ? a->text() : "tip:TOOLTIP_NOADDRESS") << id;
            }
          }
        };
        find(menu);
        EXPECT_TRUE(found) << id;
      }
    }
  }
}

// The login dialog the user asks for from the tray comes up over the shown main window with
// the focus, also when it was shown already (there is no window manager to raise it).
TEST_F(MainWindowTest, LoginDialogAskedForComesOnTopOfTheMainWindow) {
  FakeUIData ui;
  auto window = Start(&ui);
  CLoginDlg* login = window->LoginDialog();
  ASSERT_TRUE(login->isVisible());
  const std::vector<std::pair<const char*, std::function<void()>>> asks = {
      {"the menu's sign-in", [&] { window->OnTrayLogin(); }},
      {"a click on the icon", [&] { tray_.Click(WM_LBUTTONUP); }},
      {"the menu's settings", [&] {
         for (QAction* a : window->TrayMenu(CSettingDlg::kLoggedOutMenu)->actions())
           if (!a->isSeparator() && CDiyMenu::CommandId(a) == 32784) a->trigger();
       }},
  };
  for (const auto& [name, ask] : asks) {
    SCOPED_TRACE(name);
    window->show();
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, 10000));
    ask();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == login; }, 10000));
    EXPECT_TRUE(login->isVisible());
  }
}

// The login dialog's register link opens the registration page on the web host; without a
// web host it is disabled.
TEST_F(MainWindowTest, RegisterLinkOpensTheRegistrationPage) {
  for (bool with_host : {true, false}) {
    SCOPED_TRACE(with_host);
    FakeUIData ui;
    SettingDlgServices services = Services(&ui);
    if (!with_host) services.pages = {};
    CSettingDlg window(services);
    window.OnInitDialog();
    CLoginDlg* login = window.LoginDialog();
    login->show();
    const size_t opened = platform_.desktop_opener->Opened().size();
    QTest::mouseClick(login->RegisterLink(), Qt::LeftButton);
    EXPECT_EQ(login->RegisterLink()->isEnabled(), with_host);
    const std::vector<std::string> now = platform_.desktop_opener->Opened();
    if (with_host) {
      ASSERT_EQ(now.size(), opened + 1);
      EXPECT_EQ(now.back(), "https://web.test/vardel/register.html");
    } else {
      EXPECT_EQ(now.size(), opened);
    }
  }
}

// A left click (and a second start) opens the data folder while logged in or logging in,
// the login dialog otherwise; the right click chooses the menu by the state.
TEST_F(MainWindowTest, ClicksFollowTheState) {
  struct Case {
    const char* name;
    int status;
    bool folder;  // else the login dialog
    int menu;
  } cases[] = {
      {"online", 1, true, CSettingDlg::kLoggedInMenu},
      {"logging in", 3, true, CSettingDlg::kLoggedOutMenu},
      {"offline", 2, false, CSettingDlg::kLoggedOutMenu},
      {"wrong password", 4, false, CSettingDlg::kLoggedOutMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool second_start : {false, true}) {
      FakeUIData ui;
      auto window = Start(&ui);
      window->SetDataFolder("/srv/data");
      window->LoginDialog()->hide();
      if (c.status == 3) {
        LogIn(*window);
      } else {
        ui.SetStatus(c.status, 1);
        Poll(*window);
      }
      opened_.urls.clear();
      if (second_start)
        window->OnActivateMain();
      else
        tray_.Click(WM_LBUTTONUP);
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return !opened_.urls.empty() || window->LoginDialog()->isVisible(); }, 10000));
      EXPECT_EQ(opened_.urls.size(), c.folder ? 1u : 0u);
      if (c.folder) {
        EXPECT_EQ(opened_.urls[0], QUrl::fromLocalFile("/srv/data/"));
      }
      EXPECT_EQ(window->LoginDialog()->isVisible(), !c.folder);
      EXPECT_EQ(window->CurrentTrayMenu(), window->TrayMenu(c.menu));
    }
  }
}

// The program's own end logs out when the password is not remembered and stops the service
// through the service manager; the end of the session logs out likewise but leaves the service.
TEST_F(MainWindowTest, ExitStopsTheServiceAndSessionEndLeavesIt) {
  struct Case {
    const char* name;
    bool session_end;
    const char* rem_pass;
    bool logout;
  } cases[] = {
      {"exit, remembered", false, "true", false},
      {"exit, not remembered", false, "false", true},
      {"session end, remembered", true, "true", false},
      {"session end, not remembered", true, "false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGuiPlatform platform;
    platform.service_manager->SetEnabled("Vardel");
    platform.service_manager->SetActive("Vardel");
    platform.registry->opens = false;  // no first-run wizard
    FakeUIData ui;
    config_->SetRemPass("true");
    auto window = Start(&ui);
    LogIn(*window);
    config_->SetRemPass(c.rem_pass);
    QSignalSpy finished(window.get(), &QDialog::finished);
    if (c.session_end) {
      window->OnQueryEndSession();
    } else {
      window->OnExit();
      ASSERT_TRUE(finished.wait(10000) || finished.count() == 1);
    }
    EXPECT_TRUE(window->ExitFlag());
    EXPECT_FALSE(window->isVisible());
    const std::vector<std::string> calls = ui.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Logout"), c.logout ? 1 : 0);
    EXPECT_EQ(platform.service_manager->Stops().size(), c.session_end ? 0u : 1u);
    EXPECT_EQ(finished.count(), c.session_end ? 0 : 1);
    EXPECT_FALSE(window->ConnectTimer().isActive());
  }
}

// A user who has set up already, whose service does not answer at the start: no first-run
// wizard (it would point the data folder at a new, empty one); the data folder is asked again,
// and once the service answers the start goes on with the folder it names.
TEST_F(MainWindowTest, NoWizardWhileTheServiceDoesNotAnswer) {
  platform_.registry->opens = true;  // the wizard could run
  FakeUIData ui;
  ui.def_share_answers = false;
  SettingDlgServices services = Services(&ui);
  services.times.status_poll = 10ms;
  services.times.poll_backoff_unit = 1ms;
  CSettingDlg window(services);
  QSignalSpy started(&window, &CSettingDlg::StartLogin);
  int wizards = 0;
  QTimer closer;  // a wizard that shows is counted and closed, so that the start goes on
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* wizard = qobject_cast<CWizardDlg*>(QApplication::activeModalWidget());
    if (wizard == nullptr || !wizard->isVisible()) return;
    ++wizards;
    wizard->CloseButton()->click();
  });
  closer.start(0);
  window.OnInitDialog();
  auto reads = [&] {
    std::lock_guard guard(ui.lock);
    return ui.def_share_reads;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads() >= 4; }, 20000)) << "asked again";
  EXPECT_EQ(wizards, 0);
  EXPECT_EQ(started.count(), 0) << "the login's set-up would make a data folder";

  const QString folder = QString::fromStdString(tree_.Root() + "/data/Vardel");
  {
    std::lock_guard guard(ui.lock);
    ui.def_folder = folder;
    ui.def_share_answers = true;
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() == 1; }, 20000));
  EXPECT_EQ(wizards, 0);
  EXPECT_EQ(window.DataFolder(), folder);
  Settle(window);
  std::lock_guard guard(ui.lock);
  EXPECT_FALSE(std::count(ui.calls.begin(), ui.calls.end(), "SetDefShare"));
}

// With the real request object and no service at all, the poll backs off: both requests report
// the service unreachable.
TEST_F(MainWindowTest, PollBacksOffWhenNoServiceListens) {
  const LinkSettings saved = GetLinkSettings();
  GetLinkSettings().service_port = static_cast<uint16_t>(FreeTcpPort());
  GetLinkSettings().gui_port = static_cast<uint16_t>(FreeTcpPort());
  GetLinkSettings().network_check_interval = std::chrono::hours(1);
  {
    CUIData ui;
    CSettingDlg window(Services(&ui));
    window.OnInitDialog();
    for (int expected : {12000, 28000}) {
      Poll(window);
      EXPECT_EQ(window.StatusTimer().interval(), expected);
      EXPECT_EQ(window.LoginStatus(), LOGIN_STATUS_OFFLINE);
    }
    EXPECT_EQ(window.PollBackoff(), 2);
  }
  GetLinkSettings() = saved;
}

// While the service cannot be reached the poll backs off by n(n + 5) x 2 s, but never beyond two
// minutes, however long the service stays away; its first answer brings the usual pace back.
TEST_F(MainWindowTest, PollBackOffStopsAtTwoMinutes) {
  FakeUIData ui;
  auto window = Start(&ui);
  ui.SetStatus(-2, -2);
  for (int expected : {12000, 28000, 48000, 72000, 100000, 120000, 120000}) {
    Poll(*window);
    EXPECT_EQ(window->StatusTimer().interval(), expected) << window->PollBackoff();
    EXPECT_EQ(window->LoginStatus(), LOGIN_STATUS_OFFLINE);
  }
  ui.SetStatus(LOGIN_STATUS_OFFLINE, TRANS_STATE_NO_MOBILE);
  Poll(*window);
  EXPECT_EQ(window->StatusTimer().interval(), std::chrono::milliseconds(1h).count());
  EXPECT_EQ(window->PollBackoff(), 0);
}

// Connection questions through a real request object: the service stand-in pushes them on
// connections of their own and reads the answers there.
class ConnectRequestTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    saved_ = GetLinkSettings();
    GetLinkSettings().service_port = static_cast<uint16_t>(service_.Port());
    GetLinkSettings().gui_port = static_cast<uint16_t>(FreeTcpPort());
    GetLinkSettings().network_check_interval = std::chrono::hours(1);
    // A user who has set up: the service names a data folder.
    const auto folders = EncodeDefShareInfo({tree_.Root() + "/data/Vardel"});
    service_.Script(0x5004, {ReplyKind::kNormal, {folders.begin(), folders.end()}});
    ui_ = std::make_unique<CUIData>();
  }
  void TearDown() override {
    window_.reset();
    ui_.reset();
    GetLinkSettings() = saved_;
    MainWindowTest::TearDown();
  }

  // Acts on each connection dialog as it shows, in turn.
  void OnEachDialog(std::vector<std::function<void(CConnectDlg&)>> acts) {
    acts_ = std::deque(acts.begin(), acts.end());
    ticker_.setInterval(0);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<CConnectDlg*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible() || acts_.empty() || acting_) return;
      acting_ = true;
      auto act = std::move(acts_.front());
      acts_.pop_front();
      act(*dialog);
      acting_ = false;
    });
    ticker_.start();
  }
  // The user presses the dialog's allow (1) or refuse (2) button; the dialog answers the window.
  std::function<void(CConnectDlg&)> Answer(bool allow) {
    return [allow](CConnectDlg& dialog) {
      auto* button = dialog.findChild<QAbstractButton*>(allow ? "1" : "2");
      ASSERT_NE(button, nullptr);
      button->click();
    };
  }
  std::vector<uint8_t> Result(uint32_t id, uint32_t code) {
    return {0, 12, 0x50, 0x0D, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id),
            0, 0, 0, uint8_t(code)};
  }
  std::unique_ptr<TcpClient> Push(uint32_t id) {
    return FakeService::Push(GetLinkSettings().gui_port, MakeDeviceLoginPush(id, "Phone", "x"));
  }

  FakeService service_;
  LinkSettings saved_;
  std::unique_ptr<CUIData> ui_;
  std::unique_ptr<CSettingDlg> window_;
  QTimer ticker_;
  std::deque<std::function<void(CConnectDlg&)>> acts_;
  bool acting_ = false;
};

// Reads a push's 12-byte answer beside the event loop, which must keep turning for the window
// to answer.
std::optional<std::vector<uint8_t>> AnswerOf(TcpClient& push) {
  std::optional<std::vector<uint8_t>> answer;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    answer = push.Recv(12, 20s);
    done = true;
  });
  const bool read = QTest::qWaitFor([&] { return done.load(); }, 30000);
  reader.join();
  if (!read) return std::nullopt;
  return answer;
}

TEST_F(ConnectRequestTest, AllowAndRefuseAreAnsweredOnTheQuestionsConnection) {
  window_ = Start(ui_.get());
  struct Case {
    uint32_t id;
    bool allow;
    uint32_t code;
  } cases[] = {{0x01020304, true, 0}, {0x0A0B0C0D, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    OnEachDialog({Answer(c.allow)});
    auto push = Push(c.id);
    EXPECT_EQ(AnswerOf(*push), Result(c.id, c.code));
    EXPECT_TRUE(acts_.empty()) << "the dialog showed";
  }
}

// Two questions at once: the second waits while the first shows, is queued once however often
// it comes, and shows when the first dialog has closed.
TEST_F(ConnectRequestTest, TwoAtOnceShowOneAfterTheOther) {
  window_ = Start(ui_.get());
  std::unique_ptr<TcpClient> second;
  OnEachDialog({
      [&](CConnectDlg& dialog) {
        EXPECT_EQ(dialog.Request().request_id, 1u);
        second = Push(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->PendingConnectRequests() == 1; }, 10000));
        ConnectRequest again;
        again.request_id = 2;
        window_->Bridge().OnConnectRequest(again);
        Settle(*window_);
        EXPECT_EQ(window_->PendingConnectRequests(), 1u) << "a repeated question is queued once";
        Answer(true)(dialog);
      },
      [&](CConnectDlg& dialog) {
        EXPECT_EQ(dialog.Request().request_id, 2u);
        Answer(false)(dialog);
      },
  });
  auto first = Push(1);
  EXPECT_EQ(AnswerOf(*first), Result(1, 0));
  ASSERT_TRUE(second != nullptr);
  EXPECT_EQ(AnswerOf(*second), Result(2, 1));
  EXPECT_TRUE(acts_.empty());
  EXPECT_FALSE(window_->ConnectDialogOpen());
}

// A question that waits unanswered is refused at the 25th tick of the connection timer.
TEST_F(ConnectRequestTest, UnansweredQuestionExpires) {
  window_ = Start(ui_.get());
  std::unique_ptr<TcpClient> second;
  OnEachDialog({[&](CConnectDlg& dialog) {
    second = Push(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->PendingConnectRequests() == 1; }, 10000));
    for (int tick = 0; tick < 24; ++tick) window_->ConnectRequestTimerProc();
    EXPECT_EQ(window_->PendingConnectRequests(), 1u) << "24 ticks are still in time";
    window_->ConnectRequestTimerProc();
    EXPECT_EQ(window_->PendingConnectRequests(), 0u);
    EXPECT_EQ(AnswerOf(*second), Result(8, 1));
    EXPECT_EQ(window_->MobileStatus(), TRANS_STATE_NO_MOBILE);
    Answer(true)(dialog);
  }});
  auto first = Push(7);
  EXPECT_EQ(AnswerOf(*first), Result(7, 0));
  EXPECT_TRUE(acts_.empty());
}

// A service that holds the status request for the whole receive time-out leaves the window's
// event loop turning.
TEST_F(ConnectRequestTest, SilentServiceLeavesTheLoopTurning) {
  service_.Script(0x5001, ScriptedReply(ReplyKind::kHold));
  service_.Script(0x500A, ScriptedReply(ReplyKind::kHold));
  window_ = Start(ui_.get());
  const size_t frames = service_.Frames().size();
  bool done = false;
  window_->CheckStatusProc();
  window_->Bridge().RunRequest([] {}, [&] { done = true; });
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, worst = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  ticker.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
  ticker.stop();
  EXPECT_GT(service_.Frames().size(), frames) << "the status request reached the service";
  EXPECT_GE(clock.elapsed(), 900) << "the poll waited for the receive time-out";
  // A request waited out on the GUI thread would stop the loop for the whole receive time-out
  // (1 s); a loaded machine's own pauses stay well below half of that (127 ms seen under load).
  EXPECT_LT(worst, 500) << "the longest turn of the event loop, in ms";
}


// ---- Update glue.

namespace {

// Ends every modal window of type Window as it shows, and records the text of message boxes.
template <class Window>
class ModalCloser {
 public:
  explicit ModalCloser(std::function<void(Window&)> act) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, act] {
      auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
      if (window == nullptr || !window->isVisible() || window->property("seen").toBool()) return;
      window->setProperty("seen", true);
      ++shown;
      act(*window);
    });
    timer_.start();
  }
  int shown = 0;

 private:
  QTimer timer_;
};

// The installer of the tests: records its arguments, one a line.
std::string RecordingInstaller(const std::string& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n";
}

}  // namespace

class UpdateGlueTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The update's values live in the registry, which the window's other tests keep shut (so
    // that no first-run wizard opens); here a data folder keeps the wizard away.
    platform_.registry->opens = true;
    std::filesystem::create_directories(tree_.Root() + "/share/vardel");
    key_.WritePublicPem(KeyPath());
  }
  std::string KeyPath() const { return tree_.Root() + "/share/vardel/update-key.pem"; }
  std::string Folder() const { return tree_.Root() + "/data/Vardel"; }

  void Publish(const std::string& version, const std::string& bytes) {
    server_.Serve("/files/Vardel", Answer(200, bytes));
    server_.Serve("/files/Vardel.sig", Answer(200, key_.Sign(bytes)));
    const std::string page = R"({"version":")" + version + R"(","down":")" +
                             server_.Url("/files/Vardel") + R"(","size":"1","md5":")" +
                             Md5Hex(bytes) + R"("})";
    server_.Serve("/update.html", Answer(200, page));
    server_.Serve("/update.html.sig", Answer(200, key_.Sign(page)));
  }

  std::unique_ptr<CSettingDlg> Open(FakeUIData& ui) {
    ui.def_folder = QString::fromStdString(tree_.Root());
    SettingDlgServices services = Services(&ui);
    UpdateSettings update;
    update.page_url = server_.Url("/update.html");
    update.current_version = "1.0.0.2";
    update.folder = Folder();
    update.key_path = KeyPath();
    update.first_delay = 0ms;
    update.on_demand_hold = 0ms;
    update.next_interval = [] { return std::chrono::milliseconds(1h); };
    services.update = update;
    services.banner_host = "";
    auto window = std::make_unique<CSettingDlg>(services);
    window->SetProcessExit([] { FAIL() << "the process would end"; });
    window->SetDataFolder(QString::fromStdString(tree_.Root()));
    return window;
  }

  TestSigningKey key_;
  FakeFileServer server_;
};

// A finished download is recorded, the program ends, and the installer runs with its four
// arguments only when it still carries the maker's signature at that moment.
TEST_F(UpdateGlueTest, DownloadEndsTheProgramAndRunsTheVerifiedInstaller) {
  for (bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "changed after the download" : "as downloaded");
    const std::string record = tree_.Root() + (tampered ? "/ran-tampered" : "/ran");
    Publish("1.0.0.3", RecordingInstaller(record));
    platform_.registry->values = {{"UpdateNotice", 1}};
    FakeUIData ui;
    auto window = Open(ui);
    QSignalSpy finished(window.get(), &QDialog::finished);
    window->OnInitDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(platform_.registry->values["UpdateFinish"], 1u);
    EXPECT_TRUE(window->InstallAtExit());
    const std::string installer = Folder() + "/Vardel";
    if (tampered) {
      std::ofstream(installer, std::ios::app) << "echo forged\n";
    }
    window.reset();
    if (tampered) {
      EXPECT_FALSE(std::filesystem::exists(installer)) << "a file that fails is deleted";
      QTest::qWait(300);  // a started installer would have written its record by now
      EXPECT_FALSE(std::filesystem::exists(record));
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(record) &&
                                               std::filesystem::file_size(record) > 0; }, 10000));
      EXPECT_EQ(ReadWholeFile(record), "/Sp_\n/VERYSILENT\n/NORESTART\n-mode:auto\n");
    }
  }
}

// The first start after an update shows the update-installed window at the bottom right for
// five seconds and writes "UpdateFinish" back as 0; with 0 nothing shows.
TEST_F(UpdateGlueTest, UpdateInstalledWindowAfterAnUpdate) {
  for (uint32_t finish : {1u, 0u}) {
    SCOPED_TRACE(finish);
    platform_.registry->values = {{"UpdateFinish", finish}};
    FakeUIData ui;
    auto window = Open(ui);
    QSignalSpy login_started(window.get(), &CSettingDlg::StartLogin);
    window->OnInitDialog();
    Settle(*window);
    // The update-installed check comes right before the login starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return login_started.count() > 0; }, 10000));
    CUpdateDlg* shown = window->UpdateInstalledWindow();
    EXPECT_EQ(platform_.registry->values["UpdateFinish"], 0u);
    if (finish == 0) {
      EXPECT_EQ(shown, nullptr);
      EXPECT_FALSE(window->UpdateCountdownTimer().isActive());
      // The banner strip comes with the window's first show, not before.
      EXPECT_EQ(window->Banner(), nullptr);
      window->show();
      EXPECT_NE(window->Banner(), nullptr);
      continue;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(shown->frameGeometry().right(), screen.right() - 30);
    EXPECT_EQ(shown->frameGeometry().bottom(), screen.bottom() - 30);
    EXPECT_EQ(window->UpdateCountdown(), 5);
    EXPECT_TRUE(window->UpdateCountdownTimer().isActive());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->isVisible(); }, 10000));
    EXPECT_GE(clock.elapsed(), 4500);
  }
}

// A check the user asks for: no newer version is said; while a check runs none is added.
TEST_F(UpdateGlueTest, CheckOnDemandAnswers) {
  Publish("1.0.0.2", "same");
  FakeUIData ui;
  auto window = Open(ui);
  QStringList texts;
  ModalCloser<CDiyMessageBox> boxes([&](CDiyMessageBox& box) {
    texts << box.Text();
    box.done(IDOK);
  });
  window->OnInitDialog();
  ASSERT_TRUE(server_.WaitCount("/update.html", 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->UpdateChecker()->Busy(); }, 10000));
  EXPECT_TRUE(texts.isEmpty()) << "the automatic check says nothing";
  window->OnCommand(CSettingDlg::ID_CHECK_UPDATE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == 1; }, 10000));
  EXPECT_EQ(texts[0], "box:MSGBOX_NOUPDATE");

  server_.Serve("/update.html", Stall());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->UpdateChecker()->Busy(); }, 10000));
  window->OnCommand(CSettingDlg::ID_CHECK_UPDATE);
  ASSERT_TRUE(server_.WaitCount("/update.html", 3));
  window->OnCommand(CSettingDlg::ID_CHECK_UPDATE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == 2; }, 10000));
  EXPECT_EQ(texts[1], "box:MSGBOX_ISUPDATINGNOW");
  EXPECT_EQ(server_.Count("/update.html"), 3u);
}

#include "setting_dlg_test.moc"
