#include "service/db/shared_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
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

bool UnderAnyRoot(const Components& path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    std::optional<Components> resolved = ResolveForCompare(root);
    if (resolved && AtOrBelow(path, *resolved)) return true;
  }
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
  std::string account, password;
  GetUsernfo(account, password);
  std::vector<std::string> shares;
  bool read = DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select sharePath from vd_share_file where shareFrom=?", account);
    while (row.Step()) shares.push_back(row.Text(0));
  });
  if (!read) return false;
  // The records hold UTF-8; the file system takes the default encoding.
  if (!NoConversion())
    for (std::string& share : shares) share = ConvertCharset("utf-8", g_DefaultEncoding, share);
  std::optional<Components> target = ResolveForCompare(path);
  return target && UnderAnyRoot(*target, shares);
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
  Components target = *Lexical(*resolved);

  std::vector<std::string> shared, defaults;
  ParseShareInfo(shared);
  GetDefaultDirList(defaults);
  if (UnderAnyRoot(target, shared) || UnderAnyRoot(target, defaults)) return 0;
  return IsShareDir(*resolved) ? 0 : kPathNotShared;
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

std::vector<FolderEntry> ListFolderEntries(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  auto add = [&](int type) {
    for (std::string& name : names) {
      struct stat st;
      if (stat(JoinPath(folder, name).c_str(), &st) != 0) continue;
      entries.push_back({type, type == 0 ? 0 : static_cast<int64_t>(st.st_size),
                         TimeToString(st.st_mtime), std::move(name)});
    }
  };
  ListSubFolders(folder, names);
  add(0);
  ListFolderFiles(folder, false, names);
  add(1);
  return entries;
}
