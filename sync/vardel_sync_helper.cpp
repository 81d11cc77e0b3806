// VardelSyncHelper: see sync_helper.h.
#include <unistd.h>

#include <cstdio>

#include "sync/sync_helper.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string err;
  int rc = RunSyncHelper(args, HelperPathsFromEnvironment(), STDIN_FILENO, err);
  // The message is printed whenever there is one, whatever rc is; the exit code alone carries the
  // result.
  if (!err.empty()) std::fputs(("VardelSyncHelper: " + err).c_str(), stderr);
  return rc;
}
