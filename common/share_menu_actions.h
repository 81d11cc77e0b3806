// The file-manager entries that run "VardelShareMenu --public|--private FOLDER": a Dolphin
// service menu, Nautilus scripts, Nemo actions and Thunar custom actions (merged into uca.xml,
// keeping the user's own). Registration writes them, unregistration removes exactly these, found
// by their exact names (and, in uca.xml, by their unique ids).
#pragma once

#include <string>
#include <vector>

enum class MenuScope { kUser, kSystem };

// Where the entries go. Per machine only Dolphin and Nemo have a folder; the other two are
// then empty.
struct ShareMenuFolders {
  std::string dolphin;   // service menus
  std::string nautilus;  // scripts
  std::string nemo;      // actions
  std::string thunar;    // the folder of uca.xml
  // The user's folders (XDG_DATA_HOME, XDG_CONFIG_HOME), or the system's under /usr/share.
  static ShareMenuFolders For(MenuScope scope);
};

// Menu texts by the extension's language numbering: 0 simplified Chinese, 1 traditional
// Chinese, 2 English.
struct ShareMenuTexts {
  const char* submenu;
  const char* public_share;
  const char* private_share;
};
const ShareMenuTexts& MenuTexts(int language);
// From the system's locale: zh_CN simplified, zh_TW traditional, anything else English.
int MenuLanguage();

inline constexpr const char* kDolphinMenuFile = "vardel-share.desktop";
inline constexpr const char* kNemoPublicFile = "vardel-share-public.nemo_action";
inline constexpr const char* kNemoPrivateFile = "vardel-share-private.nemo_action";
inline constexpr const char* kThunarPublicId = "vardel-share-public";
inline constexpr const char* kThunarPrivateId = "vardel-share-private";

// Writes every entry for program (its absolute path). False when the program's path cannot be
// quoted safely, or any entry could not be written (those written stay; unregistering removes
// them).
bool RegisterShareMenu(const ShareMenuFolders& folders, const std::string& program,
                       int language);
// Removes our entries; the names of the files removed (uca.xml when our actions left it).
std::vector<std::string> UnregisterShareMenu(const ShareMenuFolders& folders);
