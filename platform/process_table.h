// The processes of the machine by program name: is one running, end them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // A process (not a zombie) whose program name equals name, ignoring case.
  virtual bool IsRunning(const std::string& name) = 0;
  // Kills (SIGKILL) the processes of that name that belong to our own user, never this one,
  // and waits briefly for them to go; true when none of that name runs any more.
  virtual bool Kill(const std::string& name) = 0;
};

// Over /proc.
std::unique_ptr<ProcessTable> MakeProcessTable();

// The pieces of the /proc table.

struct ProcessEntry {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string name;  // file name of the program (the executable, else argv[0], else the comm)
  bool zombie = false;
};
// The processes found in /proc.
std::vector<ProcessEntry> ListProcesses();
