/*
 * Builds a throwaway installation and points the home and XDG variables and the program path into
 * it. The variable changes go through SetEnv, which keeps the value from before the first change,
 * so the destructor restores the real environment however often a test changed it.
 */
#include "tests/gui/app/app_tree.h"

#include <sys/stat.h>

#include <cstdlib>

#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"

AppTree::AppTree() {
  // Parents come before their children, since mkdir makes one level only.
  for (const char* folder : {"bin", "bin/roaming", "conf", "home", "home/.config",
                             "home/.local", "home/.cache", "run"})
    mkdir((dir_ / folder).c_str(), 0700);
  SetEnv("HOME", dir_ / "home");
  SetEnv("XDG_CONFIG_HOME", dir_ / "home/.config");
  SetEnv("XDG_DATA_HOME", dir_ / "home/.local");
  SetEnv("XDG_CACHE_HOME", dir_ / "home/.cache");
  SetEnv("XDG_RUNTIME_DIR", dir_ / "run");
  CVDUtil::SetProgramPath(dir_ / "bin/Vardel");
  CVDConfig::DestroyInstance();
}

AppTree::~AppTree() {
  CVDLog::Release();
  CVDConfig::DestroyInstance();
  CVDUtil::SetProgramPath("");
  for (const auto& [name, value] : saved_env_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

void AppTree::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    // A stored nullopt means the variable was unset, so the destructor removes it instead of
    // leaving it empty.
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

void AppTree::WriteDefaults(const std::string& folder, const std::string& cfg_text) {
  for (const char* name : kDefaultFileNames)
    WriteFile(folder + "/" + name, std::string(name) == "vd_config.cfg" ? cfg_text
                                                                         : std::string("default ") + name);
}
