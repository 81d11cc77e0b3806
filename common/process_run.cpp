/*
 * Runs other programs by argument vector in three ways: captured to their end or time-out,
 * detached with output discarded, or tied to the life of the thread that starts them. The first
 * two go through Spawn, which resolves the name and sets up posix_spawn; SpawnTied forks itself,
 * since it needs steps between fork and exec that posix_spawn does not offer. Descriptors opened
 * here are close-on-exec, so a child keeps just the copies placed on 0, 1 and 2. WaitExit reaps
 * the children, but a pid returned by SpawnTied is the caller's to reap.
 */
#include "common/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                          "/usr/bin",        "/sbin",           "/bin"};

// Ties the file actions to a scope, so that they are destroyed on each return path of Spawn. A
// copy would destroy the same object twice, hence the deleted copying.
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

// The pointers lead into the strings of argv, so argv must outlive the result unchanged. The
// closing nullptr is the end mark that exec needs; SpawnTied builds its environment block the same
// way.
std::vector<char*> ArgPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// A memory file holding bytes, read from its start; -1 when it can't be made.
int InputFile(const std::string& bytes) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  // A write may take fewer bytes than asked, so the loop moves on by what was taken; the size
  // check below turns an early end into a failure.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The child's copy shares this file offset: without the rewind it would start at the end and
  // read nothing.
  if (done != bytes.size() || fchmod(fd, 0600) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Starts argv[0] (resolved) with stdin from in_fd (-1: /dev/null), stdout on out_fd and stderr
// on err_fd; -errno on failure. flags: POSIX_SPAWN_SETPGROUP (a process group of its own, so a
// time-out ends everything it started) or POSIX_SPAWN_SETSID.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& work_dir, int out_fd,
            int err_fd, short flags = 0, int in_fd = -1) {
  if (argv.empty()) return -EINVAL;
  std::string program = ResolveSystemProgram(argv[0]);
  if (program.empty()) return -ENOENT;
  FileActions actions;
  // Standard input is never the caller's: a program that asks for input sees its end at once.
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(actions.get(), in_fd, 0);
  else
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose close-on-exec, so they survive exec while the originals close.
  // When out_fd and err_fd are the same pipe, both streams land there in the order written.
  posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
  posix_spawn_file_actions_adddup2(actions.get(), err_fd, 2);
  // The folder changes before exec, so a relative program path holding "/" is looked up from
  // work_dir.
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), work_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (flags != 0) {
    posix_spawnattr_setflags(&attr, flags);
    // Group 0 makes the child's pid its group id, which is what lets RunAndCapture kill the whole
    // group with -pid.
    if (flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<char*> args = ArgPointers(argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), actions.get(), &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno; negated, it cannot be taken for
  // a pid.
  if (rc != 0) return -rc;
  return pid;
}

// Blocks until the child ends. An exit with 3 gives 3, a death by SIGKILL (9) gives 137, and a
// failed waitpid gives -1.
int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// The first folder with a match wins, so /usr/local hides a program of the same name in /usr/bin.
// Links are followed; a directory of that name is passed over.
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
  RunOptions options;
  options.work_dir = work_dir;
  return RunAndCapture(argv, options);
}

std::optional<ProcessResult> RunAndCapture(const std::vector<std::string>& argv,
                                           const RunOptions& options) {
  int out[2];
  // Close-on-exec from the start: a child started by another thread meanwhile would otherwise keep
  // the write end past its exec and delay the end of output.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  int err[2] = {-1, -1};
  if (options.errors_apart && pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  // Here -1 means either no input or a failed memory file; the test below tells them apart, and in
  // the second case pid stays -EIO and nothing is started.
  const int in = options.input.empty() ? -1 : InputFile(options.input);
  pid_t pid = -EIO;
  if (options.input.empty() || in >= 0)
    pid = Spawn(argv, options.work_dir, out[1], options.errors_apart ? err[1] : out[1],
                POSIX_SPAWN_SETPGROUP, in);
  if (in >= 0) close(in);
  // Our write ends must go before reading: while they are open, read never reports the end and
  // each run would last until its time-out.
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  if (pid < 0) {
    close(out[0]);
    if (err[0] >= 0) close(err[0]);
    return std::nullopt;
  }
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // poll skips entries with a negative descriptor, so an unused errors pipe and pipes closed later
  // can stay in the array.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open_fds = err[0] >= 0 ? 2 : 1;
  char buffer[4096];
  // Until both pipes are closed: a program that exits but leaves a child holding them is still
  // running as far as its output goes, and the time-out ends that child too.
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // The cap keeps the value within int. A time-out of 3600000 ms just takes several rounds of at
    // most 1000000 ms, since the time left is worked out anew each round.
    int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, hang-up included: it yields the bytes still in the pipe, then
      // 0, which closes it. Serving both pipes each round keeps the program from blocking on a
      // full one.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  // The kill comes before the wait: until it is reaped, the pid cannot pass to another process, so
  // -pid still names our group.
  if (result.timed_out) kill(-pid, SIGKILL);
  result.exit_code = WaitExit(pid);
  return result;
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& work_dir,
                   bool own_session) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return false;
  pid_t pid = Spawn(argv, work_dir, null_fd, null_fd, own_session ? POSIX_SPAWN_SETSID : 0);
  close(null_fd);
  if (pid < 0) return false;
  // The thread exists to reap the child, which would otherwise stay a zombie as long as this
  // process runs.
  std::thread([pid] { WaitExit(pid); }).detach();
  return true;
}

// Names are compared whole, up to "=": leaving out "LANG" drops "LANG=C" but keeps "LANGUAGE=en".
// Added entries replace nothing, so a variable to be changed belongs in both lists.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& names,
                                            const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (std::find(names.begin(), names.end(), entry.substr(0, entry.find('='))) == names.end())
      env.emplace_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

pid_t SpawnTied(const std::vector<std::string>& argv, const TiedSpawn& how) {
  if (argv.empty()) return -EINVAL;
  // Everything the child needs is made here: after fork it may only make async-signal-safe
  // calls (the caller may have other threads).
  std::vector<char*> args = ArgPointers(argv);
  std::vector<char*> envp = ArgPointers(how.env);
  const char* work_dir = how.work_dir.empty() ? nullptr : how.work_dir.c_str();
  // Carries the child's errno back. Exec closes the write end, so the parent reads 0 bytes on
  // success and an int when a step failed; the call therefore blocks until exec or failure.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -errno;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return -error;
  }
  if (pid == 0) {
    auto fail = [&](int error) {
      // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
      // its parent.
      [[maybe_unused]] ssize_t n = write(report[1], &error, sizeof error);
      _exit(127);
    };
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
    // The parent may have ended before the line above: then nobody would stop this child.
    if (getppid() != parent) fail(ESRCH);
    // Exec passes on the signal mask and ignored signals, so both are reset here rather than left
    // to the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) fail(errno);
    // Copies above 2 first, so that a dup2 below neither closes a source still needed nor keeps
    // close-on-exec on a descriptor that already sits in its place.
    const int wanted[3] = {how.in, how.out, how.err};
    int sources[3];
    for (int i = 0; i < 3; ++i) {
      // With in = 1 and out = 0, a direct dup2(1, 0) would overwrite the source of out; the copies
      // from 3 upwards prevent that.
      sources[i] = fcntl(wanted[i] >= 0 ? wanted[i] : null_fd, F_DUPFD_CLOEXEC, 3);
      if (sources[i] < 0) fail(errno);
    }
    for (int i = 0; i < 3; ++i)
      if (dup2(sources[i], i) < 0) fail(errno);
    if (work_dir != nullptr && chdir(work_dir) != 0) fail(errno);
    execve(args[0], args.data(), envp.data());
    fail(errno);
  }
  // With this end still open here, the read below would never see the end after a successful exec.
  close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n > 0) {
    WaitExit(pid);
    return -error;
  }
  return pid;
}
