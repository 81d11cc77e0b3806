// The real programs under CSyncLogic: VardelSync as our child, VardelSyncNet waited for, the
// root helper through the GUI's elevation layer. Argument vectors only; no shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/process_run.h"
#include "common/unique_fd.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"
#include "gui/sync/sync_logic.h"
#include "sync/pid_file.h"
#include "sync/sync_helper.h"
#include "sync/sync_launch.h"

extern char** environ;

namespace {

// Our programs end with the thread that started them: VardelSync with the worker (which stops
// it anyway), VardelSyncNet with the caller that waits for it, and both with the GUI.
std::optional<pid_t> Spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& work_dir,
                           int error_fd) {
  TiedSpawn how;
  how.err = error_fd;
  how.work_dir = work_dir;
  how.env = env;
  const pid_t pid = SpawnTied(argv, how);
  if (pid < 0) return std::nullopt;
  return pid;
}

// Secrets never go to a program that does not need them.
const std::vector<std::string> kSecretNames = {"N2N_KEY", "VARDEL_SYNC_KEY", "VARDEL_SYNC_RELAY"};

class RealSyncPrograms : public SyncPrograms {
 public:
  explicit RealSyncPrograms(SyncSettings settings) : settings_(std::move(settings)) {}
  ~RealSyncPrograms() override { StopSync(); }

  bool TunPresent() override { return access(HelperPaths().tun.c_str(), F_OK) == 0; }

  bool LoadTun() override {
    GuiElevatedRunner()->Run(Helper(), {"load-tun"}, true);
    return TunPresent();
  }

  bool StartNet(const std::string& account, const std::string& key,
                const std::string& address) override {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    std::optional<pid_t> pid =
        Spawn({settings_.program_dir + "/VardelSyncNet", "-c", account, "-a", address},
              EnvironmentWithout(kSecretNames, {"N2N_KEY=" + key}), {}, write_end.Get());
    write_end.Reset();
    if (!pid) {
      Log("VardelSyncNet cannot be started");
      return false;
    }
    // Its complaints say why joining failed (no supernode set, the helper refused): logged.
    std::string errors;
    auto deadline = std::chrono::steady_clock::now() + settings_.net_timeout;
    for (;;) {
      pollfd fd{read_end.Get(), POLLIN, 0};
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0 || poll(&fd, 1, left) <= 0) break;
      char buffer[512];
      ssize_t n = read(read_end.Get(), buffer, sizeof buffer);
      if (n <= 0) break;
      if (errors.size() < 4096) errors.append(buffer, size_t(n));
    }
    int status = 0;
    if (waitpid(*pid, &status, WNOHANG) == 0) {
      kill(*pid, SIGKILL);
      errors += "VardelSyncNet did not end in time\n";
      waitpid(*pid, &status, 0);
    }
    if (!errors.empty()) Log(errors);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool NetRunning() override {
    return RunningEdge(settings_.run_dir, HelperPaths().edge, getuid()).has_value();
  }

  bool StopNet() override {
    GuiElevatedRunner()->Run(Helper(), {"stop"}, true);
    return !NetRunning();
  }

  bool StartSync(const std::vector<std::string>& args, const std::string& work_dir,
                 const std::string& key) override {
    StopSync();
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<pid_t> pid =
        Spawn(argv, EnvironmentWithout(kSecretNames, {"VARDEL_SYNC_KEY=" + key}), work_dir, -1);
    std::lock_guard guard(lock_);
    sync_pid_ = pid.value_or(-1);
    exit_code_.reset();
    // A run of the program that ends without stopping it leaves this behind for the next.
    if (pid && !WritePidFile(PidFile(), *pid)) Log("the pid file of VardelSync cannot be written");
    return pid.has_value();
  }

  bool SyncRunning() override {
    std::lock_guard guard(lock_);
    if (sync_pid_ <= 0) return false;
    int status = 0;
    if (waitpid(sync_pid_, &status, WNOHANG) == 0) return true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    sync_pid_ = -1;
    return false;
  }

  std::optional<int> SyncExitCode() override {
    std::lock_guard guard(lock_);
    return exit_code_;
  }

  void StopSync() override {
    std::lock_guard guard(lock_);
    exit_code_.reset();
    if (sync_pid_ > 0) {
      kill(sync_pid_, SIGTERM);
      if (!Gone([this] { return waitpid(sync_pid_, nullptr, WNOHANG) != 0; })) {
        kill(sync_pid_, SIGKILL);
        waitpid(sync_pid_, nullptr, 0);
      }
      sync_pid_ = -1;
    }
    // Not our child: one that an ended run of the program started, still ours by its program.
    auto left_over = [this] { return RunningProgram(PidFile(), Program(), getuid()); };
    if (std::optional<pid_t> left = left_over()) {
      kill(*left, SIGTERM);
      if (!Gone([&] { return !left_over(); })) kill(*left, SIGKILL);
    }
    unlink(PidFile().c_str());
  }

 private:
  std::string Helper() const { return settings_.program_dir + "/VardelSyncHelper"; }
  std::string Program() const { return settings_.conf_dir + "/VardelSync"; }
  std::string PidFile() const { return settings_.conf_dir + "/" + kSyncPidFile; }

  // Waits up to 5 s for gone to hold.
  static bool Gone(const std::function<bool()>& gone) {
    for (int i = 0; i < 250; ++i) {
      if (gone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return gone();
  }

  static void Log(const std::string& text) {
    CVDLog::GetInstance()->Write(kGuiLogTag, 400, "CSyncLogic::BuildNetBatch", __LINE__, "%s",
                                 text.c_str());
  }

  SyncSettings settings_;
  std::mutex lock_;
  pid_t sync_pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace

std::shared_ptr<SyncPrograms> MakeSyncPrograms(const SyncSettings& settings) {
  return std::make_shared<RealSyncPrograms>(settings);
}
