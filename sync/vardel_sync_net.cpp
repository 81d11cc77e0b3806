// VardelSyncNet: see net_launch.h.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync/net_launch.h"

int main(int argc, char** argv) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string bin = n > 0 ? std::string(path, size_t(n)) : std::string("./VardelSyncNet");
  bin = bin.substr(0, bin.rfind('/'));
  NetLaunchSettings settings;
  settings.config_file = bin.substr(0, bin.rfind('/')) + "/conf/vd_config.cfg";
  settings.helper = bin + "/VardelSyncHelper";
  // Tests put a stand-in of pkexec here; it runs the helper as this user.
  if (const char* pkexec = std::getenv("VARDEL_PKEXEC"); pkexec != nullptr && *pkexec == '/')
    settings.pkexec = pkexec;
  const char* key_env = std::getenv("N2N_KEY");
  std::string key = key_env != nullptr ? key_env : "";
  unsetenv("N2N_KEY");
  std::string err;
  int rc = RunSyncNet(std::vector<std::string>(argv + 1, argv + argc), key, settings, err);
  if (!err.empty()) std::fputs(("VardelSyncNet: " + err).c_str(), stderr);
  return rc;
}
