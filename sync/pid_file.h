// The pid files of the sync programs we start (the helper's edge, the sync page's VardelSync):
// written whole by the one that started the program, and trusted only for a process that is
// still that program, run by the user it was started for.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct PidFileEntry {
  pid_t pid = 0;
  // When the process started (clock ticks since boot, as /proc/PID/stat gives it): a pid that
  // was reused belongs to a process started later. Absent in files of older builds.
  std::optional<unsigned long long> start;
};

// Writes pid and its start time to path whole or not at all (a new file renamed over the old);
// false on failure.
bool WritePidFile(const std::string& path, pid_t pid);

// What path holds, read only when it is a regular file (not a FIFO, device or symbolic link)
// and without waiting for anyone; nullopt when it is none or holds no pid.
std::optional<PidFileEntry> ReadPidFile(const std::string& path);

// The start time of process pid, if it runs.
std::optional<unsigned long long> ProcessStartTime(pid_t pid);

// Whether process pid runs program (a program replaced while it ran still counts); nullopt
// when the kernel hides its executable from us (a non-dumpable process, to all but root).
std::optional<bool> RunsProgram(pid_t pid, const std::string& program);

// The program we started while it runs: the pid in pid_file, of a process whose real and
// effective user is uid, whose name is program's and whose start time is the one written down;
// its executable must be program where the kernel shows it to us (a process that made itself
// non-dumpable hides it from all but root: then the start time must have been written).
std::optional<pid_t> RunningProgram(const std::string& pid_file, const std::string& program,
                                    uid_t uid);
