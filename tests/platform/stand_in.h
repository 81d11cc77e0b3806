// A stand-in for a program that a platform layer runs: a shell script that writes its
// arguments, one a line, to a file, prints a text and exits with a code.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.h"

inline std::string WriteStandIn(const TempDir& dir, const std::string& name,
                                const std::string& args_file, const std::string& output = {},
                                int exit_code = 0) {
  std::string path = dir / name;
  WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file + "'\nprintf '%s' '" +
                      output + "'\nexit " + std::to_string(exit_code) + "\n");
  chmod(path.c_str(), 0755);
  return path;
}
