// A program started by a test, its standard output and error captured in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // error_file, when given, takes standard error apart from standard output.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& output_file, const std::string& error_file = {});
  ~ChildProcess();  // kills a program still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Exit code (128 + signal when killed), or nullopt when still running after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_file_;
};

// Runs a program to its end; returns its exit code and fills output (stdout and stderr).
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* output = nullptr);

// Polls cond every 20 ms until it holds or timeout passes.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout);
