/*
 * Derives the installation's folders from the path of the program file, keeps small files in its
 * conf folder, and decides which folders a user may pick. ProgramFile feeds InstallFolder, which
 * feeds ConfFolder and through it the configuration and log functions, so a new program path takes
 * effect at their next call. IsAllowedFolder judges a path by its text alone, while
 * IsOutsideSystemFolders resolves symlinks first and also refuses the installation. One mutex
 * guards the program path, the other the appends to the log.
 */
#include "gui/app/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

#include <QDir>
#include <QFile>

#include "common/file_util.h"

namespace {

std::mutex g_path_mutex;
std::string g_program_path;  // empty: the running program

std::mutex g_text_log_mutex;

std::string ProgramFile() {
  {
    std::lock_guard<std::mutex> guard(g_path_mutex);
    if (!g_program_path.empty()) return g_program_path;
  }
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

void SetProgramPath(const std::string& program_file) {
  std::lock_guard<std::mutex> guard(g_path_mutex);
  g_program_path = program_file;
}

std::string InstallFolder(bool program_folder) {
  // With /srv/app/bin/gui as the program file, true gives /srv/app/bin and false gives /srv/app.
  std::string folder = GetParentPath(ProgramFile());
  return program_folder ? folder : GetParentPath(folder);
}

std::string ConfFolder() { return InstallFolder(false) + "/conf"; }

std::string SystemFolder() { return "/usr/bin"; }

bool IsReadableFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The type is asked of the open descriptor, so it belongs to the very file that was opened, even
  // if the path is replaced meanwhile.
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

bool IsFolder(const std::string& path) { return CheckDirExists(path) == 0; }

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool WriteConfFile(const std::string& name, const std::string& text, int length) {
  // The length counts bytes, not characters; one beyond the end of the text is cut to the text's
  // size.
  size_t size = length < 0 ? text.size() : std::min(text.size(), static_cast<size_t>(length));
  std::string path = ConfFolder() + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), size);
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) ok = false;
  return ok;
}

bool DeleteConfFile(const std::string& name) {
  std::string path = ConfFolder() + "/" + name;
  unlink(path.c_str());
  // The answer comes from looking again, not from unlink, so a file that never existed counts as
  // deleted.
  return CheckPathExists(path) != 0;
}

bool AppendTextLog(const std::string& text) {
  // O_APPEND puts a single write at the end of the file; the lock also keeps a text that takes
  // several writes in one piece among threads.
  std::lock_guard<std::mutex> guard(g_text_log_mutex);
  std::string path = ConfFolder() + "/Vardel.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

bool IsSystemFolderName(std::string_view name) {
  // The counterparts of the first platform's system folders: programs, their data, the
  // system's own configuration and the kernel's views.
  static const char* const kSystemFolders[] = {"bin",  "boot", "dev",  "etc",  "lib", "lib32",
                                               "lib64", "libx32", "opt", "proc", "run", "sbin",
                                               "sys",  "usr",  "var"};
  return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                     [&](const char* folder) { return name == folder; });
}

bool IsAllowedFolder(const std::string& path) {
  size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return false;  // "" or the root
  // "//usr/share" has its first name at 2 and the next slash at 5, which gives "usr". Without a
  // second slash, the count is huge and substr stops at the end of the text.
  return !IsSystemFolderName(std::string_view(path).substr(start, path.find('/', start) - start));
}

QString ResolvedPath(const QString& path) {
  // Cuts components off the end until realpath succeeds, collecting them in rest. If /data/link
  // leads to /srv and new does not exist, /data/link/new fails, rest becomes "/new", and the
  // result is /srv/new.
  QString existing = QDir::cleanPath(QDir(path).absolutePath());
  QString rest;
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(QFile::encodeName(existing).constData(), buffer)) {
      QString resolved = QFile::decodeName(buffer);
      // rest already starts with a slash, so joining it to the root would give "//new".
      if (resolved == u'/' && !rest.isEmpty()) return rest;
      return resolved + rest;
    }
    const qsizetype slash = existing.lastIndexOf(u'/');
    if (slash < 0 || existing == u'/') return existing + rest;
    rest.prepend(existing.mid(slash));
    existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
  }
}

bool IsInsideFolder(const QString& path, const QString& folder) {
  if (folder == u'/') return path.startsWith(u'/');
  // The added slash keeps /data2 from counting as inside /data.
  return path == folder || path.startsWith(folder + u'/');
}

bool IsOutsideSystemFolders(const QString& path) {
  const QString resolved = ResolvedPath(path);
  // Field 0 is the empty text before the leading slash, so field 1 is the top-level name.
  const QString first = resolved.section(u'/', 1, 1);
  if (IsSystemFolderName(first.toStdString())) return false;
  const std::string install = InstallFolder(false);
  if (!install.empty()) {
    const QString install_dir = ResolvedPath(QString::fromStdString(install));
    // An installation right under "/" would make every folder a system folder.
    if (install_dir != u'/' && IsInsideFolder(resolved, install_dir)) return false;
  }
  return true;
}

QString TrimTrailingSlashes(const QString& path) {
  QString out = path;
  while (out.size() > 1 && out.endsWith(u'/')) out.chop(1);
  return out;
}

std::string ToSlashPath(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}
