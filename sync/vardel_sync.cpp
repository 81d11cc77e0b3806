// VardelSync: see sync_launch.h. "-socket 8679" serves the current folder (the primary); any
// other arguments are unison's (the secondary), passed on as they are, never through a shell.
// Started by the secondary's unison as its remote shell (VARDEL_SYNC_RELAY set), it is the
// authenticated link to the primary. Nothing runs without the pair's key in VARDEL_SYNC_KEY.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "sync/sync_channel.h"
#include "sync/sync_launch.h"

int main(int argc, char** argv) {
  // It holds the pair's key: no core file (which would land in the synced folder), and no
  // reading of its memory by other processes of the user.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    std::fputs("VardelSync: cannot keep its memory to itself\n", stderr);
    return kSyncExitFailed;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program_folder;
  SyncLaunchSettings settings = SyncLaunchSettingsFor(
      GetModuleDir(program_folder) == 0 ? program_folder : std::string("."));
  std::optional<std::string> key = TakeSyncKey();
  if (!key) {
    std::fputs("VardelSync: no key in VARDEL_SYNC_KEY; nothing is served or reached\n", stderr);
    return kSyncExitBadUse;
  }
  if (const char* relay = std::getenv("VARDEL_SYNC_RELAY")) {
    // unison's arguments for a remote shell (host, "unison -server") say nothing we need.
    const std::string target = relay;
    unsetenv("VARDEL_SYNC_RELAY");
    return RunSyncRelay(target, settings, *key);
  }
  if (args == std::vector<std::string>{"-socket", std::to_string(kSyncPort)}) {
    char* folder = realpath(".", nullptr);
    if (folder == nullptr) return kSyncExitFailed;
    std::string root = folder;
    std::free(folder);
    RemoveUnisonTempFiles(root);
    return ServeFolder(root, settings, *key);
  }
  return RunSyncClient(args, settings, *key);
}
