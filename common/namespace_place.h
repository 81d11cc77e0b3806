// The data folder as a place of the file managers ("My Vardel"): a GTK bookmark
// (~/.config/gtk-3.0/bookmarks) and a KDE place (~/.local/share/user-places.xbel). Our KDE place
// carries the namespace identifier in its metadata; our GTK bookmark is the line we wrote
// last, kept in a state file of our own (~/.config/vardel/namespace). Other lines and
// bookmarks are kept byte for byte; a file that cannot be parsed is left untouched. A missing or
// empty places file is KDE's to fill with its defaults, so we add nothing to it.
#pragma once

#include <string>

// The namespace folder's identifier as the GUI passes it to the command tool (without braces).
inline constexpr const char* kNamespaceFolderGuid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7";

struct NamespacePlace {
  std::string guid;    // the namespace identifier
  std::string target;  // the folder (UTF-8)
  std::string icon;    // icon file (UTF-8)
  std::string label;   // display name (UTF-8)
};

std::string GtkBookmarksPath();
std::string KdePlacesPath();
std::string NamespaceStatePath();

// "file://" and the percent-encoded path.
std::string FileUri(const std::string& path);

// Adds the place, or moves our entry to the new folder. False when a file could not be parsed
// or written (the other file is still done), or, before anything is written, when the
// identifier, icon or label is no plain text (IsPlainUtf8).
bool AddNamespacePlace(const NamespacePlace& place);
// Removes our entries; false when a file could not be parsed or written.
bool RemoveNamespacePlace(const std::string& guid);
// True when our entries exist and point at the folder (the KDE place where KDE has places).
bool ReadNamespaceTarget(const std::string& guid, const std::string& folder);
