// The main window keeps the service running: the start at construction, the watchdog, the stop
// at exit and the automatic start, each seen in the argument vectors of a systemctl of our own
// and of a VardelClient of our own that only installs.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/instance_names.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "platform/instance_lock.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/fake_platform.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/fake_tray_shell.h"
#include "tests/support/gui/while_modal.h"

using namespace std::chrono_literals;

namespace {

const std::string kShow = "show --property=LoadState,ActiveState,UnitFileState Vardel.service";
const std::string kIsActive = "--user is-active Vardel.service";
const std::string kStart = "--user start Vardel.service";
const std::string kStop = "--user stop Vardel.service";
const std::string kInstall = "VardelClient -i Vardel";

FakeLanguages& Texts() {
  static FakeLanguages languages = [] {
    FakeLanguages l(1);
    l.Set("UI", "DIALOG_TITLE", "ui:DIALOG_TITLE");
    l.Set("MESSAGEBOX", "MSGBOX_SERVICE_START_FAILED", "box:MSGBOX_SERVICE_START_FAILED");
    return l;
  }();
  return languages;
}

// The service as systemctl sees it: files in a folder of the test's own. "state" is what
// is-active prints, "enabled" what is-enabled prints, "system" what the machine's manager
// shows (none: no such unit). "start-fails" and "disable-fails" make those calls fail without
// a change; "stop-hangs" leaves the service running after a stop.
class ServiceWorld {
 public:
  explicit ServiceWorld(AppTree& tree) : tree_(tree), dir_(tree.Root() + "/world") {
    std::filesystem::create_directories(Units());
    tree.SetEnv("VARDEL_UNIT_DIR", Units());
    tree.SetEnv("VARDEL_SYSTEMCTL", dir_ + "/systemctl");
    Write("state", "inactive\n");
    Write("enabled", "disabled\n");
    WriteProgram(dir_ + "/systemctl",
                 "d='" + dir_ + "'\n"
                 "echo \"$*\" >> \"$d/calls\"\n"
                 "case \"$*\" in\n"
                 "  '" + kIsActive + "') cat \"$d/state\";;\n"
                 "  '--user is-enabled Vardel.service') cat \"$d/enabled\";;\n"
                 "  '" + kStart + "') [ -e \"$d/start-fails\" ] && exit 1;"
                 " echo active > \"$d/state\";;\n"
                 "  '" + kStop + "') [ -e \"$d/stop-hangs\" ] || echo inactive > \"$d/state\";;\n"
                 "  '--user enable Vardel.service') echo enabled > \"$d/enabled\";;\n"
                 "  '--user disable Vardel.service') [ -e \"$d/disable-fails\" ] && exit 1;"
                 " echo disabled > \"$d/enabled\";;\n"
                 "  '" + kShow + "') cat \"$d/system\" 2>/dev/null ||"
                 " printf 'LoadState=not-found\\nActiveState=inactive\\nUnitFileState=\\n';;\n"
                 "esac\nexit 0\n");
    // The service installs its unit; the unit folder comes from the environment, as there.
    WriteProgram(tree.Bin() + "/VardelClient",
                 "echo \"VardelClient $*\" >> '" + dir_ + "/calls'\n"
                 "printf '[Service]\\n' > \"$VARDEL_UNIT_DIR/$2.service\"\n");
    manager_ = MakeUserServiceManager();
    GuiPlatform layers;
    layers.service_manager = manager_;
    layers.elevated_runner = runner;
    SetGuiPlatform(layers);
  }
  ~ServiceWorld() {
    // A service the window started (without a manager) ends with the test.
    SignalInstanceLockHolder(kServiceInstanceName, SIGKILL);
    SetGuiPlatform({});
  }

  // systemctl with this body instead (it still logs its calls).
  void UseSystemctl(const std::string& body) {
    WriteProgram(dir_ + "/systemctl", "echo \"$*\" >> '" + dir_ + "/calls'\n" + body);
    manager_ = MakeUserServiceManager();
    GuiPlatform layers;
    layers.service_manager = manager_;
    layers.elevated_runner = runner;
    SetGuiPlatform(layers);
  }
  // No user service manager: systemctl cannot reach one, whatever it is asked. The service
  // program then is the one started, in console mode: it takes its instance lock and holds it
  // until SIGTERM.
  void WithoutManager() {
    UseSystemctl("echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
    const std::string lock = InstanceLockFolder() + "/" + kServiceInstanceName + ".lock";
    WriteProgram(tree_.Bin() + "/VardelClient",
                 "echo \"VardelClient $*\" >> '" + dir_ + "/calls'\n"
                 "exec perl -e 'use Fcntl qw(:flock); open(my $f, \">>\", $ARGV[0]) or exit 1;"
                 " flock($f, LOCK_EX | LOCK_NB) or exit 1; $SIG{TERM} = sub { exit 0 };"
                 " sleep 1 while 1;' '" + lock + "'\n");
  }

  std::string Units() const { return dir_ + "/units"; }
  void Install() { WriteFile(Units() + "/Vardel.service", "[Service]\n"); }
  bool Installed() const { return std::filesystem::exists(Units() + "/Vardel.service"); }
  void Write(const std::string& name, const std::string& text) {
    WriteFile(dir_ + "/" + name, text);
  }
  void SetRunning(bool running) { Write("state", running ? "active\n" : "inactive\n"); }
  void SetSystemUnit(bool active, bool enabled) {
    Write("system", std::string("LoadState=loaded\nActiveState=") +
                        (active ? "active" : "inactive") +
                        "\nUnitFileState=" + (enabled ? "enabled" : "disabled") + "\n");
  }
  std::string Read(const std::string& name) const { return ReadFile(dir_ + "/" + name); }

  // The calls since the last look, one a line.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    std::istringstream lines(Read("calls"));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    Write("calls", "");
    return calls;
  }

  std::shared_ptr<FakeElevatedRunner> runner = std::make_shared<FakeElevatedRunner>();

 private:
  static void WriteProgram(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }

  AppTree& tree_;
  std::string dir_;
  std::shared_ptr<ServiceManager> manager_;
};

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nRemPass=true\n");
    CVDLog::GetInstance()->SetFileName((tree_.Conf() + "/vd_log.log").c_str());
    CVDLog::GetInstance()->Init();
  }

  SettingDlgServices Services() {
    SettingDlgServices services;
    services.languages = &Texts();
    services.tray_shell = &tray_;
    services.times.status_poll = 1h;
    services.times.connect_tick = 1h;
    services.times.service_watchdog = 1h;  // ticks are driven by the test
    services.times.service_query_pause = 0ms;
    services.times.service_stop_check = 0ms;
    services.process_exit = [this] { ++process_exits_; };
    return services;
  }

  // A window built as the program builds it, its queued start done; a box that shows on the
  // way is answered.
  std::unique_ptr<CSettingDlg> Build(bool* box_shown = nullptr) {
    std::unique_ptr<CSettingDlg> window;
    auto run = WhileModal<CDiyMessageBox>(
        [&] {
          window = std::make_unique<CSettingDlg>(Services());
          Settle(*window);
          return 0;
        },
        [](CDiyMessageBox& box) {
          EXPECT_EQ(box.Text(), "box:MSGBOX_SERVICE_START_FAILED");
          box.done(IDOK);
        });
    if (box_shown != nullptr) *box_shown = run.acted;
    return window;
  }

  // Runs until every request queued on the window's bridge so far has delivered its result.
  static void Settle(CSettingDlg& window) {
    bool done = false;
    window.Bridge().RunRequest([] {}, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  }

  // One watchdog tick with all it caused: the look, and a start it asked for.
  static void Tick(CSettingDlg& window) {
    window.ServiceWatchdogProc();
    Settle(window);
    Settle(window);
  }

  std::string Log() const { return ReadFile(tree_.Conf() + "/vd_log.log"); }

  AppTree tree_;
  ServiceWorld world_{tree_};
  FakeTrayShell tray_;
  int process_exits_ = 0;
};

using Calls = std::vector<std::string>;

}  // namespace

// At construction the window makes sure the service runs: it installs a missing unit through
// the service's own install, starts a stopped one after two looks, and leaves the machine's
// unit as it is. The watchdog runs only over the user's own unit.
TEST_F(ServiceControlTest, ConstructionInstallsAndStarts) {
  struct Case {
    const char* name;
    bool installed;
    bool running;
    int system_unit;  // 0 none, 1 stopped, 2 running
    bool start_fails;
    Calls calls;
    bool runs;  // the window goes on; else the box shows and the process ends
  } cases[] = {
      {"running", true, true, 0, false, {kShow, kIsActive}, true},
      {"stopped",
       true,
       false,
       0,
       false,
       {kShow, kIsActive, kShow, kIsActive, kStart, kShow, kIsActive},
       true},
      {"not installed",
       false,
       false,
       0,
       false,
       {kShow, kIsActive, kInstall, kStart, kShow, kIsActive},
       true},
      {"start fails",
       true,
       false,
       0,
       true,
       {kShow, kIsActive, kShow, kIsActive, kStart, kShow, kIsActive},
       false},
      {"machine's unit running", false, false, 2, false, {kShow}, true},
      {"machine's unit stopped", false, false, 1, false, {kShow, kShow, kShow}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(world_.Units() + "/Vardel.service");
    std::filesystem::remove(tree_.Root() + "/world/system");
    std::filesystem::remove(tree_.Root() + "/world/start-fails");
    if (c.installed) world_.Install();
    world_.SetRunning(c.running);
    if (c.system_unit != 0) world_.SetSystemUnit(c.system_unit == 2, true);
    if (c.start_fails) world_.Write("start-fails", "");
    world_.TakeCalls();
    process_exits_ = 0;

    bool box = false;
    auto window = Build(&box);
    EXPECT_EQ(world_.TakeCalls(), c.calls);
    EXPECT_EQ(box, !c.runs);
    EXPECT_EQ(process_exits_, c.runs ? 0 : 1);
    if (c.runs) {
      EXPECT_EQ(window->WatchdogTimer().isActive(), c.system_unit == 0);
    }
    EXPECT_EQ(world_.Installed(), c.installed || c.system_unit == 0);
  }
}

// Where no user service manager answers (a container, WSL, a minimal desktop), the window
// starts the installed service itself and knows it by its lock: at construction, again from
// the watchdog when it has died; the end stops it without waiting for a manager.
TEST_F(ServiceControlTest, WithoutAManagerTheServiceIsStartedAndWatchedByItsLock) {
  world_.WithoutManager();
  bool box = false;
  auto window = Build(&box);
  EXPECT_FALSE(box);
  EXPECT_EQ(process_exits_, 0);
  EXPECT_TRUE(IsInstanceLockHeld(kServiceInstanceName));
  EXPECT_TRUE(window->WatchdogTimer().isActive());
  Calls calls = world_.TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "VardelClient "), 1) << "no arguments";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), kInstall), 0);
  EXPECT_FALSE(world_.Installed());

  // It dies: the next tick starts it again.
  SignalInstanceLockHolder(kServiceInstanceName, SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([] { return !IsInstanceLockHeld(kServiceInstanceName); }, 10000));
  Tick(*window);
  EXPECT_EQ(window->ServiceStopCount(), 1);
  EXPECT_TRUE(IsInstanceLockHeld(kServiceInstanceName));
  calls = world_.TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "VardelClient "), 1);

  QSignalSpy finished(window.get(), &QDialog::finished);
  window->OnExit();
  ASSERT_TRUE(finished.wait(10000) || finished.count() == 1);
  // It was asked to end (the test's stop checks take no time, so the end may not wait for it).
  EXPECT_TRUE(QTest::qWaitFor([] { return !IsInstanceLockHeld(kServiceInstanceName); }, 10000));
  EXPECT_NE(Log().find("ending the service Vardel that holds its instance lock"),
            std::string::npos);
}

// The start waits for the service manager on the bridge's worker: the window is made, and its
// tray icon shown, while systemctl still hangs.
TEST_F(ServiceControlTest, AHungManagerDoesNotHoldUpTheWindow) {
  const std::string world = tree_.Root() + "/world";
  // Hangs until released (or gives up after a while, and says so).
  world_.UseSystemctl("i=0\nwhile [ ! -e '" + world + "/release' ] && [ $i -lt 300 ]; do"
                      " sleep 0.1; i=$((i + 1)); done\n"
                      "[ -e '" + world + "/release' ] || echo gave-up >> '" + world +
                      "/ended'\necho active\n");
  world_.Install();
  auto window = std::make_unique<CSettingDlg>(Services());
  window->OnInitDialog();
  EXPECT_NE(window->TrayIcon(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !world_.Read("calls").empty(); }, 10000));
  EXPECT_EQ(world_.Read("ended"), "") << "the window waited for systemctl";
  world_.Write("release", "");
  Settle(*window);
  EXPECT_TRUE(window->WatchdogTimer().isActive());
  EXPECT_EQ(process_exits_, 0);
}

// A service that runs outside the manager (its instance lock held, as by a console run) is
// running: nothing is installed or started beside it.
TEST_F(ServiceControlTest, AServiceHoldingItsLockRunsWithoutTheManager) {
  std::filesystem::remove(world_.Units() + "/Vardel.service");
  world_.SetRunning(false);
  ASSERT_EQ(AcquireInstanceLock(kServiceInstanceName).result, InstanceLockResult::kAcquired);
  world_.TakeCalls();
  bool box = false;
  auto window = Build(&box);
  for (const std::string& call : world_.TakeCalls()) {
    EXPECT_NE(call, kInstall);
    EXPECT_NE(call, kStart);
  }
  EXPECT_FALSE(box);
  EXPECT_EQ(process_exits_, 0);
  EXPECT_FALSE(world_.Installed());
}

// A watchdog tick that finds the service stopped starts it again and logs it, whether or not
// its unit is installed (a service started by hand that died); a running service and the
// machine's unit are left alone.
TEST_F(ServiceControlTest, WatchdogStartsAStoppedServiceAgain) {
  world_.Install();
  world_.SetRunning(true);
  auto window = Build();
  ASSERT_TRUE(window->WatchdogTimer().isActive());

  world_.TakeCalls();
  Tick(*window);
  EXPECT_EQ(world_.TakeCalls(), (Calls{kShow, kIsActive}));

  world_.SetRunning(false);
  Tick(*window);
  EXPECT_EQ(world_.TakeCalls(), (Calls{kShow, kIsActive, kShow, kIsActive, kShow, kIsActive,
                                       kStart, kShow, kIsActive}));
  EXPECT_EQ(window->ServiceStopCount(), 1);
  EXPECT_NE(Log().find("the service Vardel has stopped (1); starting it again"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("the service Vardel runs again"), std::string::npos) << Log();
  EXPECT_TRUE(window->WatchdogTimer().isActive());

  std::filesystem::remove(world_.Units() + "/Vardel.service");
  world_.SetRunning(false);
  Tick(*window);
  EXPECT_EQ(world_.TakeCalls(),
            (Calls{kShow, kIsActive, kShow, kIsActive, kInstall, kStart, kShow, kIsActive}));
  EXPECT_EQ(window->ServiceStopCount(), 2);
  EXPECT_EQ(world_.Read("state"), "active\n");

  world_.SetRunning(false);
  world_.SetSystemUnit(false, true);
  Tick(*window);
  EXPECT_EQ(world_.TakeCalls(), (Calls{kShow}));
  EXPECT_EQ(window->ServiceStopCount(), 2);
}

// A start that fails in a tick shows the box, whose text says that the program closes, and then
// ends the program, as a failed start at construction does; the watchdog and the connection
// timer stop with it.
TEST_F(ServiceControlTest, FailedRestartEndsTheProgramAfterTheBox) {
  world_.Install();
  world_.SetRunning(true);
  auto window = Build();
  world_.SetRunning(false);
  world_.Write("start-fails", "");
  int exits_while_box = -1;
  auto run = WhileModal<CDiyMessageBox>([&] { Tick(*window); return 0; },
                                       [&](CDiyMessageBox& box) {
                                         EXPECT_EQ(box.Text(), "box:MSGBOX_SERVICE_START_FAILED");
                                         exits_while_box = process_exits_;
                                         box.done(IDOK);
                                       });
  EXPECT_TRUE(run.acted);
  EXPECT_EQ(exits_while_box, 0) << "the box comes first";
  EXPECT_EQ(process_exits_, 1) << "the login was never started, so the process ends at once";
  EXPECT_FALSE(window->WatchdogTimer().isActive());
  EXPECT_FALSE(window->ConnectTimer().isActive());
}

// The sixth stop in the program's life ends it instead of a sixth start.
TEST_F(ServiceControlTest, SixthStopEndsTheProgram) {
  world_.Install();
  world_.SetRunning(true);
  auto window = Build();
  for (int stop = 1; stop <= 5; ++stop) {
    world_.SetRunning(false);
    world_.TakeCalls();
    Tick(*window);
    EXPECT_EQ(world_.TakeCalls().back(), kIsActive) << stop;
    EXPECT_EQ(world_.Read("state"), "active\n") << stop;
  }
  world_.SetRunning(false);
  Tick(*window);
  EXPECT_EQ(window->ServiceStopCount(), 6);
  for (const std::string& call : world_.TakeCalls()) EXPECT_NE(call, kStart);
  EXPECT_FALSE(window->WatchdogTimer().isActive());
  EXPECT_EQ(process_exits_, 1) << "the login was never started, so the process ends at once";
}

// The program's end stops the user's unit and waits for it, eleven looks at most; the
// machine's unit keeps running.
TEST_F(ServiceControlTest, ExitStopsAndWaits) {
  struct Case {
    const char* name;
    bool hangs;
    bool system_unit;
    Calls calls;
  } cases[] = {
      {"stops", false, false, {kShow, kIsActive, kStop, kIsActive}},
      {"stays", true, false, [] {
         Calls calls{kShow, kIsActive, kStop};
         for (int i = 0; i < 11; ++i) calls.push_back(kIsActive);
         return calls;
       }()},
      {"machine's unit", false, true, {kShow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tree_.Root() + "/world/system");
    std::filesystem::remove(tree_.Root() + "/world/stop-hangs");
    world_.Install();
    world_.SetRunning(true);
    if (c.system_unit) world_.SetSystemUnit(true, true);
    if (c.hangs) world_.Write("stop-hangs", "");
    auto window = Build();
    QSignalSpy finished(window.get(), &QDialog::finished);
    world_.TakeCalls();
    window->OnExit();
    ASSERT_TRUE(finished.wait(10000) || finished.count() == 1);
    EXPECT_EQ(world_.TakeCalls(), c.calls);
    // A tick after the end starts nothing.
    world_.SetRunning(false);
    Tick(*window);
    for (const std::string& call : world_.TakeCalls()) EXPECT_NE(call, kStart);
  }
}

// The autostart entry follows the check box whatever the unit does; the box also turns the
// user's unit's automatic start on or off where there is one and a manager answers (the
// machine's unit is read only).
TEST_F(ServiceControlTest, AutoStartEntryFollowsTheCheckBox) {
  struct Case {
    const char* name;
    bool autostart;
    bool toggled;
    bool installed;
    bool system_unit;
    bool disable_fails;
    const char* change;  // the enable or disable call; null: none
  } cases[] = {
      {"ticked", true, true, true, false, false, "--user enable Vardel.service"},
      {"unticked", false, true, true, false, false, "--user disable Vardel.service"},
      {"unticked, refused", false, true, true, false, true, "--user disable Vardel.service"},
      {"ticked without a unit", true, true, false, false, false, nullptr},
      {"unchanged box", true, false, true, false, false, nullptr},
      {"machine's unit", false, true, true, true, false, nullptr},
  };
  const std::string entry = tree_.Root() + "/home/.config/autostart/Vardel.desktop";
  world_.Install();
  world_.SetRunning(true);
  auto window = Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tree_.Root() + "/world/system");
    std::filesystem::remove(tree_.Root() + "/world/disable-fails");
    if (c.installed) world_.Install();
    else std::filesystem::remove(world_.Units() + "/Vardel.service");
    if (c.system_unit) world_.SetSystemUnit(true, true);
    if (c.disable_fails) world_.Write("disable-fails", "");
    // The entry starts the other way round, so each outcome is a change.
    if (c.autostart) std::filesystem::remove(entry);
    else WriteFile(entry, "old");
    world_.TakeCalls();

    window->_SetAutoStart(c.autostart, c.toggled);
    const Calls calls = world_.TakeCalls();
    int changes = 0;
    for (const std::string& call : calls)
      changes += call == "--user enable Vardel.service" || call == "--user disable Vardel.service";
    EXPECT_EQ(changes, c.change ? 1 : 0);
    if (c.change) {
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.change), calls.end());
    }
    EXPECT_EQ(std::filesystem::exists(entry), c.autostart);
  }
  std::filesystem::remove(tree_.Root() + "/world/system");
  window->_SetAutoStart(true, true);
  EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nType=Application\nName=Vardel\nExec=\"" +
                                 tree_.Bin() + "/Vardel\" autostartup\nIcon=vardel\n"
                                 "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// A step that needs root runs the one program with exactly its arguments, and reports
// whether it ran.
TEST_F(ServiceControlTest, RunElevatedRunsTheProgramAsRoot) {
  world_.Install();
  world_.SetRunning(true);
  auto window = Build();
  struct Case {
    ElevatedResult result;
    bool ran;
  } cases[] = {{ElevatedResult::kDone, true},
               {ElevatedResult::kRefused, false},
               {ElevatedResult::kNotFound, false}};
  for (const Case& c : cases) {
    world_.runner->result = c.result;
    bool ran = false;
    // A user who is not root first reads the explanation.
    WhileModal<CDiyMessageBox>(
        [&] { return ran = window->_RunElevated("/usr/sbin/ethtool", {"-s", "eth0"}, "why"); },
        [](CDiyMessageBox& box) {
          EXPECT_EQ(box.Text(), "why");
          box.done(IDOK);
        });
    EXPECT_EQ(ran, c.ran);
    const auto call = world_.runner->Calls().back();
    EXPECT_EQ(call.program, "/usr/sbin/ethtool");
    EXPECT_EQ(call.params, (std::vector<std::string>{"-s", "eth0"}));
    EXPECT_TRUE(call.wait);
  }
}
