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

// Whether the entries can carry program (an absolute path) as it is: it goes into command
// lines of three syntaxes (desktop entries, shell, Thunar's), so no quoting character, and into
// desktop entries and XML, so plain UTF-8 text (IsPlainUtf8).
bool ShareMenuCanCarry(const std::string& program);
// Writes every entry for program. False when ShareMenuCanCarry refuses it (nothing is written),
// or any entry could not be written (those written stay; unregistering removes them).
bool RegisterShareMenu(const ShareMenuFolders& folders, const std::string& program,
                       int language);

struct ShareMenuRemoval {
  std::vector<std::string> removed;  // names of the files removed (uca.xml when ours left it)
  std::vector<std::string> left;     // paths holding entries of ours that could not be removed
};
// Removes our entries; a missing entry is no failure.
ShareMenuRemoval UnregisterShareMenu(const ShareMenuFolders& folders);
