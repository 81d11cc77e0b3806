/*
 * Runs this same test program a second time under xvfb-run and judges that run by the marker file
 * it writes. ExpectDoneOnOwnDisplay checks for the needed programs, lets RunOnOwnDisplay make up
 * to four attempts, and turns the outcome into a skip or into expectations. StartTrayer and
 * IconEmbedded work on a display that is already up: the latter joins the window tree from
 * xwininfo with the process ids from xprop.
 */
#include "tests/support/gui/x_desktop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

struct XWindow {
  std::string id;
  std::vector<std::string> ancestors;  // nearest first, without the root
};

// Every window below the root, from `xwininfo -root -tree` (children are indented further).
std::vector<XWindow> WindowTree(const std::string& xwininfo) {
  std::string output;
  if (RunProgram({xwininfo, "-root", "-tree"}, EnvironmentWithout({}), &output) != 0) return {};
  std::vector<XWindow> windows;
  std::vector<std::pair<size_t, std::string>> stack;  // indentation, id
  const std::regex line(R"(^( +)(0x[0-9a-f]+) )");
  std::istringstream in(output);
  std::string text;
  bool past_root = false;
  while (std::getline(in, text)) {
    // The root's own line starts with words instead of an id, so it does not match and the root
    // never becomes an ancestor.
    if (text.find("Root window id:") != std::string::npos) past_root = true;
    std::smatch match;
    if (!past_root || !std::regex_search(text, match, line)) continue;
    // Entries indented as far or further are popped, which leaves just this window's ancestors on
    // the stack. With indents 5, 8, 8 the second 8 pops the first and keeps the 5, so both get the
    // same parent.
    const size_t indent = match[1].length();
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    XWindow window{match[2], {}};
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) window.ancestors.push_back(it->second);
    stack.emplace_back(indent, window.id);
    windows.push_back(window);
  }
  return windows;
}

// Takes the number after "= " in xprop's output. Without one, as for a window that lacks the
// property, the result is -1, which is no running process's id.
long WindowPid(const std::string& xprop, const std::string& id) {
  std::string output;
  RunProgram({xprop, "-id", id, "_NET_WM_PID"}, EnvironmentWithout({}), &output);
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(R"(= (\d+))"))) return -1;
  return std::stol(match[1]);
}

}  // namespace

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

// readlink writes no terminating zero, so the string is built from the returned length; a failed
// call gives an empty path.
std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Whole names are compared: dropping DISPLAY leaves WAYLAND_DISPLAY in place.
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) env.push_back(entry);
  }
  return env;
}

std::vector<std::string> MissingDisplayPrograms() {
  std::vector<std::string> missing;
  for (const char* program : {"xvfb-run", "Xvfb", "xauth", "trayer", "xwininfo", "xprop"})
    if (FindProgram(program).empty()) missing.push_back(program);
  return missing;
}

DisplayRun RunOnOwnDisplay(const std::string& child_variable, const std::string& gtest_filter,
                           std::chrono::seconds deadline) {
  TempDir dir;
  const std::string marker = dir / "marker";
  std::vector<std::string> env = EnvironmentWithout(
      {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
       "DBUS_SESSION_BUS_ADDRESS", child_variable});
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back(child_variable + "=" + marker);
  // Starting numbers spread over 100 to 899 by pid keep parallel runs apart: pid 12345 starts at
  // 100 + 345 = 445. With -a xvfb-run moves on to another number when that one is taken.
  const std::vector<std::string> argv = {
      FindProgram("xvfb-run"), "-a", "-n", std::to_string(100 + getpid() % 800), "-s",
      "-screen 0 640x480x24 -nolisten tcp", SelfPath(), "--gtest_filter=" + gtest_filter};
  DisplayRun outcome;
  for (int attempt = 0; attempt < 4 && !outcome.started; ++attempt) {
    unlink(marker.c_str());
    ChildProcess run(argv, env, dir / "run.log");
    outcome.code = run.Wait(deadline);
    // A negative pid signals the whole process group. The second Wait's result is dropped on
    // purpose: code stays nullopt, which tells the caller that the deadline passed.
    if (!outcome.code) {
      kill(-run.Pid(), SIGTERM);  // xvfb-run ends its Xvfb on TERM
      run.Wait(std::chrono::seconds(10));
    }
    outcome.output = run.Output();
    // Only a missing marker leads to another attempt. A test that started and then failed keeps
    // its exit code and is not repeated.
    outcome.started = access(marker.c_str(), F_OK) == 0;
  }
  if (outcome.started) outcome.marker = ReadFile(marker);
  return outcome;
}

std::unique_ptr<ChildProcess> StartTrayer(const std::string& output_file) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{FindProgram("trayer"), "--edge", "top", "--align", "right",
                               "--widthtype", "request", "--height", "24", "--SetDockType",
                               "false", "--SetPartialStrut", "false"},
      EnvironmentWithout({}), output_file);
}

bool IconEmbedded(pid_t trayer) {
  const std::string xwininfo = FindProgram("xwininfo");
  const std::string xprop = FindProgram("xprop");
  for (const XWindow& window : WindowTree(xwininfo)) {
    // A window without ancestors is itself top-level, so it cannot be embedded; skipping it also
    // keeps back() below valid.
    if (window.ancestors.empty()) continue;
    if (WindowPid(xprop, window.id) != getpid()) continue;
    // The top-level ancestor is the last one.
    if (WindowPid(xprop, window.ancestors.back()) == trayer) return true;
  }
  return false;
}

// GTEST_SKIP and the fatal assertion return from this function only, so the calling test goes on
// after it and should have nothing left to do.
void ExpectDoneOnOwnDisplay(const std::string& child_variable, const std::string& gtest_filter,
                            std::chrono::seconds deadline) {
  const std::vector<std::string> missing = MissingDisplayPrograms();
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += " " + name;
    GTEST_SKIP() << "needs" << names << " (scripts/setup installs them); not tested here";
  }
  const DisplayRun run = RunOnOwnDisplay(child_variable, gtest_filter, deadline);
  ASSERT_TRUE(run.started) << "the display never started:\n" << run.output;
  if (run.marker == "no-namespace")
    GTEST_SKIP() << "no network namespace can be made here; not tested";
  EXPECT_EQ(run.marker, "done") << run.output;
  EXPECT_EQ(run.code, 0) << run.output;
}
