/*
 * Wraps POSIX file calls into helpers that mostly report 0 or -1. The path checks at the top carry
 * the rest: removing, renaming, making folders and choosing unique names all ask them first. The
 * program's own location is worked out in steps, from the executable to its folder to that
 * folder's parent. Nothing is kept between calls.
 */
#include "common/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

bool IsHiddenName(std::string_view name) {
  return (!name.empty() && name[0] == '.') || name.find("vardel.rename") != std::string::npos;
}

bool WriteAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for callers that report it.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file; errno says nothing about it then.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int CheckPathExists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
  // existing.
  return !path.empty() && lstat(path.c_str(), &st) == 0 ? 0 : -1;
}

int CheckDirExists(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  struct stat st;
  // stat follows links, so a link to a folder passes as a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int RemoveFileIfExists(const std::string& path) {
  if (CheckPathExists(path) != 0) return 0;
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

int RenameFileIfExists(const std::string& from, const std::string& to) {
  if (CheckPathExists(from) != 0) return -1;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the flag isn't supported; others, such as EEXIST for a taken
  // target, are final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: link() refuses an existing target just the same.
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  // Between link and unlink both names lead to the same file, so its content is reachable
  // throughout.
  return unlink(from.c_str()) == 0 ? 0 : -1;
}

int CopyFileByStream(const std::string& from, const std::string& to, bool only_new,
                     unsigned mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  // Without only_new an existing target is emptied and keeps its own permissions, since mode
  // applies only to a file that open creates.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (only_new ? O_EXCL : O_TRUNC);
  int out = open(to.c_str(), flags, mode);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buffer[65536];
  int rc = 0;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) rc = -1;
      break;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      rc = -1;
      break;
    }
  }
  close(in);
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(out) != 0) rc = -1;
  // Only O_EXCL proves that this call created the target; otherwise the failed copy is left in
  // place.
  if (rc != 0 && only_new) unlink(to.c_str());
  return rc;
}

char* GetParentPath(char* buffer) {
  if (!buffer) return nullptr;
  size_t len = strnlen(buffer, PATH_MAX - 1);
  if (len <= 1) return nullptr;
  // The search starts before the last character, so a trailing separator doesn't count: "/a/b/"
  // becomes "/a", and "/a" becomes an empty text. Without a separator the text stays as it was.
  for (size_t i = len - 1; i-- > 0;) {
    if (buffer[i] == '/' || buffer[i] == '\\') {
      buffer[i] = '\0';
      break;
    }
  }
  return buffer;
}

std::string GetParentPath(const std::string& path) {
  std::string copy = path;
  // The cut only plants a NUL and leaves the string's size alone, so the result is rebuilt from
  // the C text.
  return GetParentPath(copy.data()) ? std::string(copy.c_str()) : std::string();
}

int MakeDirs(const std::string& path, unsigned mode) {
  size_t parts = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++parts;
  // An absolute path may have a single part: "/data" passes, while "data" and "/" are refused.
  if (parts < 2 && !(path.size() > 1 && path[0] == '/' && parts == 1)) return -1;
  // Each prefix that ends at a slash or at the end is tried, parents first: for "/srv/data" that
  // is "/srv", then "/srv/data". Starting at 1 skips the empty prefix before a leading slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (CheckDirExists(prefix) == 0) continue;
    // EEXIST is tolerated because another process may create the folder after the check.
    if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

std::string MakeUniquePath(const std::string& path) {
  if (CheckPathExists(path) != 0) return path;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot in a folder name is no extension: "/a.b/c" has none. A taken "/in/a.txt" gives
  // "/in/a.txt.(0).txt", then "/in/a.txt.(1).txt".
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string ext = has_ext ? path.substr(dot + 1) : std::string();
  for (unsigned n = 0;; ++n) {
    std::string candidate = path + ".(" + std::to_string(n) + ")";
    if (has_ext) candidate += "." + ext;
    if (CheckPathExists(candidate) != 0) return candidate;
  }
}

namespace {

int ListEntries(const std::string& folder, bool want_dirs, bool with_hidden,
                std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  int rc = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) rc = -1;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!with_hidden && IsHiddenName(name)) continue;
    struct stat st;
    // Links are followed, so a link is listed as what it points to. An entry that can't be queried
    // is skipped without failing the listing.
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    if (want_dirs ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.push_back(std::move(name));
  }
  closedir(dir);
  return rc;
}

}  // namespace

int ListSubFolders(const std::string& folder, std::vector<std::string>& names) {
  return ListEntries(folder, true, false, names);
}

int ListFolderFiles(const std::string& folder, bool with_hidden, std::vector<std::string>& names) {
  return ListEntries(folder, false, with_hidden, names);
}

int64_t DiskFreeKB(const std::string& path) {
  struct statvfs vfs;
  if (path.empty() || statvfs(path.c_str(), &vfs) != 0) return -1;
  // f_bavail leaves out blocks reserved for root. 1000 blocks of 4096 bytes give 4000 KiB.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) / 1024;
}

int64_t GetDiskFreeKB(const std::string& path) {
  int64_t kb = DiskFreeKB(path);
  if (kb >= 0) std::printf("disk %lldKB free.\n", static_cast<long long>(kb));
  return kb;
}

int GetModulePath(std::string& path) {
  path.clear();
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // A filled buffer may hold a shortened path, so it counts as a failure.
  if (n <= 0 || n >= PATH_MAX - 1) return 1;
  path.assign(buffer, static_cast<size_t>(n));
  return 0;
}

int GetModuleDir(std::string& dir) {
  std::string exe;
  dir.clear();
  if (GetModulePath(exe) != 0) return 1;
  size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) return -1;
  dir = exe.substr(0, slash);
  return 0;
}

int GetInstallDir(std::string& dir) {
  if (GetModuleDir(dir) != 0) {
    dir.clear();
    return -1;
  }
  // Cuts one more level: a program in "/opt/x/bin" gives "/opt/x". A program directly in the root
  // folder has no parent to give and fails.
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || dir.empty()) {
    dir.clear();
    return -1;
  }
  dir.resize(slash);
  return 0;
}

int GetLocalHostName(std::string& name) {
  // The zeroed buffer is one byte longer than what gethostname may fill, so the name stays
  // terminated.
  char buffer[261] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return errno;
  name = buffer;
  return 0;
}
