// The whole program: the real VardelClient and the real GUI in one temporary installation tree,
// on an X display of their own with a real system tray, against a device-server stand-in. The
// user logs in through the login dialog, the tray turns to logged-in, a phone with other
// credentials asks to log in and the user allows it, and the tray menu's exit command ends the
// GUI, which stops the service through the service manager.
//
// The test runs itself again under xvfb-run; that second run enters a network namespace of its
// own (before Qt starts threads, which would keep it out), starts trayer and VardelClient, and
// runs the GUI's application object in its own process, driven by Qt's test input.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>

#include <QLabel>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/process_run.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_controls.h"
#include "gui/share/share_private_wnd.h"
#include "gui/share/share_public_wnd.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/dui_message_box.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/connect_dlg.h"
#include "gui/windows/login_dlg.h"
#include "gui/windows/setting_dlg.h"
#include "gui/windows/vardel_app.h"
#include "gui/windows/wizard_dlg.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_service.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/fake_platform.h"
#include "tests/support/gui/gui_files.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/gui/x_desktop.h"
#include "tests/support/install_tree.h"
#include "tests/support/net_namespace.h"
#include "tests/support/phone_client.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kChildVariable = "VARDEL_WHOLE_PROGRAM_CHILD";
constexpr int kWaitMs = 60000;  // deadline of each wait on the display
constexpr auto kRunDeadline = std::chrono::seconds(240);

const std::string kAccount = "owner@example.com";
const std::string kPassword = "secret-pw";
const std::string kPhoneAccount = "phone@example.com";
const std::string kPhoneName = "Test phone";  // the phone stand-in's device name
// A folder name as people give them: blanks and letters beyond ASCII.
const std::string kPrivateFolder = "menu privé 共享";

// The tray icon of the logged-in state.
constexpr int kIdleIcon = 368;  // logged in, no phone

bool g_own_network = false;  // the second run entered its network namespace

// The service manager as the GUI's end finds it: the service runs until it is stopped, and a
// stop ends it as the system's manager does (SIGTERM, then the wait for its end).
class ServiceStopper : public ServiceManager {
 public:
  explicit ServiceStopper(ChildProcess& service) : service_(service) {}

  bool IsInstalled(const std::string& name) override { return name == CSettingDlg::kServiceName; }
  bool IsEnabled(const std::string& name) override { return IsInstalled(name); }
  bool Install(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  bool Start(const std::string& name) override { return IsActive(name); }
  bool Enable(const std::string& name) override { return IsInstalled(name); }
  bool Disable(const std::string&) override { return false; }
  SystemUnit ReadSystemUnit(const std::string&) override { return {}; }
  bool Uninstall(const std::string&) override { return false; }
  bool IsActive(const std::string& name) override {
    std::lock_guard guard(lock_);
    return IsInstalled(name) && !service_.Wait(0ms).has_value();
  }
  bool Stop(const std::string& name) override {
    std::lock_guard guard(lock_);
    stops_.push_back(name);
    if (!IsInstalled(name)) return false;
    service_.Signal(SIGTERM);
    code_ = service_.Wait(60s);
    return code_.has_value();
  }
  void NotifyReady() override {}
  void NotifyStopping() override {}

  std::vector<std::string> Stops() {
    std::lock_guard guard(lock_);
    return stops_;
  }
  std::optional<int> ExitCode() {
    std::lock_guard guard(lock_);
    return code_;
  }

 private:
  std::mutex lock_;
  ChildProcess& service_;
  std::vector<std::string> stops_;
  std::optional<int> code_;
};

// The platform layers besides the service manager are fakes: nothing outside the tree is
// opened, ended by name or asked about the network.
class Platform {
 public:
  explicit Platform(std::shared_ptr<ServiceStopper> stopper) {
    SetGuiPlatform({std::move(stopper), std::make_shared<FakeElevatedRunner>(),
                    std::make_shared<FakeDesktopOpener>(), std::make_shared<FakeProcessTable>(),
                    std::make_shared<FakeLoginSession>(), std::make_shared<FakeNetworkStatus>()});
  }
  ~Platform() { SetGuiPlatform({}); }
};

bool Contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The window that sits in the tray: Qt's own widget for the XEmbed icon.
QWidget* TrayIconWidget() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys" &&
        widget->isVisible())
      return widget;
  return nullptr;
}

// Clicks into a line edit as a user does, waits until it has the focus, then types.
void TypeInto(QLineEdit* edit, const std::string& text) {
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, kWaitMs)) << "no focus";
  EXPECT_EQ(edit->text().toStdString(), "") << "the placeholder is gone once the edit has the focus";
  QTest::keyClicks(edit, QString::fromStdString(text));
}

// Answers the connection question once its dialog shows the asking phone: the texts it shows
// are kept, and the allow button is pressed. Polls by turns of the (modal) event loop.
class ConnectAnswerer {
 public:
  ConnectAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(0);
  }
  bool Answered() const { return answered_; }
  const QStringList& Texts() const { return texts_; }

 private:
  void Poll() {
    auto* dialog = qobject_cast<CConnectDlg*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    QStringList texts;
    for (const CDiyStatic* text : dialog->findChildren<CDiyStatic*>())
      if (!text->Text().isEmpty()) texts.push_back(text->Text());
    // Its texts come with its first paint.
    if (!texts.join('\n').contains(QString::fromStdString(kPhoneName))) return;
    timer_.stop();
    texts_ = texts;
    answered_ = true;
    QTest::mouseClick(dialog->findChild<CColorButton*>(QString::number(IDOK)), Qt::LeftButton);
  }

  QTimer timer_;
  bool answered_ = false;
  QStringList texts_;
};

class WholeProgram {
 public:
  WholeProgram() : server_("127.0.0.1") {}

  void Run() {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(server_.Listening());
    trayer_ = StartTrayer(tree_.Root() + "/trayer.log");
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs))
        << trayer_->Output();

    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(PointTheGuiAtTheTree());

    auto stopper = std::make_shared<ServiceStopper>(*service_);
    Platform platform(stopper);
    CVardelApp app;
    bool script_ran = false;
    int wizards = 0;
    app.SetMainWindowHook([&](CSettingDlg& window) {
      // A new user's start shows the first-run wizard before the login; it is finished with
      // the default data folder, from a timer that runs inside the wizard's own loop.
      auto* wizard_timer = new QTimer(&window);
      QObject::connect(wizard_timer, &QTimer::timeout, &window, [&wizards] {
        auto* wizard = qobject_cast<CWizardDlg*>(QApplication::activeModalWidget());
        if (wizard == nullptr || !wizard->isVisible() || wizard->property("answered").toBool())
          return;
        wizard->setProperty("answered", true);
        ++wizards;
        for (int id : {CWizardDlg::kNextId, CWizardDlg::kNextId, CWizardDlg::kFinishId})
          wizard->findChild<QAbstractButton*>(QString::number(id))->click();
      });
      wizard_timer->start(20);
      // The steps run inside the program's own event loop, once the start has reached the
      // login.
      QObject::connect(&window, &CSettingDlg::StartLogin, &window, [&] {
        QTimer::singleShot(0, &window, [&] {
        script_ran = true;
        Script(window);
        if (!window.ExitFlag()) {
          ADD_FAILURE() << "the steps stopped before the exit; the session's end ends the GUI";
          window.OnQueryEndSession();
          window.EndDialog(IDCANCEL);
        }
        });
      }, Qt::SingleShotConnection);
    });
    EXPECT_FALSE(app.InitInstance({"Vardel"}));
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_TRUE(script_ran);
    EXPECT_EQ(wizards, 1);

    // The tray icon left the tray with the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !IconEmbedded(trayer_->Pid()); }, kWaitMs));

    // The service was stopped through the service manager and ended cleanly: it logged out at
    // the device server on its way out.
    EXPECT_EQ(stopper->Stops(), std::vector<std::string>{CSettingDlg::kServiceName});
    EXPECT_EQ(stopper->ExitCode(), 0) << service_->Output();
    EXPECT_GE(server_.Count(0x1002), 1u);
    const std::string gui_log = ReadFile(tree_.Root() + "/conf/vd_log.log");
    for (const char* line : {"Config Loaded.", "answered 1", "CSettingDlg::OnExit",
                             "systemctl stop Vardel", "CSettingDlg::~CSettingDlg() end"})
      EXPECT_TRUE(Contains(gui_log, line)) << line << "\n" << gui_log;
    EXPECT_FALSE(Contains(gui_log, kPassword)) << "the password is never logged";
    EXPECT_TRUE(Contains(ReadFile(tree_.LogFile()), "exit server.")) << ReadFile(tree_.LogFile());
    trayer_->Signal(SIGTERM);
    trayer_->Wait(10s);
  }

 private:
  void StartService() {
    gui_port_ = FreeTcpPort();
    GuiServiceRun run = StartServiceForGui(tree_, server_.Port(), gui_port_, "service.out",
                                           std::chrono::milliseconds(kWaitMs));
    service_ = std::move(run.process);
    service_port_ = run.port;
    ASSERT_NE(service_port_, 0) << service_->Output();
  }

  // The GUI's files beside the service's, its folders inside the tree, and the ports from the
  // tree's settings.
  void PointTheGuiAtTheTree() {
    WriteGuiFiles(tree_.Root(), "[vd_config]\nLanguage=1\nGlobalLoggerOn=true\n");
    for (const std::string& entry : tree_.Env()) {
      const size_t equals = entry.find('=');
      const std::string name = entry.substr(0, equals);
      if (name == "HOME" || name.rfind("XDG_", 0) == 0)
        setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    LinkSettings& link = GetLinkSettings();
    link.service_port = static_cast<uint16_t>(service_port_);
    link.gui_port = static_cast<uint16_t>(gui_port_);
    // A loaded machine may answer slower than the GUI's usual second.
    link.request_recv_timeout = 10s;
  }

  void Script(CSettingDlg& window) {
    // The program's icon is in the tray, embedded in trayer's window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return IconEmbedded(trayer_->Pid()); }, kWaitMs))
        << trayer_->Output();

    // The start finds no account: the login dialog shows.
    CLoginDlg* login = window.LoginDialog();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->isVisible(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(HandOverWhileLoggedOut(*login));
    login->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(login, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(TypeInto(login->AccountEdit(), kAccount));
    ASSERT_NO_FATAL_FAILURE(TypeInto(login->PasswordEdit(), kPassword));
    EXPECT_EQ(login->PasswordEdit()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(login->LoginButton(), Qt::LeftButton);

    // Logged in: the tray shows it, and the device server saw the typed account.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return window.LoginStatus() == LOGIN_STATUS_ONLINE && window.TrayIconId() == kIdleIcon;
        },
        kWaitMs))
        << "login state " << window.LoginStatus() << ", tray icon " << window.TrayIconId();
    EXPECT_FALSE(login->isVisible());
    // The tooltip names the state in the user's language, with the account signed in.
    EXPECT_EQ(window.TrayIcon()->Data().tip.toStdString(),
              "Vardel\nSigned in as " + std::string(kAccount));
    EXPECT_EQ(window.CurrentTrayMenu(), window.TrayMenu(CSettingDlg::kLoggedInMenu));
    EXPECT_TRUE(IconEmbedded(trayer_->Pid()));
    ASSERT_GE(server_.Count(0x1001), 1u);
    const std::vector<uint8_t> body = server_.Requests(0x1001).back().body;
    const std::string sent(body.begin(), body.end());
    EXPECT_TRUE(Contains(sent, kAccount));
    EXPECT_FALSE(Contains(sent, kPassword)) << "only the hash leaves the PC";

    // A phone on the LAN with other credentials: the service asks the GUI, the user allows.
    PhoneClient phone(service_port_, "127.0.0.2");
    ASSERT_TRUE(phone.Connected());
    ConnectAnswerer answerer;
    auto phone_login = std::async(std::launch::async,
                                  [&] { return phone.Login(0x0008, kPhoneAccount, "phone-pw"); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return phone_login.wait_for(0s) == std::future_status::ready; }, kWaitMs));
    EXPECT_TRUE(answerer.Answered());
    EXPECT_EQ(phone_login.get(), std::optional<uint16_t>(0)) << "the service lets the phone in";
    EXPECT_TRUE(answerer.Texts().join('\n').contains("android")) << answerer.Texts().join('\n').toStdString();

    ASSERT_NO_FATAL_FAILURE(HandOversWhileLoggedIn());

    // Exit from the tray menu: a right click on the icon in the tray, then the menu's item.
    QWidget* icon = TrayIconWidget();
    ASSERT_NE(icon, nullptr) << "no tray icon window";
    QTest::mouseClick(icon, Qt::RightButton);
    CDiyMenu* menu = window.TrayMenu(CSettingDlg::kLoggedInMenu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kWaitMs));
    QAction* exit = nullptr;
    for (QAction* action : menu->actions())
      if (CDiyMenu::CommandId(action) == CSettingDlg::ID_EXIT) exit = action;
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(menu->ItemText(CSettingDlg::ID_EXIT).toStdString(), "Exit");
    bool finished = false;
    QObject::connect(&window, &QDialog::finished, &window, [&] { finished = true; });
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exit).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    EXPECT_TRUE(window.ExitFlag());
  }

  // VardelShareMenu with the arguments, run while the GUI's event loop goes on; its exit code.
  int ShareMenu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VARDEL_SHARE_MENU};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = std::async(std::launch::async, [argv] {
      std::optional<ProcessResult> result = RunAndCapture(argv);
      return result ? result->exit_code : -1;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.wait_for(0s) == std::future_status::ready; },
                                kWaitMs));
    return run.get();
  }

  // Whether a window of that X window name is mapped and viewable on the display, asked of the
  // X server as a person's window rules or scripts find it (not Qt's own idea of the title).
  static bool ShownByTitle(const char* title) {
    RunOptions options;
    options.timeout = 20s;
    options.errors_apart = true;
    const std::optional<ProcessResult> run = RunAndCapture({"xwininfo", "-name", title}, options);
    return run && run->exit_code == 0 && Contains(run->output, "Map State: IsViewable");
  }
  static bool ShowsByTitle(const char* title) {
    return QTest::qWaitFor([&] { return ShownByTitle(title); }, kWaitMs);
  }

  // Logged out, the share entry's folder brings the sign-in request and no share window.
  void HandOverWhileLoggedOut(CLoginDlg& login) {
    ASSERT_FALSE(ResolveSystemProgram("xwininfo").empty()) << "xwininfo (x11-utils) is missing";
    std::filesystem::create_directories(tree_.Root() + "/" + kPrivateFolder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShareMenu({"--running"}) == 0; }, kWaitMs))
        << "the share window never listened";
    bool told = false;
    auto run = WhileModal<CDuiMessageBox>(
        [&] {
          EXPECT_EQ(ShareMenu({"--private", tree_.Root() + "/" + kPrivateFolder}), 0);
          return QTest::qWaitFor([&] { return told; }, kWaitMs);
        },
        [&](CDuiMessageBox& box) {
          told = true;
          EXPECT_FALSE(ShownByTitle("vardelSharePrivateWnd"));
          box.done(IDOK);
        });
    EXPECT_TRUE(run.acted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return login.isVisible(); }, kWaitMs));
    EXPECT_FALSE(ShownByTitle("vardelSharePrivateWnd"));
    EXPECT_FALSE(ShownByTitle("VardelShareMainWnd"));
  }

  // Logged in, a private folder opens the private share window; a public one is shared at the
  // device server and its code shown.
  void HandOversWhileLoggedIn() {
    const std::string private_folder = tree_.Root() + "/" + kPrivateFolder;
    bool seen = false;
    auto priv = WhileModal<CVDuiSharePrivateWnd>(
        [&] {
          EXPECT_EQ(ShareMenu({"--private", private_folder}), 0);
          return QTest::qWaitFor([&] { return seen; }, kWaitMs);
        },
        [&](CVDuiSharePrivateWnd& window) {
          seen = true;
          EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
          EXPECT_TRUE(ShowsByTitle("vardelSharePrivateWnd"));
          EXPECT_EQ(window.FindControl<QLabel>("caption")->text().toStdString(), kPrivateFolder);
          EXPECT_EQ(window.Record().path, private_folder);
          window.reject();
        });
    ASSERT_TRUE(priv.acted);

    const std::string public_folder = tree_.Root() + "/menu public";
    std::filesystem::create_directories(public_folder);
    FakeDeviceServer::Knobs knobs = server_.GetKnobs();
    const FakeDeviceServer::Knobs usual = knobs;
    // The share reply: result 0, then the 10-character code.
    knobs.extra_body.assign(36, 0);
    const std::string code = "wp12cd34ef";
    std::copy(code.begin(), code.end(), knobs.extra_body.begin() + 2);
    server_.SetKnobs(knobs);
    const size_t shares = server_.Count(0x4001);
    seen = false;
    auto pub = WhileModal<CVDuiSharePublicWnd>(
        [&] {
          EXPECT_EQ(ShareMenu({"--public", public_folder}), 0);
          return QTest::qWaitFor([&] { return seen; }, kWaitMs);
        },
        [&](CVDuiSharePublicWnd& window) {
          seen = true;
          EXPECT_TRUE(ShowsByTitle("vardelSharePublicWnd"));
          EXPECT_EQ(window.FindControl<QLabel>("pickup_code")->text().toStdString(),
                    "WP12CD34EF");
          window.reject();
        });
    server_.SetKnobs(usual);
    ASSERT_TRUE(pub.acted);
    EXPECT_EQ(server_.Count(0x4001), shares + 1);
    EXPECT_TRUE(ShowsByTitle("VardelShareMainWnd"));  // the hand-over showed the share window
  }

  InstallTree tree_;
  FakeDeviceServer server_;
  std::unique_ptr<ChildProcess> trayer_;
  std::unique_ptr<ChildProcess> service_;
  int gui_port_ = 0;
  int service_port_ = 0;
};

TEST(WholeProgram, LogInAnswerAPhoneAndExit) {
  if (const char* marker = std::getenv(kChildVariable)) {
    if (!g_own_network) {
      WriteFile(marker, "no-namespace");
      return;
    }
    WholeProgram program;
    program.Run();
    if (!testing::Test::HasFailure()) WriteFile(marker, "done");
    return;
  }
  ExpectDoneOnOwnDisplay(kChildVariable, "WholeProgram.LogInAnswerAPhoneAndExit", kRunDeadline);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  if (const char* marker = std::getenv(kChildVariable)) {
    WriteFile(marker, "started");
    // The service would search the real LAN, which tests never send to. Entered while the
    // process has one thread: Qt's display connection starts more.
    g_own_network = EnterOwnNetwork();
    app = std::make_unique<QApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}
