// Running programs with argument vectors (never through a shell).
// No Qt here: the command tool builds the console runner from the same source.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;   // 128 + signal number when the program was killed
  std::string output;   // standard output and standard error, merged in the order written
};

// A bare program name is looked up in the system folders only (/usr/local/sbin, /usr/local/bin,
// /usr/sbin, /usr/bin, /sbin, /bin), never through PATH; a name holding "/" stays as it is.
// Empty when no executable file of that name exists there.
std::string ResolveSystemProgram(const std::string& name);

// Runs argv to its end in work_dir (the current folder when empty) and collects its output.
// nullopt when the pipe or the process cannot be made.
std::optional<ProcessResult> RunAndCapture(const std::vector<std::string>& argv,
                                           const std::string& work_dir = {});
// Starts argv with its output discarded and reaps it in the background; false when it cannot be
// started.
bool StartDetached(const std::vector<std::string>& argv, const std::string& work_dir = {});
