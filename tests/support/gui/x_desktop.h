// A test run again on an X display of its own (xvfb-run starting Xvfb) with a real system tray
// (trayer), and the X tools that look into the display's windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// The program's path on PATH; empty when it is not there.
std::string FindProgram(const std::string& name);
// This test program's own path.
std::string SelfPath();
// This process's environment with the named variables left out.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& drop);

// The programs a run on a display of its own needs that are not installed here.
std::vector<std::string> MissingDisplayPrograms();

// The run of this program under xvfb-run. The run finds the marker file's path in
// child_variable, writes the marker first thing (so a display that never came up tells), and
// may write into it what it wants the first run to see.
struct DisplayRun {
  bool started = false;       // the run wrote its marker
  std::string marker;         // what it left in the marker
  std::optional<int> code;    // its exit code; nullopt when it ran past its time
  std::string output;
};
// Runs only the test given by gtest_filter, on a 640x480 display with the platform xcb and no
// session bus (so the tray icon goes through the XEmbed tray). Tries again when the display did
// not start: two runs may pick the same display number at once.
DisplayRun RunOnOwnDisplay(const std::string& child_variable, const std::string& gtest_filter,
                           std::chrono::seconds deadline);
// The first run's side of a test that runs again on its own display: skips with a message where
// the display's programs are missing or the run left "no-namespace" (no network namespace could
// be made), else expects the run to have left "done" and ended with 0.
void ExpectDoneOnOwnDisplay(const std::string& child_variable, const std::string& gtest_filter,
                            std::chrono::seconds deadline);

// trayer along the top edge, its output in output_file.
std::unique_ptr<ChildProcess> StartTrayer(const std::string& output_file);

// A window of this process lies inside a top-level window of the given process (the icon is
// embedded in trayer's window).
bool IconEmbedded(pid_t trayer);
