/*
 * Runs test code in forked children and brings its result back as a string through a pipe, with
 * the exit status telling a result from a failure. InNetNamespace and InNestedNetNamespace build
 * on InChild, so the caller's own network stays as it was, whereas EnterNetNamespace and
 * EnterOwnNetwork change the calling process itself. The nested form adds two more pipes, over
 * which parent and child take turns.
 */
#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

std::optional<std::string> InChild(const std::function<std::optional<std::string>()>& fn,
                                   const std::function<void(pid_t)>& with_child) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::optional<std::string> out = fn();
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    if (!out) _exit(3);
    ssize_t ignored = write(fds[1], out->data(), out->size());
    (void)ignored;
    _exit(0);
  }
  // While the parent held this write end, the read loop below would never see end of file.
  close(fds[1]);
  if (pid > 0 && with_child) with_child(pid);
  std::string out;
  char buffer[4096];
  // Drained before waitpid, since a child blocked on a full pipe could not exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool RunIp(const std::vector<std::string>& command) {
  pid_t ip = fork();
  if (ip == 0) {
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execvp("ip", argv.data());
    _exit(127);
  }
  int status = 0;
  return ip > 0 && waitpid(ip, &status, 0) == ip && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool EnterNetNamespace(const std::vector<std::vector<std::string>>& setup) {
  // Read before unshare: in a new user namespace without a map, getuid and getgid no longer give
  // these ids.
  uid_t uid = getuid();
  gid_t gid = getgid();
  auto write_file = [](const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  // A new user namespace grants the rights to make a network one without root. Where that is
  // refused, a process already privileged can still unshare the network alone.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    // An unprivileged process may write gid_map only after setgroups is denied. The maps then make
    // the caller root inside: uid 1000 writes "0 1000 1".
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return false;
  } else if (unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  for (const auto& command : setup)
    if (!RunIp(command)) return false;
  return true;
}

bool EnterOwnNetwork() {
  return EnterNetNamespace({{"link", "set", "lo", "up"},
                            {"link", "add", "vd0", "type", "veth", "peer", "name", "vd1"},
                            {"addr", "add", "10.203.0.2/24", "dev", "vd0"},
                            {"link", "set", "vd0", "up"},
                            {"link", "set", "vd1", "up"}});
}

std::optional<std::string> InNetNamespace(const std::vector<std::vector<std::string>>& setup,
                                          const std::function<std::string()>& fn) {
  return InChild([&]() -> std::optional<std::string> {
    if (!EnterNetNamespace(setup)) return std::nullopt;
    return fn();
  });
}

std::optional<std::string> InNestedNetNamespace(const std::vector<std::string>& links,
                                                const std::vector<std::vector<std::string>>& setup,
                                                const std::function<std::string()>& fn,
                                                const std::function<void()>& moved) {
  int ready[2], go[2];
  if (pipe(ready) != 0) return std::nullopt;
  if (pipe(go) != 0) {
    close(ready[0]);
    close(ready[1]);
    return std::nullopt;
  }
  // The child makes its namespace and says so; the links are moved in from out here; then the
  // child sets them up and runs fn.
  bool parent_ran = false;
  std::optional<std::string> out = InChild([&]() -> std::optional<std::string> {
    // Each side closes the ends it doesn't use, so if the other gives up, its read returns 0
    // instead of hanging.
    close(ready[0]);
    close(go[1]);
    if (unshare(CLONE_NEWNET) != 0) return std::nullopt;
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) return std::nullopt;
    close(ready[1]);
    if (read(go[0], &byte, 1) != 1) return std::nullopt;
    for (const auto& command : setup)
      if (!RunIp(command)) return std::nullopt;
    return fn();
  }, [&](pid_t child) {
    parent_ran = true;
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    bool ok = read(ready[0], &byte, 1) == 1;
    // The child's pid names the target namespace, so this must wait for its ready byte; after one
    // failure the remaining links are skipped.
    for (const std::string& link : links)
      ok = ok && RunIp({"link", "set", link, "netns", std::to_string(child)});
    if (ok && moved) moved();
    if (ok) ok = write(go[1], &byte, 1) == 1;
    close(ready[0]);
    close(go[1]);
  });
  // The callback doesn't run when InChild's pipe or fork failed, and then all four descriptors are
  // still open here.
  if (!parent_ran)
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  return out;
}
