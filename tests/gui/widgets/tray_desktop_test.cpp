// The tray icon on a real X display with a real system tray (Xvfb and trayer). The test runs
// itself again under xvfb-run; that second run starts trayer, shows the icon through the Qt
// shell and waits until a window of its own process sits inside trayer's window.
#include <QApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gui/widgets/tray_icon.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

constexpr const char* kChildVariable = "VARDEL_TRAY_DESKTOP_CHILD";
constexpr auto kDeadline = std::chrono::seconds(90);

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The environment with these variables left out.
std::vector<std::string> Environment(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) env.push_back(entry);
  }
  return env;
}

struct XWindow {
  std::string id;
  std::vector<std::string> ancestors;  // nearest first, without the root
};

// Every window below the root, from `xwininfo -root -tree` (children are indented further).
std::vector<XWindow> WindowTree(const std::string& xwininfo) {
  std::string output;
  if (RunProgram({xwininfo, "-root", "-tree"}, Environment({}), &output) != 0) return {};
  std::vector<XWindow> windows;
  std::vector<std::pair<size_t, std::string>> stack;  // indentation, id
  const std::regex line(R"(^( +)(0x[0-9a-f]+) )");
  std::istringstream in(output);
  std::string text;
  bool past_root = false;
  while (std::getline(in, text)) {
    if (text.find("Root window id:") != std::string::npos) past_root = true;
    std::smatch match;
    if (!past_root || !std::regex_search(text, match, line)) continue;
    const size_t indent = match[1].length();
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    XWindow window{match[2], {}};
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) window.ancestors.push_back(it->second);
    stack.emplace_back(indent, window.id);
    windows.push_back(window);
  }
  return windows;
}

long WindowPid(const std::string& xprop, const std::string& id) {
  std::string output;
  RunProgram({xprop, "-id", id, "_NET_WM_PID"}, Environment({}), &output);
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(R"(= (\d+))"))) return -1;
  return std::stol(match[1]);
}

// A window of this process lies inside a top-level window of trayer's process.
bool IconEmbedded(pid_t trayer) {
  const std::string xwininfo = FindProgram("xwininfo");
  const std::string xprop = FindProgram("xprop");
  for (const XWindow& window : WindowTree(xwininfo)) {
    if (window.ancestors.empty()) continue;
    if (WindowPid(xprop, window.id) != getpid()) continue;
    // The top-level ancestor is the last one.
    if (WindowPid(xprop, window.ancestors.back()) == trayer) return true;
  }
  return false;
}

void WriteMarker(const char* path, const std::string& text) { WriteFile(path, text); }

// Runs on the Xvfb display (the second run).
void ShowIconInTrayer(const char* marker) {
  WriteMarker(marker, "started");
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TempDir dir;
  ChildProcess trayer({FindProgram("trayer"), "--edge", "top", "--align", "right",
                       "--widthtype", "request", "--height", "24", "--SetDockType", "false",
                       "--SetPartialStrut", "false"},
                      Environment({}), dir / "trayer.log");
  auto tray_available = [] {
    QCoreApplication::processEvents();
    return QSystemTrayIcon::isSystemTrayAvailable();
  };
  ASSERT_TRUE(WaitFor(tray_available, kDeadline)) << trayer.Output();

  QtTrayShell shell;
  CTrayIcon tray(&shell);
  ASSERT_TRUE(tray.SetIcon(LoadIconResource(174), QString("Vardel")));
  const bool embedded = WaitFor(
      [&] {
        QCoreApplication::processEvents();
        return IconEmbedded(trayer.Pid());
      },
      kDeadline);
  EXPECT_TRUE(embedded) << trayer.Output();
  if (embedded) WriteMarker(marker, "embedded");
  trayer.Signal(SIGTERM);
  trayer.Wait(std::chrono::seconds(10));
}

TEST(TrayDesktopTest, IconIsEmbeddedInARealTray) {
  if (const char* marker = std::getenv(kChildVariable)) {
    ShowIconInTrayer(marker);
    return;
  }
  const std::string xvfb_run = FindProgram("xvfb-run");
  if (xvfb_run.empty() || FindProgram("Xvfb").empty() || FindProgram("trayer").empty() ||
      FindProgram("xwininfo").empty() || FindProgram("xprop").empty()) {
    GTEST_SKIP() << "needs xvfb-run, Xvfb, trayer, xwininfo and xprop (scripts/setup installs "
                    "them); the icon on a real system tray is not tested here";
  }
  TempDir dir;
  const std::string marker = dir / "marker";
  std::vector<std::string> env = Environment(
      {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
       "DBUS_SESSION_BUS_ADDRESS", kChildVariable});
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back(std::string(kChildVariable) + "=" + marker);
  const std::vector<std::string> argv = {
      xvfb_run, "-a", "-n", std::to_string(100 + getpid() % 800), "-s",
      "-screen 0 640x480x24 -nolisten tcp", SelfPath(),
      "--gtest_filter=TrayDesktopTest.IconIsEmbeddedInARealTray"};
  // Two runs starting at once may pick the same display number; the loser's Xvfb does not
  // start and the run never reaches the test, so it is tried again.
  std::optional<int> code;
  std::string output;
  for (int attempt = 0; attempt < 4; ++attempt) {
    unlink(marker.c_str());
    ChildProcess run(argv, env, dir / "run.log");
    code = run.Wait(2 * kDeadline + std::chrono::seconds(30));
    if (!code) {
      kill(-run.Pid(), SIGTERM);  // xvfb-run ends its Xvfb on TERM
      run.Wait(std::chrono::seconds(10));
    }
    output = run.Output();
    if (access(marker.c_str(), F_OK) == 0) break;
  }
  ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the display never started:\n" << output;
  EXPECT_EQ(ReadFile(marker), "embedded") << output;
  EXPECT_EQ(code, 0) << output;
}

}  // namespace
