// Priorities of the log lines of every program: log4cpp's numbers, which the GUI's log hands to
// log4cpp and the service's own log writes by name.
#pragma once

#include <cstdint>

enum LogPriority : uint32_t {
  kLogError = 300,
  kLogWarning = 400,
  kLogInfo = 600,
  kLogDebug = 700,
};
