// Running programs with argument vectors (never through a shell).
// No Qt here: the command tool builds the console runner from the same source.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;   // 128 + signal number when the program was killed
  // Standard output, with standard error merged in the order written unless it is kept apart.
  std::string output;
  std::string errors;   // standard error when kept apart
  bool timed_out = false;  // it outlived its time-out and was killed
};

// How long a program may run before it is killed, unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kDefaultRunTimeout{60000};

struct RunOptions {
  std::string work_dir;  // the current folder when empty
  // The program and every process it started (its process group) are killed then.
  std::chrono::milliseconds timeout = kDefaultRunTimeout;
  // Standard error goes to ProcessResult::errors instead of the output: for programs whose
  // output is parsed and whose complaints must not read as an answer.
  bool errors_apart = false;
  // The program's standard input: these bytes in a private memory file (mode 0600, on no disk),
  // for what must not be on its command line, e.g. a secret. Empty: /dev/null.
  std::string input;
};

// A bare program name is looked up in the system folders only (/usr/local/sbin, /usr/local/bin,
// /usr/sbin, /usr/bin, /sbin, /bin), never through PATH; a name holding "/" stays as it is.
// Empty when no executable file of that name exists there.
std::string ResolveSystemProgram(const std::string& name);

// Runs argv to its end (or its time-out) and collects its output. nullopt when the pipe or the
// process cannot be made.
std::optional<ProcessResult> RunAndCapture(const std::vector<std::string>& argv,
                                           const RunOptions& options);
std::optional<ProcessResult> RunAndCapture(const std::vector<std::string>& argv,
                                           const std::string& work_dir = {});
// Starts argv with its output discarded and reaps it in the background; false when it cannot be
// started. With own_session it runs in a session of its own (setsid), so that the end of the
// caller's terminal or process group does not reach it.
bool StartDetached(const std::vector<std::string>& argv, const std::string& work_dir = {},
                   bool own_session = false);

// How a child tied to its parent is set up: its standard descriptors (-1: /dev/null), its
// current folder (kept when empty) and its whole environment.
struct TiedSpawn {
  int in = -1, out = -1, err = -1;
  std::string work_dir;
  std::vector<std::string> env;
};

// This process's environment without the variables named, followed by the entries added.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& names,
                                            const std::vector<std::string>& added = {});

// Starts argv[0] (a path) as a child that ends with its parent: it gets SIGTERM when the thread
// that started it ends (PR_SET_PDEATHSIG, set before exec), and it gives up before exec when the
// parent already went in the meantime. Its signal mask is empty and SIGPIPE is back at its
// default. The pid, or -errno when it could not be started (exec included).
pid_t SpawnTied(const std::vector<std::string>& argv, const TiedSpawn& how);
