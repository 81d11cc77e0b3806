#include "gui/app/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/file_util.h"
#include "common/unique_fd.h"

namespace {

enum class Kind { kFolder, kFile, kLink };

struct Entry {
  std::string relative;  // below the source, "/"-separated
  Kind kind;
  uint64_t size = 0;
};

// Every name in a folder, hidden ones too; false when it cannot be read.
bool ListNames(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const bool ok = errno == 0;
  closedir(dir);
  return ok;
}

// Lists the tree below root, parents before children, in name order; false when a folder
// cannot be read or holds something that is no folder, file or link.
bool ListTree(const std::string& root, const std::string& relative, std::vector<Entry>& out) {
  std::vector<std::string> names;
  if (!ListNames(relative.empty() ? root : root + "/" + relative, names)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat((root + "/" + rel).c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      out.push_back({rel, Kind::kFolder, 0});
      if (!ListTree(root, rel, out)) return false;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({rel, Kind::kFile, static_cast<uint64_t>(st.st_size)});
    } else if (S_ISLNK(st.st_mode)) {
      out.push_back({rel, Kind::kLink, 0});
    } else {
      return false;  // a device, pipe or socket cannot be moved as data
    }
  }
  return true;
}

class TreeCopy {
 public:
  TreeCopy(std::string from, std::string to, FolderCopyProgress& progress)
      : from_(std::move(from)), to_(std::move(to)), progress_(progress) {}

  FolderCopyResult Run() {
    std::vector<Entry> entries;
    if (!ListTree(from_, "", entries)) return FolderCopyResult::kFailed;
    uint64_t total = 0;
    for (const Entry& entry : entries) total += entry.size;
    progress_.total_bytes = total;
    FolderCopyResult result = CopyAll(entries);
    if (result != FolderCopyResult::kDone) Undo();
    return result;
  }

 private:
  FolderCopyResult CopyAll(const std::vector<Entry>& entries) {
    const bool made_root = CheckDirExists(to_) != 0;
    if (!MakeTarget(to_)) return FolderCopyResult::kFailed;
    if (made_root) {
      // The new folder takes the mode of the one it copies, once it is filled.
      struct stat st;
      if (stat(from_.c_str(), &st) != 0) return FolderCopyResult::kFailed;
      folder_modes_.emplace_back(to_, st.st_mode & 07777);
    }
    for (const Entry& entry : entries) {
      if (progress_.cancel) return FolderCopyResult::kCancelled;
      const std::string source = from_ + "/" + entry.relative;
      const std::string target = to_ + "/" + entry.relative;
      bool ok = false;
      switch (entry.kind) {
        case Kind::kFolder: ok = MakeFolder(source, target); break;
        case Kind::kFile: ok = CopyFile(source, target, entry.size); break;
        case Kind::kLink: ok = CopyLink(source, target); break;
      }
      if (progress_.cancel) return FolderCopyResult::kCancelled;
      if (!ok) return FolderCopyResult::kFailed;
    }
    // Deepest first; a folder made read-only earlier could not have been filled.
    for (auto it = folder_modes_.rbegin(); it != folder_modes_.rend(); ++it)
      if (chmod(it->first.c_str(), it->second) != 0) return FolderCopyResult::kFailed;
    return FolderCopyResult::kDone;
  }

  // Missing parents are made as ordinary folders, the target owner-only until it is filled.
  bool MakeTarget(const std::string& folder, mode_t mode = 0700) {
    if (CheckDirExists(folder) == 0) return true;
    // Each missing level is recorded so that an undo removes exactly those.
    const std::string parent = GetParentPath(folder);
    if (!parent.empty() && parent != folder && !MakeTarget(parent, 0755)) return false;
    if (mkdir(folder.c_str(), mode) != 0) return false;
    made_folders_.push_back(folder);
    return true;
  }

  bool MakeFolder(const std::string& source, const std::string& target) {
    struct stat st;
    if (stat(source.c_str(), &st) != 0) return false;
    // Owner-only while it is filled; its own mode comes at the end.
    if (mkdir(target.c_str(), 0700) == 0) {
      made_folders_.push_back(target);
      folder_modes_.emplace_back(target, st.st_mode & 07777);
      return true;
    }
    // A folder of that name in the target is merged into.
    return errno == EEXIST && CheckDirExists(target) == 0;
  }

  bool CopyFile(const std::string& source, const std::string& target, uint64_t listed_size) {
    UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return false;
    struct stat st;
    if (fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return false;  // an existing name is never overwritten
    made_files_.push_back(target);
    std::vector<char> buffer(1 << 20);
    uint64_t copied = 0;
    for (;;) {
      if (progress_.cancel) return false;
      ssize_t n = read(in.Get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n))) return false;
      copied += static_cast<uint64_t>(n);
      progress_.done_bytes += static_cast<uint64_t>(n);
    }
    if (fchmod(out.Get(), st.st_mode & 07777) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out.Get(), times);  // the times are kept where the file system allows it
    if (fsync(out.Get()) != 0) return false;
    if (out.Reset() != 0) return false;
    // The copy must hold what the source held when it was listed and when it was read.
    struct stat written;
    if (stat(target.c_str(), &written) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(written.st_size);
    return size == copied && size == static_cast<uint64_t>(st.st_size) && size == listed_size;
  }

  bool CopyLink(const std::string& source, const std::string& target) {
    char buffer[PATH_MAX];
    ssize_t n = readlink(source.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
    if (symlink(std::string(buffer, static_cast<size_t>(n)).c_str(), target.c_str()) != 0)
      return false;
    made_files_.push_back(target);
    return true;
  }

  void Undo() {
    for (const std::string& folder : made_folders_) chmod(folder.c_str(), 0700);
    for (auto it = made_files_.rbegin(); it != made_files_.rend(); ++it) unlink(it->c_str());
    // Children were made after their parents; a folder we merged into keeps what it had.
    for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) rmdir(it->c_str());
  }

  std::string from_;
  std::string to_;
  FolderCopyProgress& progress_;
  std::vector<std::string> made_files_;
  std::vector<std::string> made_folders_;
  // Folders made here with the modes they get once the copy is complete, parents first.
  std::vector<std::pair<std::string, mode_t>> folder_modes_;
};

}  // namespace

FolderCopyResult CopyFolderContents(const std::string& from, const std::string& to,
                                    FolderCopyProgress& progress) {
  if (CheckDirExists(from) != 0) return FolderCopyResult::kFailed;
  return TreeCopy(from, to, progress).Run();
}

bool MoveFolderToTrash(const std::string& folder) {
  const QString trash =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
  for (const char* part : {"/files", "/info"}) {
    const QString path = trash + QString::fromLatin1(part);
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir() || !QFileInfo(path).isWritable())
      return false;
  }
  QString in_trash;
  if (!QFile::moveToTrash(QFile::decodeName(folder.c_str()), &in_trash)) return false;
  return QDir::isAbsolutePath(in_trash);
}
