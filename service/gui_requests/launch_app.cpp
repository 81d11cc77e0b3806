/*
 * Starts the GUI program in a given login session through a replaceable launcher. A request is
 * decoded, its command line is compared with the paths from AllowedGuiPrograms, and only an exact
 * match reaches the launcher. The launcher pointer is shared state behind a mutex.
 */
#include "service/gui_requests/launch_app.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/file_util.h"
#include "common/gui_protocol.h"
#include "service/state/globals.h"
#include "service/log/clog.h"

namespace {

std::mutex g_LauncherMutex;
std::shared_ptr<SessionLauncher> g_Launcher;

std::shared_ptr<SessionLauncher> TheLauncher() {
  std::lock_guard lock(g_LauncherMutex);
  // Made on first use, and again after SetSessionLauncher was given a null pointer.
  if (!g_Launcher) g_Launcher = MakeSessionLauncher();
  // The caller gets its own reference, so Launch runs without the mutex and a replacement
  // meanwhile does not destroy the launcher in use.
  return g_Launcher;
}

}  // namespace

void SetSessionLauncher(std::shared_ptr<SessionLauncher> launcher) {
  std::lock_guard lock(g_LauncherMutex);
  g_Launcher = std::move(launcher);
}

std::vector<std::string> AllowedGuiPrograms() {
  std::vector<std::string> programs;
  std::string program_dir;
  if (GetModuleDir(program_dir) == 0 && !program_dir.empty())
    programs.push_back(program_dir + "/" + kGuiProgramName);
  // An unknown folder adds no entry; with both unknown the list is empty and every request is
  // refused.
  if (!g_InstallDir.empty()) programs.push_back(g_InstallDir + "/" + kGuiProgramName);
  return programs;
}

bool LaunchAppIntoDifferentSession(std::span<const uint8_t> body) {
  std::optional<ExecRequest> exec = DecodeExecRequest(body);
  if (!exec || exec->session == 0) return false;
  const uint32_t session = exec->session;
  const std::string& command_line = exec->command;

  // Only our own GUI, and nothing else on the line: the request must not become a way to run
  // any program in the user's session.
  std::vector<std::string> allowed = AllowedGuiPrograms();
  if (std::find(allowed.begin(), allowed.end(), command_line) == allowed.end()) {
    VLOG_ERROR(kTagShow, "refused to start \"%.300s\": not the GUI program.", command_line.c_str());
    return false;
  }
  std::string error;
  // The whole command line is both the program and its single argv entry. It is not split, so a
  // space in the folder name does no harm.
  if (!TheLauncher()->Launch(session, command_line, {command_line}, error)) {
    VLOG_ERROR(kTagShow, "%s", error.c_str());
    return false;
  }
  return true;
}
