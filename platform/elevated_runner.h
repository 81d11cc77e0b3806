// Running a program as root: the few installation steps that need it. The user confirms each
// run in the desktop's own prompt.
#pragma once

#include <memory>
#include <string>
#include <vector>

enum class ElevatedResult {
  kDone,      // started (and, when waited for, ended); the program's own exit code is not told
  kRefused,   // the user dismissed the prompt
  kDenied,    // the right could not be obtained
  kNotFound,  // the program or the elevation tool cannot be found or started
};

class ElevatedRunner {
 public:
  virtual ~ElevatedRunner() = default;
  // Runs program with exactly params as root; a bare program name is taken from the system
  // folders. With wait, returns when the program has ended.
  virtual ElevatedResult Run(const std::string& program, const std::vector<std::string>& params,
                             bool wait) = 0;
};

// Through pkexec, itself a bare name taken from the system folders or a path (tests).
std::unique_ptr<ElevatedRunner> MakeElevatedRunner(const std::string& pkexec = "pkexec");
