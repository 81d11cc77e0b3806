// Start-up, stop and the login task of the service.
#pragma once

#include <string>

// Result codes of the start-up.
enum : int {
  kResultAnotherInstance = 4124,
  kResultDatabase = 4125,
  kResultLogFile = 4126,
};

using ServiceStep = int (*)();

int Service_InitProgram();
int Service_Exit();
int Service_RaisePriority();
// Runs the steps in order; -1 at the first step that fails, else 0.
int Service_RunFunctionList(const ServiceStep* steps);
void OS_InitSysInfo();
std::string OS_GetVersionName();
int UserOp();
