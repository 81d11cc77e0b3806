#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  return {InstanceLockResult::kFailed, what + ": " + std::strerror(error)};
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
    if (error == EWOULDBLOCK) return {InstanceLockResult::kHeld, {}};
    return Failed("cannot lock " + folder + "/" + file, error);
  }
  return {InstanceLockResult::kAcquired, {}};
}
