/*
 * Hibernates by running systemctl as a child process and waiting for its exit status; which
 * program to run is settled once, at construction.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/power_control.h"

extern char** environ;

namespace {

class LogindPowerControl : public PowerControl {
 public:
  LogindPowerControl() {
    const char* program = std::getenv("VARDEL_SYSTEMCTL");
    systemctl_ = program && *program ? program : "systemctl";
  }

  bool Hibernate() override {
    std::string verb = "hibernate";
    char* argv[] = {systemctl_.data(), verb.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, systemctl_.c_str(), nullptr, nullptr, argv, environ) != 0)
      return false;
    int status = 0;
    // A signal can interrupt the wait; trying again on EINTR still collects the child and its
    // status.
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string systemctl_;
};

}  // namespace

std::unique_ptr<PowerControl> MakePowerControl() { return std::make_unique<LogindPowerControl>(); }
