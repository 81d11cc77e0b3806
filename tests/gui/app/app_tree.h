// A temporary installation for the GUI's foundation: bin/Vardel as the program path (nothing is
// run from it), conf/ and bin/roaming/; HOME and XDG_* point inside for the test's duration.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

class AppTree {
 public:
  AppTree();
  ~AppTree();
  AppTree(const AppTree&) = delete;
  AppTree& operator=(const AppTree&) = delete;

  const std::string& Root() const { return dir_.Path(); }
  std::string Bin() const { return dir_ / "bin"; }
  std::string Conf() const { return dir_ / "conf"; }
  std::string Roaming() const { return dir_ / "bin/roaming"; }

  // Writes the default files into folder; vd_config.cfg gets cfg_text.
  static void WriteDefaults(const std::string& folder, const std::string& cfg_text);
  // Sets (or with nullopt removes) an environment variable until the tree goes.
  void SetEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

inline constexpr const char* kDefaultFileNames[] = {
    "banner_ch.gif",    "banner_en.gif",    "banner_tw.gif", "banner_ch@2x.gif",
    "banner_en@2x.gif", "banner_tw@2x.gif", "HtmlDlg.htm",   "vd_config.cfg"};
