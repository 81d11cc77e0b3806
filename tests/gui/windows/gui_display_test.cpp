// The Vardel program on an X display of its own with a real system tray (offscreen hides the
// fault below): the installed program and the real VardelClient beside it, no user service
// manager, so the GUI starts the service itself and watches it by its instance lock.
//
// The test runs itself again under xvfb-run; that run enters a network namespace of its own (the
// service would search the real LAN), starts trayer and runs bin/Vardel as a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <regex>
#include <sstream>

#include "common/instance_names.h"
#include "platform/instance_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_files.h"
#include "tests/support/gui/x_desktop.h"
#include "tests/support/install_tree.h"
#include "tests/support/net_namespace.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kChildVariable = "VARDEL_GUI_DISPLAY_CHILD";
constexpr auto kRunDeadline = std::chrono::seconds(200);

// An installation tree with bin/Vardel beside bin/VardelClient, a data folder but no stored
// account (the login dialog shows), and a systemctl that finds no user service manager.
class DisplayTree {
 public:
  DisplayTree() {
    fs::copy_file(VARDEL_BUILD_DIR "/gui/Vardel", Program());
    WriteGuiFiles(tree_.Root(), "[vd_config]\nLanguage=1\nGlobalLoggerOn=true\n");
    fs::create_directories(Run());
    fs::permissions(Run(), fs::perms::owner_all);
    WriteFile(Systemctl(), "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\n"
                           "exit 1\n");
    fs::permissions(Systemctl(), fs::perms::owner_all);
    // The test looks at the service's lock where the GUI and the service take it.
    setenv("XDG_RUNTIME_DIR", Run().c_str(), 1);
    // The user chose the data folder at an earlier start: no first-run wizard comes.
    const std::string data = tree_.Root() + "/home/Vardel";
    tree_.Sql("insert into vd_defshare(def, def_pic, def_music, def_video, def_doc, def_instant) "
              "values('" + data + "', '" + data + "/Pictures', '" + data + "/Music', '" + data +
              "/Videos', '" + data + "/Documents', '" + data + "/Pictures/Instant')");
  }
  ~DisplayTree() {
    // A service the GUI started (in a session of its own) ends with the test.
    SignalInstanceLockHolder(kServiceInstanceName, SIGKILL);
  }

  std::string Program() const { return tree_.Bin() + "/Vardel"; }
  std::string Run() const { return tree_.Root() + "/home/run"; }
  std::string Systemctl() const { return tree_.Root() + "/systemctl"; }
  std::string Log() const { return ReadFile(tree_.Root() + "/conf/vd_log.log"); }
  std::string ServiceLog() const { return ReadFile(tree_.LogFile()); }

  std::unique_ptr<ChildProcess> StartGui() {
    std::vector<std::string> env = tree_.Env();
    env.push_back("VARDEL_SYSTEMCTL=" + Systemctl());
    return std::make_unique<ChildProcess>(std::vector<std::string>{Program()}, env,
                                          tree_.Root() + "/gui-out");
  }
  std::unique_ptr<ChildProcess> StartTray() { return StartTrayer(tree_.Root() + "/trayer-out"); }

 private:
  InstallTree tree_;
};

bool ServiceRuns() { return IsInstanceLockHeld(kServiceInstanceName); }

// A top-level window of the process is shown on the display (the login dialog: the GUI's other
// windows stay hidden, and its icon lives inside trayer's window).
bool ShowsAWindow(pid_t pid) {
  std::string children;
  if (RunProgram({FindProgram("xwininfo"), "-root", "-children"}, EnvironmentWithout({}),
                 &children) != 0)
    return false;
  const std::regex window_line(R"(^ +(0x[0-9a-f]+) )");
  std::istringstream lines(children);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, window_line)) continue;
    std::string info;
    RunProgram({FindProgram("xprop"), "-id", match[1], "_NET_WM_PID"}, EnvironmentWithout({}),
               &info);
    if (info.find("= " + std::to_string(pid)) == std::string::npos) continue;
    RunProgram({FindProgram("xwininfo"), "-id", match[1]}, EnvironmentWithout({}), &info);
    if (info.find("IsViewable") != std::string::npos) return true;
  }
  return false;
}

// After the watchdog had started the killed service again, SIGTERM ended the GUI's work
// ("OnQueryEndSession") but not its event loop: the end's round of closing windows was refused
// by the open login dialog. The service, started by the GUI without a manager, keeps running.
void SigtermAfterTheServiceRanAgain() {
  DisplayTree tree;
  auto trayer = tree.StartTray();
  auto gui = tree.StartGui();
  // The GUI's first requests queue behind its start of the service on one worker, and they log
  // (this tree has no help file and no Vardel_Cmd): the start is over then, and it saw the lock
  // unless it says otherwise.
  ASSERT_TRUE(WaitFor(
      [&] {
        return tree.Log().find("CUIData::") != std::string::npos || gui->Wait(0ms).has_value();
      },
      60s))
      << tree.Log() << gui->Output();
  ASSERT_EQ(tree.Log().find("did not take its instance lock"), std::string::npos) << tree.Log();
  ASSERT_TRUE(ServiceRuns()) << "the GUI never started the service:\n"
                             << tree.Log() << gui->Output();

  // The fault needs the login dialog on the screen when the service is killed.
  ASSERT_TRUE(WaitFor([&] { return ShowsAWindow(gui->Pid()) || gui->Wait(0ms).has_value(); },
                      60s) &&
              ShowsAWindow(gui->Pid()))
      << "the login dialog never showed:\n" << tree.Log() << gui->Output();
  ASSERT_TRUE(SignalInstanceLockHolder(kServiceInstanceName, SIGKILL));
  ASSERT_TRUE(WaitFor(
      [&] {
        return tree.Log().find("the service Vardel runs again") != std::string::npos ||
               gui->Wait(0ms).has_value();
      },
      60s))
      << tree.Log() << tree.ServiceLog() << gui->Output();
  ASSERT_NE(tree.Log().find("the service Vardel runs again"), std::string::npos)
      << tree.Log() << gui->Output();
  ASSERT_TRUE(ServiceRuns());

  gui->Signal(SIGTERM);
  EXPECT_EQ(gui->Wait(30s), 0) << "the GUI did not end on SIGTERM:\n"
                               << tree.Log() << gui->Output();
  EXPECT_TRUE(ServiceRuns()) << "the GUI's end stopped a service it started without a manager";

  ASSERT_TRUE(SignalInstanceLockHolder(kServiceInstanceName, SIGTERM));
  EXPECT_TRUE(WaitFor([] { return !ServiceRuns(); }, 30s)) << "the service did not end on SIGTERM";
}

TEST(GuiOnDisplay, SigtermEndsTheGuiAfterTheWatchdogRestartedTheService) {
  if (const char* marker = std::getenv(kChildVariable)) {
    WriteFile(marker, "started");
    // Entered while the process has one thread.
    if (!EnterOwnNetwork()) {
      WriteFile(marker, "no-namespace");
      return;
    }
    SigtermAfterTheServiceRanAgain();
    if (!testing::Test::HasFailure()) WriteFile(marker, "done");
    return;
  }
  ExpectDoneOnOwnDisplay(kChildVariable,
                         "GuiOnDisplay.SigtermEndsTheGuiAfterTheWatchdogRestartedTheService",
                         kRunDeadline);
}

}  // namespace
