/*
 * Starts programs for tests with fork and execve and reaps them by polling. The child writes
 * straight into a file, so no pipe can fill up and block it, and Output can read the file at any
 * time. Wait keeps the exit status once the child is reaped; Signal and the destructor look at it
 * first, because a reaped pid may already belong to another process.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

// The pointers lead into items, which must outlive the result; execve needs the closing null.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& output_file,
                           const std::string& error_file)
    : output_file_(output_file) {
  // Built before the fork, so that the child needs no heap, whose lock another thread may have
  // held at that moment.
  auto args = CStrings(argv);
  auto envp = CStrings(env);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    int error_fd = error_file.empty()
                       ? fd
                       : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 1);
    if (error_fd >= 0) dup2(error_fd, 2);
    if (null_fd >= 0) dup2(null_fd, 0);
    setpgid(0, 0);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails; _exit skips exit handlers and stdio buffers copied from the
    // test.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

void ChildProcess::Signal(int sig) const {
  if (!status_) kill(pid_, sig);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::Output() const { return ReadFile(output_file_); }

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* output) {
  char name[] = "/tmp/vardel-run-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  int code;
  {
    ChildProcess child(argv, env, name);
    // -1 means 120 seconds passed; the destructor then kills the child before the file is
    // unlinked.
    code = child.Wait(std::chrono::seconds(120)).value_or(-1);
    if (output) *output = child.Output();
  }
  unlink(name);
  return code;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
