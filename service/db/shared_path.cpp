#include "service/db/shared_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/str_util.h"
#include "service/db/database.h"
#include "service/state/globals.h"

namespace {

using Components = std::vector<std::string>;

bool NoConversion() { return g_DefaultEncoding.empty() || g_DefaultEncoding == "en"; }

// The components of an absolute path with "." dropped and ".." taken back; nullopt when the
// path is not absolute or ".." climbs above "/".
std::optional<Components> Lexical(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  Components parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// A folder to compare against: resolved when it exists (so a symlinked share compares by
// where it leads), else its lexical form. Empty and relative entries never match.
std::optional<Components> ResolveForCompare(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::optional<std::string> real = RealPath(path);
  return Lexical(real ? *real : path);
}

// Whole components only: "/photos2/a" is not below "/photos".
bool AtOrBelow(const Components& path, const Components& root) {
  if (root.size() > path.size()) return false;
  for (size_t i = 0; i < root.size(); ++i)
    if (path[i] != root[i]) return false;
  return true;
}

std::string JoinComponents(const Components& parts) {
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The folders clients may reach, as the tables give them and as they resolved when read.
// Reading the tables and resolving every folder on each request is most of a small
// request's cost, so the roots are kept until the tables change.
struct ShareRoot {
  std::string entry;                 // as stored (default encoding)
  std::optional<Components> folder;  // what it resolved to; nullopt never matches
  std::string folder_text;           // folder joined; equal to entry when nothing was resolved
};

struct ShareRoots {
  std::optional<DbStamp> stamp;  // nullopt: not to be reused
  std::string encoding;          // g_DefaultEncoding when read
  std::vector<ShareRoot> roots;
};

std::mutex g_RootsMutex;
std::shared_ptr<const ShareRoots> g_Roots;

// The stored account's share records in the default encoding; false when unreadable.
bool ReadShareRecords(std::vector<std::string>& shares) {
  std::string account, password;
  GetUsernfo(account, password);
  bool read = DbRead("IsShareDir", [&](DbSession& db) {
    DbStatement row = db.Query("select sharePath from vd_share_file where shareFrom=?", account);
    while (row.Step()) shares.push_back(row.Text(0));
  });
  if (!read) return false;
  // The records hold UTF-8; the file system takes the default encoding.
  if (!NoConversion())
    for (std::string& share : shares) share = ConvertCharset("utf-8", g_DefaultEncoding, share);
  return true;
}

std::vector<ShareRoot> ResolveRoots(const std::vector<std::string>& entries) {
  std::vector<ShareRoot> roots;
  roots.reserve(entries.size());
  for (const std::string& entry : entries) {
    ShareRoot root{entry, ResolveForCompare(entry), {}};
    if (root.folder) root.folder_text = JoinComponents(*root.folder);
    roots.push_back(std::move(root));
  }
  return roots;
}

// The roots now: kept ones while the tables are unchanged, else read and resolved afresh.
std::shared_ptr<const ShareRoots> CurrentRoots() {
  // Read before the tables: a commit in between then only makes the next request read again.
  std::optional<DbStamp> stamp = ReadDbStamp();
  {
    std::lock_guard lock(g_RootsMutex);
    if (g_Roots && stamp && g_Roots->stamp == stamp && g_Roots->encoding == g_DefaultEncoding)
      return g_Roots;
  }
  auto fresh = std::make_shared<ShareRoots>();
  fresh->encoding = g_DefaultEncoding;
  std::vector<std::string> entries, defaults;
  ParseShareInfo(entries);
  GetDefaultDirList(defaults);
  entries.insert(entries.end(), defaults.begin(), defaults.end());
  // Unreadable records are no share now, and the next request reads them again.
  fresh->stamp = ReadShareRecords(entries) ? stamp : std::nullopt;
  fresh->roots = ResolveRoots(entries);
  std::lock_guard lock(g_RootsMutex);
  g_Roots = fresh;
  return fresh;
}

// The same roots resolved again, for when the kept resolutions may have gone stale.
std::shared_ptr<const ShareRoots> ReResolved(const ShareRoots& old) {
  auto fresh = std::make_shared<ShareRoots>(old);
  std::vector<std::string> entries;
  for (const ShareRoot& root : old.roots) entries.push_back(root.entry);
  fresh->roots = ResolveRoots(entries);
  std::lock_guard lock(g_RootsMutex);
  if (g_Roots.get() == &old) g_Roots = fresh;
  return fresh;
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

enum class RootMatch { kNone, kMatch, kStale };

// target is a real path. A root kept from earlier only counts while its entry still leads to
// the folder it resolved to: one moved or replaced by a symlink since must not let its old
// place be served.
RootMatch MatchRoots(const Components& target, const ShareRoots& roots) {
  for (const ShareRoot& root : roots.roots) {
    if (!root.folder || !AtOrBelow(target, *root.folder)) continue;
    // A target below the folder shows the folder is real now; an entry naming it itself
    // cannot lead elsewhere.
    if (root.entry == root.folder_text || SameFolder(root.entry, root.folder_text))
      return RootMatch::kMatch;
    return RootMatch::kStale;
  }
  return RootMatch::kNone;
}

// Whether the real path target lies at or below a root. A miss or a stale root is looked at
// again with every root resolved afresh, so a root that changed is neither trusted nor
// refused on its old resolution.
bool UnderSharedRoot(const Components& target) {
  std::shared_ptr<const ShareRoots> roots = CurrentRoots();
  if (MatchRoots(target, *roots) == RootMatch::kMatch) return true;
  roots = ReResolved(*roots);
  for (const ShareRoot& root : roots->roots)
    if (root.folder && AtOrBelow(target, *root.folder)) return true;
  return false;
}

struct MarkerColumn {
  std::string_view marker;
  std::string DefaultShareDirs::*dir;
};

// Tested in this order; none of them is a prefix of a later one.
constexpr MarkerColumn kMarkers[] = {
    {kMarkerDefault, &DefaultShareDirs::def},     {kMarkerPic, &DefaultShareDirs::def_pic},
    {kMarkerMusic, &DefaultShareDirs::def_music}, {kMarkerVideo, &DefaultShareDirs::def_video},
    {kMarkerDoc, &DefaultShareDirs::def_doc},     {kMarkerInstant, &DefaultShareDirs::def_instant},
};

std::string FromMarker(const std::string& path, bool to_utf8) {
  for (const MarkerColumn& m : kMarkers) {
    if (!path.starts_with(m.marker)) continue;
    DefaultShareDirs dirs;
    ParseDefaultDir(dirs);
    std::string folder = dirs.*m.dir;
    if (folder.empty()) return {};
    if (to_utf8 && !NoConversion()) folder = ConvertCharset(g_DefaultEncoding, "utf-8", folder);
    return folder + path.substr(m.marker.size());
  }
  return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

bool IsShareDir(const std::string& path) {
  std::vector<std::string> shares;
  if (!ReadShareRecords(shares)) return false;
  std::optional<Components> target = ResolveForCompare(path);
  if (!target) return false;
  for (const ShareRoot& root : ResolveRoots(shares))
    if (root.folder && AtOrBelow(*target, *root.folder)) return true;
  return false;
}

int CheckSharedPath(const std::string& path) {
  std::string p = ReplaceAll(path, "\\", "/");
  if (p.empty()) return kPathNoSuchFolder;
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return kPathNoSuchFolder;
    p = JoinPath(cwd, p);
  }
  if (!Lexical(p)) return kPathNotShared;
  std::optional<std::string> resolved = RealPath(p);
  if (!resolved || CheckDirExists(*resolved) != 0) return kPathNoSuchFolder;
  return UnderSharedRoot(*Lexical(*resolved)) ? 0 : kPathNotShared;
}

int CheckSharedRealFolder(const std::string& folder) {
  std::optional<Components> target = Lexical(folder);
  if (!target) return kPathNoSuchFolder;
  return UnderSharedRoot(*target) ? 0 : kPathNotShared;
}

std::string FromDefaultMarkerPath(const std::string& path) { return FromMarker(path, false); }

std::string FromDefaultMarkerPathUtf8(const std::string& path) { return FromMarker(path, true); }

void RemoveRenameLeftovers() {
  DefaultShareDirs dirs;
  ParseDefaultDir(dirs);
  // The plain default folder is not visited.
  for (const std::string* folder :
       {&dirs.def_doc, &dirs.def_pic, &dirs.def_video, &dirs.def_music, &dirs.def_instant}) {
    if (folder->find('/') == std::string::npos || CheckDirExists(*folder) != 0) continue;
    std::vector<std::string> names;
    ListFolderFiles(*folder, true, names);
    for (const std::string& name : names)
      if (name.find("vardel.rename") != std::string::npos)
        RemoveFileIfExists(JoinPath(*folder, name));
  }
}

void VisitFolderEntries(const std::string& folder, const FolderVisitor& visit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  for (;;) {
    const struct dirent* entry = readdir(dir);
    if (!entry) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // A type the entry reports itself is final, but for links, which are followed.
    if (entry->d_type != DT_DIR && entry->d_type != DT_REG && entry->d_type != DT_LNK &&
        entry->d_type != DT_UNKNOWN)
      continue;
    if (IsHiddenName(name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, 0) != 0) continue;
    const int type = S_ISDIR(st.st_mode) ? 0 : S_ISREG(st.st_mode) ? 1 : -1;
    if (type >= 0 && !visit(type, name, st)) break;
  }
  closedir(dir);
}

std::vector<FolderEntry> ListFolderEntries(const std::string& folder) {
  std::vector<FolderEntry> entries, files;
  VisitFolderEntries(folder, [&](int type, const char* name, const struct stat& st) {
    (type == 0 ? entries : files)
        .push_back({type, type == 0 ? 0 : static_cast<int64_t>(st.st_size),
                    TimeToString(st.st_mtime), name});
    return true;
  });
  std::move(files.begin(), files.end(), std::back_inserter(entries));
  return entries;
}
