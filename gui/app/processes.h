// Who the GUI runs as, and the programs it runs: console programs for their output, programs
// as root.
#pragma once

#include <string>
#include <vector>

bool RunsAsRoot();   // effective user root; computed once
bool IsAdminUser();  // root, or a member of "sudo", "wheel" or "admin"

// Runs argv (argv[0] taken from the system folders unless it holds "/") and returns its output
// with standard error merged; "ERROR" when it cannot be started, and also without wait (the
// program then runs on with its output discarded).
std::string RunConsoleProgram(const std::vector<std::string>& argv, const std::string& work_dir,
                              bool wait);
// Runs program with params as root. 0 when started (and, with wait, when it has ended), 1223
// when the user refused the prompt, 5 when the right could not be obtained, 2 when the program
// or the elevation tool cannot be found or started: the first platform's numbers, which the
// callers test.
int RunElevatedProgram(const std::string& program, const std::vector<std::string>& params,
                       bool wait);
