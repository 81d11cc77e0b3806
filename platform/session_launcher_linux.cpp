/*
 * Starts a program inside a logind session: FindSessionTarget works out whose session it is and
 * builds the environment, and SpawnDetached runs the program with them. The session's variables
 * come first from one of its running processes; logind and the user's runtime folder then fill the
 * gaps. Nothing is kept between calls. A failed lookup is told as text, a failed start as an errno
 * that Launch turns into text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/session_launcher.h"

extern char** environ;

namespace {

using Variables = std::map<std::string, std::string>;

// The most that ProcessVariables reads of one process's environment: 1,048,576 bytes.
constexpr size_t kMaxEnvironBytes = 1 << 20;

bool IsSessionVariable(std::string_view name) {
  for (const char* variable : kSessionVariables)
    if (name == variable) return true;
  return false;
}

// Empty when the process has ended or is in no session, which never equals a wanted session, as
// that name has at least one digit. The library allocates the name, so it is freed here once
// copied.
std::string SessionOfPid(pid_t pid) {
  char* name = nullptr;
  if (sd_pid_get_session(pid, &name) < 0 || !name) return {};
  std::string session(name);
  std::free(name);
  return session;
}

// The session variables of a process, from its /proc environ.
Variables ProcessVariables(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  std::string data;
  // A /proc file doesn't tell its size beforehand, so the full limit is set aside and then cut to
  // what arrived; a file that cannot be opened leaves 0 bytes.
  data.resize(kMaxEnvironBytes);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  Variables found;
  size_t start = 0;
  // Entries end in a NUL: in "A=1\0DISPLAY=:0\0" they start at 0 and 4. Only the first "=" splits
  // an entry, so a bus address such as "unix:path=/run/user/1000/bus" stays whole.
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    std::string_view entry(data.data() + start, end - start);
    size_t equals = entry.find('=');
    if (equals != std::string_view::npos && IsSessionVariable(entry.substr(0, equals)))
      found.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    start = end + 1;
  }
  return found;
}

// A desktop program of the session knows where its display and bus are: the variables of the
// first process of the user in that session that has a display.
Variables VariablesFromSessionProcesses(const std::string& session, uid_t uid) {
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  Variables chosen;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    // Only names made wholly of digits are processes; the rest of /proc is passed over.
    if (*name < '1' || *name > '9' || std::strspn(name, "0123456789") != std::strlen(name))
      continue;
    struct stat st;
    // A process can end between readdir and stat; it is then skipped. Testing the owner first
    // spares a logind query for other users' processes.
    if (stat((std::string("/proc/") + name).c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (SessionOfPid(static_cast<pid_t>(std::atol(name))) != session) continue;
    Variables found = ProcessVariables(name);
    // One process supplies the whole set, so a display is never paired with another process's bus.
    // A process without a display doesn't end the search.
    if (found.count("DISPLAY") || found.count("WAYLAND_DISPLAY")) {
      chosen = std::move(found);
      break;
    }
  }
  closedir(proc);
  return chosen;
}

// What logind and the runtime folder tell when no process of the session has them.
void AddLogindDefaults(const std::string& session, uid_t uid, Variables& vars) {
  // Either kind of display is enough; logind is asked only when both are missing.
  if (!vars.count("DISPLAY") && !vars.count("WAYLAND_DISPLAY")) {
    char* display = nullptr;
    if (sd_session_get_display(session.c_str(), &display) >= 0 && display && *display)
      vars["DISPLAY"] = display;
    std::free(display);
  }
  std::string runtime = "/run/user/" + std::to_string(uid);
  struct stat st;
  if (!vars.count("XDG_RUNTIME_DIR") && stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    vars["XDG_RUNTIME_DIR"] = runtime;
  // This must follow the runtime folder's step, as the socket is looked for in it: /run/user/1000
  // gives "unix:path=/run/user/1000/bus".
  if (!vars.count("DBUS_SESSION_BUS_ADDRESS") && vars.count("XDG_RUNTIME_DIR")) {
    std::string bus = vars["XDG_RUNTIME_DIR"] + "/bus";
    if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
  }
}

class LogindSessionLauncher : public SessionLauncher {
 public:
  bool Launch(uint32_t session, const std::string& program, const std::vector<std::string>& argv,
              std::string& error) override {
    std::optional<SessionTarget> target = FindSessionTarget(session, error);
    if (!target) return false;
    if (int rc = SpawnDetached(program, argv, target->env, target->uid, target->gid); rc != 0) {
      error = "cannot start " + program + ": " + std::strerror(rc);
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<SessionLauncher> MakeSessionLauncher() {
  return std::make_unique<LogindSessionLauncher>();
}

std::optional<SessionTarget> FindSessionTarget(uint32_t session, std::string& error) {
  const std::string name = std::to_string(session);
  uid_t uid = 0;
  // The sd-login calls return a negated errno, hence the minus before strerror.
  if (int rc = sd_session_get_uid(name.c_str(), &uid); rc < 0) {
    error = "no login session " + name + ": " + std::strerror(-rc);
    return std::nullopt;
  }
  if (uid != geteuid() && geteuid() != 0) {
    error = "login session " + name + " belongs to another user";
    return std::nullopt;
  }
  // The strings in pw point into this buffer, so it must live until they are copied into vars.
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
    error = "user " + std::to_string(uid) + " of login session " + name + " is unknown";
    return std::nullopt;
  }

  Variables vars = VariablesFromSessionProcesses(name, uid);
  AddLogindDefaults(name, uid, vars);
  vars["HOME"] = pw.pw_dir;
  vars["USER"] = pw.pw_name;
  vars["LOGNAME"] = pw.pw_name;
  vars["SHELL"] = pw.pw_shell;

  SessionTarget target{uid, pw.pw_gid, {}};
  // Names set in vars replace inherited ones: a service's HOME=/root is dropped for the user's
  // own, while PATH passes through.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    // This process's own display and bus belong to whatever started it, not to the session.
    if (IsSessionVariable(key) || vars.count(std::string(key))) continue;
    target.env.emplace_back(entry);
  }
  for (const auto& [key, value] : vars) target.env.push_back(key + "=" + value);
  return target;
}

int SpawnDetached(const std::string& program, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, uid_t uid, gid_t gid) {
  if (program.empty() || argv.empty()) return EINVAL;
  // Everything the child needs is made here: after fork it may only make async-signal-safe
  // calls.
  std::vector<char*> args, envp;
  // These pointers lead into the caller's strings, which must stay unchanged until the fork;
  // execve needs each array ended by a null pointer.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const bool switch_user = uid != geteuid() || gid != getegid();
  std::vector<gid_t> groups;
  if (switch_user) {
    if (geteuid() != 0) return EPERM;
    std::vector<char> buffer(16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return ENOENT;
    int count = 64;
    groups.resize(static_cast<size_t>(count));
    // When 64 places are too few, the call fails and puts the needed number in count, so the
    // second try has room. On success count is the real number, and the list is cut to it.
    if (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      if (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) return ENOMEM;
    }
    groups.resize(static_cast<size_t>(count));
  }
  rlimit files{};
  // Used only when close_range fails: a limit of 1024 means descriptors 3 to 1023 are marked one
  // by one.
  const int max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;

  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return errno;
  // The program's process reports the errno of a failed step here; the pipe closes unread
  // when execve succeeds.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    // errno is saved first, as close may change it.
    int err = errno;
    close(null_fd);
    return err;
  }

  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(null_fd);
    close(report[0]);
    close(report[1]);
    return err;
  }
  if (child == 0) {
    // _exit skips the exit handlers and buffered output copied from the service.
    auto fail = [&](int err) {
      [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
      _exit(127);
    };
    // The intermediate process leaves at once, so the program is adopted by init and never
    // waits as a zombie of the service.
    setsid();
    // The second child is not the leader of the new session, so it cannot gain a controlling
    // terminal by opening one.
    pid_t program_pid = fork();
    if (program_pid < 0) fail(errno);
    if (program_pid > 0) _exit(0);

    // A blocked signal mask would outlast execve.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across execve; the service ignores SIGPIPE.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) fail(errno);
    // Descriptors are marked, not closed: the pipe must still carry an errno if a later step
    // fails.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (switch_user) {
      // Groups and gid go before uid, because after setuid the process lacks the right to change
      // them.
      if (setgroups(groups.size(), groups.data()) != 0) fail(errno);
      if (setgid(gid) != 0) fail(errno);
      if (setuid(uid) != 0) fail(errno);
    }
    execve(program.c_str(), args.data(), envp.data());
    fail(errno);
  }

  // While this copy of the write end is open, the read below would never see the end of the pipe.
  close(report[1]);
  close(null_fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A missing program file arrives as ENOENT and is returned; a reported 0 would look like
  // success, so it becomes EIO.
  if (n == static_cast<ssize_t>(sizeof err)) return err != 0 ? err : EIO;
  // Nothing reported: either execve ran, or the intermediate process died before forking.
  if (n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  return n == 0 ? ECHILD : EIO;
}
