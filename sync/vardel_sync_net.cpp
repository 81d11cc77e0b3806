// VardelSyncNet: see net_launch.h.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "sync/net_launch.h"

int main(int argc, char** argv) {
  std::string bin, install;
  // Without a known folder, the paths below are taken from the current one.
  if (GetModuleDir(bin) != 0) bin = ".";
  if (GetInstallDir(install) != 0) install = ".";
  NetLaunchSettings settings;
  settings.config_file = install + "/conf/vd_config.cfg";
  settings.helper = bin + "/VardelSyncHelper";
  // Tests put a stand-in of pkexec here; it runs the helper as this user.
  if (const char* pkexec = std::getenv("VARDEL_PKEXEC"); pkexec != nullptr && *pkexec == '/')
    settings.pkexec = pkexec;
  // The key is copied before unsetenv, which may invalidate the pointer from getenv. Removing it
  // from the environment keeps it from being inherited by the processes started later.
  const char* key_env = std::getenv("N2N_KEY");
  std::string key = key_env != nullptr ? key_env : "";
  unsetenv("N2N_KEY");
  std::string err;
  // RunSyncNet gets the arguments without the program name.
  int rc = RunSyncNet(std::vector<std::string>(argv + 1, argv + argc), key, settings, err);
  if (!err.empty()) std::fputs(("VardelSyncNet: " + err).c_str(), stderr);
  return rc;
}
