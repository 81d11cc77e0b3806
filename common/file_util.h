// File and folder helpers. Paths use "/"; the installation folder is the parent of the folder
// that holds the running program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Names the system itself hides: a leading ".", and partial uploads and their journals
// (names holding "vardel.rename").
bool IsHiddenName(std::string_view name);

// Whole-buffer I/O on a descriptor, going on after EINTR and short transfers. WriteAll is false
// on any error (errno tells; ENOSPC when the file system took nothing); ReadAll is false on an
// error or an early end of file.
bool WriteAll(int fd, const void* data, size_t size);
bool ReadAll(int fd, void* data, size_t size);

int CheckPathExists(const std::string& path);   // 0 exists, -1 not
int CheckDirExists(const std::string& path);    // 0 an existing folder, -1 otherwise
int RemoveFileIfExists(const std::string& path);
// -1 when from is absent, the target exists or the rename fails; never replaces a target.
int RenameFileIfExists(const std::string& from, const std::string& to);
// Copies the bytes; -1 when from is missing, to cannot be opened, or any write fails. With
// only_new an existing target is never touched (-1), and a copy that failed is removed.
int CopyFileByStream(const std::string& from, const std::string& to, bool only_new = false,
                     unsigned mode = 0644);
// In place: cut at the last "/" or "\\" before the final character. nullptr for a null or
// one-character text.
char* GetParentPath(char* buffer);
std::string GetParentPath(const std::string& path);
// Creates every missing folder along the path with mode (less the umask); -1 when the path has
// fewer than two parts, else 0 or the errno of the mkdir that failed.
int MakeDirs(const std::string& path, unsigned mode = 0755);
// The path itself when free; else path + ".(N)." + extension (or path + ".(N)" without an
// extension in the last name component), for the first free N from 0.
std::string MakeUniquePath(const std::string& path);
int ListSubFolders(const std::string& folder, std::vector<std::string>& names);
int ListFolderFiles(const std::string& folder, bool with_hidden, std::vector<std::string>& names);
// Free space of the file system holding path, in KiB; -1 for an empty path or a failed query.
int64_t DiskFreeKB(const std::string& path);
// As DiskFreeKB, and the service's console is told the figure ("disk NKB free.").
int64_t GetDiskFreeKB(const std::string& path);
int GetModulePath(std::string& path);  // the running program
int GetModuleDir(std::string& dir);
int GetInstallDir(std::string& dir);
int GetLocalHostName(std::string& name);
