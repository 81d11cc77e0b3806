// The Vardel program in a temporary installation tree (offscreen): one instance per user, a
// stale lock taken over, the wait for the service at a start at logon, the end on SIGTERM, and
// what the installation adds for the GUI.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/instance_names.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The process has a handler of its own for the signal (its SigCgt mask in /proc).
bool Catches(pid_t pid, int signal_number) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
  return (mask >> (signal_number - 1)) & 1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// bin/Vardel with its default files, the language files in conf/, HOME and XDG_* inside.
class GuiTree {
 public:
  explicit GuiTree(const std::string& times = "", int language = 1) : times_(times) {
    for (const char* folder : {"bin", "home/.config", "run"})
      fs::create_directories(dir_ / folder);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::copy_file(VARDEL_BUILD_DIR "/gui/Vardel", Program());
    // Synchronisation left on by an earlier run; every start turns it off.
    WriteGuiFiles(dir_.Path(), "[vd_config]\nLanguage=" + std::to_string(language) +
                                   "\nSyncOn=true\nGlobalLoggerOn=true\n");
    // The service's user unit, installed and running, under a systemctl of our own.
    fs::create_directories(dir_ / "home/.config/systemd/user");
    WriteFile(dir_ / "home/.config/systemd/user/Vardel.service", "[Service]\n");
    WriteFile(dir_ / "service-state", "active\n");
    WriteFile(dir_ / "systemctl", "#!/bin/sh\ncase \"$*\" in\n"
                                  "  *is-active*) cat '" + (dir_ / "service-state") + "';;\n"
                                  "  *show*) echo LoadState=not-found;;\n"
                                  "  *stop*) echo inactive > '" + (dir_ / "service-state") + "';;\n"
                                  "esac\n");
    fs::permissions(dir_ / "systemctl", fs::perms::owner_all);
  }

  std::string Root() const { return dir_.Path(); }
  std::string Program() const { return dir_ / "bin/Vardel"; }
  std::string Conf() const { return dir_ / "conf"; }
  std::string Run() const { return dir_ / "run"; }
  std::string Log() const { return ReadFile(dir_ / "conf/vd_log.log"); }
  bool Listening() const { return fs::exists(dir_ / "run/vardel/gui.sock"); }
  // A GUI listens on the socket now (a dead one leaves the file behind).
  bool Accepting() const {
    const std::string path = dir_ / "run/vardel/gui.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  std::vector<std::string> Env() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
          entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("VARDEL_", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + dir_ / "home");
    env.push_back("XDG_CONFIG_HOME=" + dir_ / "home/.config");
    env.push_back("XDG_RUNTIME_DIR=" + Run());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("VARDEL_SYSTEMCTL=" + dir_ / "systemctl");
    if (!times_.empty()) env.push_back("VARDEL_GUI_TIMES=" + times_);
    return env;
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, Env(), dir_ / ("out-" + std::to_string(++runs_)));
  }

  // Waits until a started GUI listens for a second start.
  bool WaitListening(ChildProcess& gui) const {
    return WaitFor([&] { return Accepting() || gui.Wait(0ms).has_value(); }, 30s) && Accepting();
  }

 private:
  TempDir dir_;
  std::string times_;
  int runs_ = 0;
};

}  // namespace

TEST(GuiStart, SecondStartShowsTheFirstAndEnds) {
  GuiTree tree;
  auto first = tree.Start();
  ASSERT_TRUE(tree.WaitListening(*first)) << first->Output();
  EXPECT_NE(tree.Log().find("Config Loaded."), std::string::npos) << tree.Log();
  EXPECT_NE(ReadFile(tree.Conf() + "/vd_config.cfg").find("SyncOn=false"), std::string::npos);

  std::string output;
  EXPECT_EQ(RunProgram({tree.Program()}, tree.Env(), &output), 0) << output;
  ASSERT_TRUE(WaitFor([&] { return tree.Log().find("shown by another start") != std::string::npos; },
                      30s))
      << tree.Log();
  EXPECT_EQ(Count(tree.Log(), "Config Loaded."), 1u) << "the second start opened no log";

  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(30s), 0) << first->Output();
  EXPECT_NE(tree.Log().find("CSettingDlg::~CSettingDlg() end"), std::string::npos) << tree.Log();
  EXPECT_FALSE(tree.Listening());
}

// The skin file follows the language setting.
TEST(GuiStart, LoadsTheSkinOfItsLanguage) {
  const struct { int language; const char* skin; } cases[] = {
      {0, "/bin/DuiSkin/DuiSkin.rcc"},
      {1, "/bin/DuiSkin/DuiSkin_english.rcc"},
      {2, "/bin/DuiSkin/DuiSkin_traditon_chn.rcc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    GuiTree tree("", c.language);
    auto gui = tree.Start();
    ASSERT_TRUE(tree.WaitListening(*gui)) << gui->Output();
    const std::string log = tree.Log();
    EXPECT_NE(log.find(std::string("skin ") + tree.Root() + c.skin), std::string::npos) << log;
    gui->Signal(SIGTERM);
    EXPECT_EQ(gui->Wait(30s), 0) << gui->Output();
  }
}

TEST(GuiStart, StaleLockOfADeadGuiIsTakenOver) {
  GuiTree tree;
  auto first = tree.Start();
  ASSERT_TRUE(tree.WaitListening(*first)) << first->Output();
  first->Signal(SIGKILL);
  EXPECT_EQ(first->Wait(30s), 128 + SIGKILL);
  ASSERT_TRUE(tree.Listening()) << "the dead GUI left its socket and lock behind";

  auto next = tree.Start();
  ASSERT_TRUE(WaitFor([&] { return Count(tree.Log(), "Config Loaded.") == 2; }, 30s))
      << tree.Log() << next->Output();
  ASSERT_TRUE(tree.WaitListening(*next));
  // It answers a second start itself.
  EXPECT_EQ(RunProgram({tree.Program()}, tree.Env()), 0);
  EXPECT_TRUE(WaitFor([&] { return tree.Log().find("shown by another start") != std::string::npos; },
                      30s));
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(30s), 0) << next->Output();
}

// At logon without a service: 32 tests with 31 pauses between, then the settle pause, before
// the configuration is loaded.
TEST(GuiStart, StartAtLogonWaitsForTheService) {
  constexpr auto kPoll = 20ms;
  constexpr auto kSettle = 100ms;
  GuiTree tree("service_poll_ms=20,service_settle_ms=100");
  const auto started = std::chrono::steady_clock::now();
  auto gui = tree.Start({"autostartup"});
  ASSERT_TRUE(WaitFor([&] { return tree.Log().find("Config Loaded.") != std::string::npos; }, 60s))
      << gui->Output();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 31 * kPoll + kSettle);
  ASSERT_TRUE(tree.WaitListening(*gui));
  gui->Signal(SIGTERM);
  EXPECT_EQ(gui->Wait(30s), 0) << gui->Output();
}

// A termination request that arrives while the start still waits for the service is kept and
// ends the GUI cleanly once it runs; it never kills it on the spot.
TEST(GuiStart, TerminationDuringTheStartEndsCleanly) {
  GuiTree tree("service_poll_ms=20,service_settle_ms=10000");
  auto gui = tree.Start({"autostartup"});
  ASSERT_TRUE(WaitFor([&] { return Catches(gui->Pid(), SIGTERM) || gui->Wait(0ms); }, 30s));
  EXPECT_FALSE(tree.Listening()) << "the handler is in place before the start goes on";
  gui->Signal(SIGTERM);
  EXPECT_EQ(gui->Wait(60s), 0) << gui->Output();
  EXPECT_NE(tree.Log().find("CSettingDlg::~CSettingDlg() end"), std::string::npos) << tree.Log();
}

// With the service running (its lock held) the first test finds it: a wait of 32 pauses of a
// minute each would never end within the test's time.
TEST(GuiStart, StartAtLogonGoesOnAtOnceWhenTheServiceRuns) {
  GuiTree tree("service_poll_ms=60000,service_settle_ms=0");
  int lock = open((tree.Run() + "/" + kServiceInstanceName + ".lock").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  auto gui = tree.Start({"autostartup"});
  ASSERT_TRUE(tree.WaitListening(*gui)) << gui->Output();
  gui->Signal(SIGTERM);
  EXPECT_EQ(gui->Wait(30s), 0) << gui->Output();
  close(lock);
}

// The start maps only what it uses: libcurl (with its TLS, Kerberos and LDAP libraries) comes
// with the first web request when no update or banner host is configured, and the pictures are
// read as PNG without Qt's image plugins (which bring QtSvg along). Both were a fifth of the
// start's time and memory.
TEST(GuiStart, ShownWindowMapsNeitherLibcurlNorImagePlugins) {
  GuiTree tree;
  int lock = open((tree.Run() + "/" + kServiceInstanceName + ".lock").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  auto gui = tree.Start();
  ASSERT_TRUE(tree.WaitListening(*gui)) << gui->Output();
  // A second start shows the login dialog (nobody is logged in): its pictures are loaded then.
  EXPECT_EQ(RunProgram({tree.Program()}, tree.Env()), 0);
  ASSERT_TRUE(WaitFor([&] { return tree.Log().find("shown by another start") != std::string::npos; },
                      30s));
  const std::string maps = ReadFile("/proc/" + std::to_string(gui->Pid()) + "/maps");
  ASSERT_NE(maps.find("libQt6Widgets"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_EQ(maps.find("/imageformats/"), std::string::npos);
  EXPECT_EQ(maps.find("libQt6Svg"), std::string::npos);
  gui->Signal(SIGTERM);
  EXPECT_EQ(gui->Wait(30s), 0) << gui->Output();
  close(lock);
}

TEST(GuiInstall, ProgramDefaultFilesDesktopEntryAndIcons) {
  TempDir prefix;
  std::string output;
  ASSERT_EQ(RunProgram({VARDEL_CMAKE, "--install", VARDEL_BUILD_DIR, "--prefix", prefix.Path(),
                        "--component", "gui"},
                       {"PATH=/usr/bin:/bin"}, &output),
            0)
      << output;
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/Vardel"));
  for (const char* name : {"banner_ch.gif", "banner_en.gif", "banner_tw.gif", "banner_ch@2x.gif",
                           "banner_en@2x.gif", "banner_tw@2x.gif", "HtmlDlg.htm", "vd_config.cfg"})
    EXPECT_TRUE(fs::is_regular_file(prefix / ("bin/roaming/" + std::string(name)))) << name;
  for (const char* icon : {"16x16/apps/vardel.png", "48x48/apps/vardel.png",
                           "256x256/apps/vardel.png", "scalable/apps/vardel.svg"})
    EXPECT_TRUE(fs::is_regular_file(prefix / ("share/icons/hicolor/" + std::string(icon)))) << icon;

  const std::string entry = prefix / "share/applications/vardel.desktop";
  EXPECT_NE(ReadFile(entry).find("Exec=\"" + prefix / "bin/Vardel\""), std::string::npos)
      << ReadFile(entry);
  const char* validate = "/usr/bin/desktop-file-validate";
  if (!fs::exists(validate))
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  EXPECT_EQ(RunProgram({validate, entry}, {"PATH=/usr/bin:/bin"}, &output), 0)
      << output;
  EXPECT_EQ(output, "");
}
