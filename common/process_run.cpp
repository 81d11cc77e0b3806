#include "common/process_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                          "/usr/bin",        "/sbin",           "/bin"};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> ArgPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts argv[0] (resolved) with stdout and stderr on out_fd; -errno on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& work_dir, int out_fd) {
  if (argv.empty()) return -EINVAL;
  std::string program = ResolveSystemProgram(argv[0]);
  if (program.empty()) return -ENOENT;
  FileActions actions;
  // Standard input is never the caller's: a program that asks for input sees its end at once.
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
  posix_spawn_file_actions_adddup2(actions.get(), out_fd, 2);
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), work_dir.c_str());
  std::vector<char*> args = ArgPointers(argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, args.data(), environ);
  if (rc != 0) return -rc;
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string ResolveSystemProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  for (const char* folder : kSystemFolders) {
    std::string candidate = std::string(folder) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

std::optional<ProcessResult> RunAndCapture(const std::vector<std::string>& argv,
                                           const std::string& work_dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = Spawn(argv, work_dir, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  ProcessResult result;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  result.exit_code = WaitExit(pid);
  return result;
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& work_dir) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return false;
  pid_t pid = Spawn(argv, work_dir, null_fd);
  close(null_fd);
  if (pid < 0) return false;
  std::thread([pid] { WaitExit(pid); }).detach();
  return true;
}
