// The real programs under CSyncLogic: VardelSync as our child, VardelSyncNet waited for, the
// root helper through the GUI's elevation layer. Argument vectors only; no shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/unique_fd.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"
#include "gui/sync/sync_logic.h"
#include "sync/sync_helper.h"

extern char** environ;

namespace {

// The environment of this process without name, plus the entries added.
std::vector<std::string> Environment(const std::string& name,
                                     const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with(name + "=")) env.emplace_back(*e);
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

std::optional<pid_t> Spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& work_dir,
                           int error_fd) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (error_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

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
              Environment("N2N_KEY", {"N2N_KEY=" + key}), {}, write_end.Get());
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
    return RunningEdge(settings_.run_dir, HelperPaths().edge).has_value();
  }

  bool StopNet() override {
    GuiElevatedRunner()->Run(Helper(), {"stop"}, true);
    return !NetRunning();
  }

  bool StartSync(const std::vector<std::string>& args, const std::string& work_dir) override {
    StopSync();
    std::vector<std::string> argv = {settings_.conf_dir + "/VardelSync"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<pid_t> pid = Spawn(argv, Environment("N2N_KEY", {}), work_dir, -1);
    std::lock_guard guard(lock_);
    sync_pid_ = pid.value_or(-1);
    return pid.has_value();
  }

  bool SyncRunning() override {
    std::lock_guard guard(lock_);
    if (sync_pid_ <= 0) return false;
    if (waitpid(sync_pid_, nullptr, WNOHANG) == 0) return true;
    sync_pid_ = -1;
    return false;
  }

  void StopSync() override {
    std::lock_guard guard(lock_);
    if (sync_pid_ <= 0) return;
    kill(sync_pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (waitpid(sync_pid_, nullptr, WNOHANG) != 0) {
        sync_pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(sync_pid_, SIGKILL);
    waitpid(sync_pid_, nullptr, 0);
    sync_pid_ = -1;
  }

 private:
  std::string Helper() const { return settings_.program_dir + "/VardelSyncHelper"; }
  static void Log(const std::string& text) {
    CVDLog::GetInstance()->Write(kGuiLogTag, 400, "CSyncLogic::BuildNetBatch", __LINE__, "%s",
                                 text.c_str());
  }

  SyncSettings settings_;
  std::mutex lock_;
  pid_t sync_pid_ = -1;
};

}  // namespace

std::shared_ptr<SyncPrograms> MakeSyncPrograms(const SyncSettings& settings) {
  return std::make_shared<RealSyncPrograms>(settings);
}
