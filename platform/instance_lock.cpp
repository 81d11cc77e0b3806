#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/file_util.h"

namespace {

// A variable that holds an absolute path; relative ones are to be ignored.
const char* AbsolutePathVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

std::string HomeFolder() {
  if (const char* home = AbsolutePathVariable("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

InstanceLockOutcome Failed(const std::string& what, int error) {
  return {InstanceLockResult::kFailed, what + ": " + std::strerror(error), {}};
}

}  // namespace

std::string InstanceLockFolder() {
  if (const char* runtime = AbsolutePathVariable("XDG_RUNTIME_DIR")) return runtime;
  if (const char* cache = AbsolutePathVariable("XDG_CACHE_HOME")) return cache;
  std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.cache";
}

InstanceLockOutcome AcquireInstanceLock(const std::string& name) {
  const std::string folder = InstanceLockFolder();
  if (folder.empty()) return Failed("no folder for the instance lock (HOME unknown)", ENOENT);
  // The runtime folder is the system's to make; the cache folder is ours when it is missing.
  if (!AbsolutePathVariable("XDG_RUNTIME_DIR"))
    if (int error = MakeDirs(folder, 0700); error != 0)
      return Failed("cannot create " + folder, error > 0 ? error : EINVAL);

  // Anyone who can write the folder could hold or replace the lock file, and so keep the
  // service from ever starting.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Failed("cannot open " + folder, errno);
  struct stat status {};
  if (fstat(dir, &status) != 0) {
    int error = errno;
    close(dir);
    return Failed("cannot read " + folder, error);
  }
  if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(dir);
    return Failed(folder + " is not private to this user", EPERM);
  }

  const std::string file = name + ".lock";
  // The descriptor stays open (and locked) for the life of the process.
  int fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  int error = errno;
  close(dir);
  if (fd < 0) return Failed("cannot open " + folder + "/" + file, error);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return {InstanceLockResult::kHeld, {}, folder + "/" + file};
    return Failed("cannot lock " + folder + "/" + file, error);
  }
  return {InstanceLockResult::kAcquired, {}, folder + "/" + file};
}

namespace {

// The processes that hold the lock of that name now, as the kernel's table of held locks names
// them (the process that took the lock).
std::vector<pid_t> LockHolders(const std::string& name) {
  std::vector<pid_t> holders;
  const std::string folder = InstanceLockFolder();
  if (folder.empty()) return holders;
  struct stat file {};
  if (stat((folder + "/" + name + ".lock").c_str(), &file) != 0) return holders;
  // The kernel's table of held locks names each file by device and inode.
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return holders;
  char line[256];
  while (std::fgets(line, sizeof line, locks)) {
    char kind[16] = {};
    long pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long inode = 0;
    // "N: FLOCK  ADVISORY  WRITE pid major:minor:inode start end"; waiters read "N: -> ...".
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &dev_major, &dev_minor,
                    &inode) != 5)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && inode == file.st_ino &&
        dev_major == major(file.st_dev) && dev_minor == minor(file.st_dev))
      holders.push_back(static_cast<pid_t>(pid));
  }
  std::fclose(locks);
  return holders;
}

}  // namespace

bool IsInstanceLockHeld(const std::string& name) { return !LockHolders(name).empty(); }

bool SignalInstanceLockHolder(const std::string& name, int signal) {
  bool sent = false;
  for (pid_t pid : LockHolders(name)) {
    // Only a process of our own user; never this one.
    struct stat proc {};
    if (pid <= 0 || pid == getpid() ||
        stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0 || proc.st_uid != geteuid())
      continue;
    sent = kill(pid, signal) == 0 || sent;
  }
  return sent;
}

std::string PrivateRuntimeFolder(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    return std::string();
  };
  const std::string base = InstanceLockFolder();
  if (base.empty()) return fail("no runtime folder (HOME unknown)", ENOENT);
  const std::string folder = base + "/" + name;
  if (!AbsolutePathVariable("XDG_RUNTIME_DIR"))
    if (int code = MakeDirs(base, 0700); code != 0)
      return fail("cannot create " + base, code > 0 ? code : EINVAL);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + folder, errno);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return fail("cannot open " + folder, errno);
  struct stat status {};
  bool ours = fstat(dir, &status) == 0 && status.st_uid == geteuid();
  bool private_mode = ours && ((status.st_mode & 07777) == 0700 || fchmod(dir, 0700) == 0);
  close(dir);
  if (!private_mode) return fail(folder + " is not private to this user", EPERM);
  return folder;
}
