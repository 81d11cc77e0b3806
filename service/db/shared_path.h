// Which folders clients may reach: the shared-folder test, the default-folder markers, the
// clean-up of unfinished uploads and the folder listing that browsing uses.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Default-folder markers at the start of a path exchanged with clients.
inline constexpr const char* kMarkerDefault = "$DEFAULT$";
inline constexpr const char* kMarkerPic = "$DEFAULT_PIC$";
inline constexpr const char* kMarkerMusic = "$DEFAULT_MUSIC$";
inline constexpr const char* kMarkerVideo = "$DEFAULT_VIDEO$";
inline constexpr const char* kMarkerDoc = "$DEFAULT_DOC$";
inline constexpr const char* kMarkerInstant = "$DEFAULT_INSTANT$";

// Results of CheckSharedPath.
inline constexpr int kPathNoSuchFolder = 4117;
inline constexpr int kPathNotShared = 4118;

// Whether path (default encoding) lies at or below the folder of a share record of the stored
// account.
bool IsShareDir(const std::string& path);
// 0 when path (default encoding; "\\" read as "/") is an existing folder at or below a shared
// folder, a default folder or a share record's folder; kPathNoSuchFolder when it is no
// existing folder; kPathNotShared otherwise, also when it climbs above "/". The path is
// resolved with realpath and compared component by component, so neither "..", a symlink nor
// a common name prefix leads out of a share.
int CheckSharedPath(const std::string& path);
// CheckSharedPath of a folder that realpath gave (the folder of an existing file's real path),
// without resolving it again: 0, kPathNotShared, or kPathNoSuchFolder when it is empty or
// not absolute.
int CheckSharedRealFolder(const std::string& folder);

// A leading marker replaced by its folder (the empty text when that folder is empty); a path
// without a marker comes back unchanged. The Utf8 form gives the folder in UTF-8.
std::string FromDefaultMarkerPath(const std::string& path);
std::string FromDefaultMarkerPathUtf8(const std::string& path);

// Deletes the files of unfinished uploads ("vardel.rename" in the name) from the default
// folders but the plain one. Failures are ignored.
void RemoveRenameLeftovers();

// One entry of a folder listing.
struct FolderEntry {
  int type = 0;        // 0 folder, 1 file
  int64_t size = 0;    // bytes; 0 for folders
  std::string time;    // modification time, "%Y-%m-%d %H:%M:%S" local
  std::string name;
};

// Reads folder once, with one status per entry (symlinks followed, as stat does): visit gets
// each sub-folder (type 0) and plain file (type 1) whose name is not hidden, in the order the
// system lists them. Other entries, and those whose status cannot be read, are left out.
// Reading stops when visit returns false.
using FolderVisitor = std::function<bool(int type, const char* name, const struct stat& st)>;
void VisitFolderEntries(const std::string& folder, const FolderVisitor& visit);

// Sub-folders first (hidden ones left out), then the files that are not hidden, each group in
// the order the system lists them; an entry whose status cannot be read is left out.
std::vector<FolderEntry> ListFolderEntries(const std::string& folder);
