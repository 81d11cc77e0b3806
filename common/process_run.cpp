#include "common/process_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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
  // Standard input is never the GUI's: a program that asks for input sees its end at once.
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

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  DIR* dir = opendir("/proc");
  if (!dir) return list;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string base = std::string("/proc/") + entry->d_name;
    struct stat st;
    if (stat(base.c_str(), &st) != 0) continue;
    ProcessEntry p;
    p.pid = static_cast<pid_t>(pid);
    p.uid = st.st_uid;
    // "pid (comm) state ...": the comm may hold blanks and parentheses, the state follows the
    // last ")".
    std::string stat_text = ReadSmallFile(base + "/stat");
    size_t open_paren = stat_text.find('(');
    size_t close_paren = stat_text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren)
      continue;
    std::string comm = stat_text.substr(open_paren + 1, close_paren - open_paren - 1);
    p.zombie = close_paren + 2 < stat_text.size() &&
               (stat_text[close_paren + 2] == 'Z' || stat_text[close_paren + 2] == 'X');
    char target[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() &&
          exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      p.name = BaseName(exe);
    } else {
      std::string cmdline = ReadSmallFile(base + "/cmdline");
      std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
      p.name = argv0.empty() ? comm : BaseName(argv0);
    }
    list.push_back(std::move(p));
  }
  closedir(dir);
  return list;
}
