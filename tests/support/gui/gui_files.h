// The GUI's files in an installation tree, as the installation lays them out: bin/roaming with
// the default files, bin/DuiSkin with the built skins, conf/ with the language files. Used by
// test programs built with VARDEL_BUILD_DIR and VARDEL_SOURCE_DIR.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

// cfg_text becomes bin/roaming/vd_config.cfg, the defaults a first start restores.
inline void WriteGuiFiles(const std::string& root, const std::string& cfg_text) {
  namespace fs = std::filesystem;
  const fs::path dir(root);
  for (const char* folder : {"bin/roaming", "bin/DuiSkin", "conf"})
    fs::create_directories(dir / folder);
  for (const char* banner : {"banner_ch.gif", "banner_en.gif", "banner_tw.gif", "banner_ch@2x.gif",
                             "banner_en@2x.gif", "banner_tw@2x.gif"})
    fs::copy_file(fs::path(VARDEL_BUILD_DIR "/gui/install/roaming") / banner,
                  dir / "bin/roaming" / banner);
  fs::copy_file(VARDEL_SOURCE_DIR "/resources/roaming/HtmlDlg.htm",
                dir / "bin/roaming/HtmlDlg.htm");
  WriteFile((dir / "bin/roaming/vd_config.cfg").string(), cfg_text);
  for (const char* skin : {"DuiSkin.rcc", "DuiSkin_english.rcc", "DuiSkin_traditon_chn.rcc"})
    fs::copy_file(fs::path(VARDEL_BUILD_DIR "/gui/DuiSkin") / skin, dir / "bin/DuiSkin" / skin);
  for (const char* vdl : {"ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl"})
    fs::copy_file(fs::path(VARDEL_SOURCE_DIR "/resources") / vdl, dir / "conf" / vdl);
}
