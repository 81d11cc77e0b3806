// The skin of the skin-based windows: one Qt binary resource per language in the program
// folder's "DuiSkin" folder, registered under ":/DuiSkin/" (so a window finds its layout as
// ":/DuiSkin/MessageBox.xml" whatever the language).
#pragma once

#include <QString>

inline constexpr const char* kSkinFolder = "DuiSkin";
inline constexpr const char* kSkinRoot = "/DuiSkin";

// The skin file of a language number: "DuiSkin.rcc" (0), "DuiSkin_english.rcc" (1),
// "DuiSkin_traditon_chn.rcc" (2); empty for any other number.
QString SkinArchiveName(int language);

// Makes the skin of that language the current one (the one registered before is dropped).
// False, with no skin registered, when the language has no skin or its file doesn't load.
bool LoadSkin(const QString& program_folder, int language);
// The file of the current skin; empty when none.
QString CurrentSkinFile();
