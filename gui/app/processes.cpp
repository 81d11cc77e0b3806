/*
 * Answers who the process runs as and starts other programs. The identity tests go by effective
 * ids and group membership; the run functions hand the work to the process helpers or the
 * platform's elevated runner and turn the outcome into the text or number their callers test.
 */
#include "gui/app/processes.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common/process_run.h"
#include "gui/app/gui_platform.h"

namespace {

bool InGroup(const char* name) {
  struct group* g = getgrnam(name);
  if (!g) return false;
  // The list from getgroups need not contain the effective group, so that one is compared
  // separately.
  if (getegid() == g->gr_gid) return true;
  // With size 0 getgroups stores nothing and returns the number of groups, which sizes the vector.
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, g->gr_gid) !=
                          groups.begin() + count;
}

}  // namespace

bool RunsAsRoot() {
  static const bool elevated = geteuid() == 0;
  return elevated;
}

bool IsAdminUser() {
  return geteuid() == 0 || InGroup("sudo") || InGroup("wheel") || InGroup("admin");
}

std::string RunConsoleProgram(const std::vector<std::string>& argv, const std::string& work_dir,
                              bool wait) {
  if (!wait) {
    StartDetached(argv, work_dir);
    return "ERROR";
  }
  std::optional<ProcessResult> result = RunAndCapture(argv, work_dir);
  return result ? result->output : std::string("ERROR");
}

int RunElevatedProgram(const std::string& program, const std::vector<std::string>& params,
                       bool wait) {
  switch (GuiElevatedRunner()->Run(program, params, wait)) {
    case ElevatedResult::kDone: return 0;
    case ElevatedResult::kRefused: return 1223;
    case ElevatedResult::kDenied: return 5;
    case ElevatedResult::kNotFound: break;
  }
  return 2;
}
