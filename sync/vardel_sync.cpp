// VardelSync: see sync_launch.h. "-socket 8679" serves the current folder (the primary); any
// other arguments are unison's (the secondary), passed on as they are, never through a shell.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "sync/sync_launch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program_folder;
  SyncLaunchSettings settings = SyncLaunchSettingsFor(
      GetModuleDir(program_folder) == 0 ? program_folder : std::string("."));
  if (args == std::vector<std::string>{"-socket", std::to_string(kSyncPort)}) {
    char* folder = realpath(".", nullptr);
    if (folder == nullptr) return 1;
    std::string root = folder;
    std::free(folder);
    RemoveUnisonTempFiles(root);
    return ServeFolder(root, settings);
  }
  if (std::string root = LocalRoot(args); !root.empty()) RemoveUnisonTempFiles(root);
  setenv("UNISON", settings.archive.c_str(), 0);
  // The sync page's worker runs one client at a time: a lock in its archive is a killed one's.
  RemoveUnisonLocks(std::getenv("UNISON"));
  std::vector<char*> unison_argv = {settings.unison.data()};
  for (std::string& a : args) unison_argv.push_back(a.data());
  unison_argv.push_back(nullptr);
  execv(settings.unison.c_str(), unison_argv.data());
  std::perror("VardelSync: unison");
  return 127;
}
