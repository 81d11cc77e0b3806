// Folders of the GUI's installation, the small files it keeps in its configuration folder, and
// the rules for folders a user picks. Paths use "/".
#pragma once

#include <QString>

#include <string>
#include <string_view>

// The program file whose folder the other folders derive from; empty (the default) means the
// running program (/proc/self/exe). Tests point it into their own tree.
void SetProgramPath(const std::string& program_file);
// The folder of the program file with program_folder, else its parent (the installation).
std::string InstallFolder(bool program_folder);
std::string ConfFolder();    // installation folder + "/conf"
std::string SystemFolder();  // where the system's own programs lie

bool IsReadableFile(const std::string& path);  // a file, not a folder, that opens for reading
bool IsFolder(const std::string& path);
bool MakeFolder(const std::string& path);  // one level, 0755

// Replaces configuration folder + "/" + name with the text (length -1: all of it), 0600;
// true when the whole text was written.
bool WriteConfFile(const std::string& name, const std::string& text, int length = -1);
// True when configuration folder + "/" + name is gone afterwards.
bool DeleteConfFile(const std::string& name);
// Appends to configuration folder + "/Vardel.log" under a process-wide lock; false when the
// file cannot be opened or the text was not stored whole.
bool AppendTextLog(const std::string& text);

// Whether a top-level folder name is one of the system's own folders (usr, etc, var, opt, boot
// and the like), where user data must not be synchronised or shared.
bool IsSystemFolderName(std::string_view name);
// False for the root folder and for anything inside the system's own folders.
bool IsAllowedFolder(const std::string& path);
// The path with its symlinks resolved: realpath of the part that exists, the rest in its
// absolute, normalised form (a folder about to be made).
QString ResolvedPath(const QString& path);
// Whether path is folder or lies inside it, by whole components (both already resolved).
bool IsInsideFolder(const QString& path, const QString& folder);
// False for the system's own folders and the installation folder, compared by whole path
// components after symlinks are resolved.
bool IsOutsideSystemFolders(const QString& path);
// Removes trailing "/" (the root "/" stays).
QString TrimTrailingSlashes(const QString& path);
std::string ToSlashPath(const std::string& path);  // every "\\" becomes "/"
