/*
 * Builds a small installation in a temporary folder and runs the command tool and the share entry
 * from it. The constructor copies the programs and language files, so both programs must be built
 * first. Cmd and Share start the copies as child processes with the environment from Env, while
 * UseHere changes the test process itself, for code called directly.
 */
#include "tests/cmd/cmd_tree.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/child_process.h"

extern char** environ;

CmdTree::CmdTree() {
  namespace fs = std::filesystem;
  fs::create_directories(Bin());
  fs::create_directories(Conf());
  fs::create_directories(ConfigHome());
  fs::create_directories(DataHome());
  fs::create_directories(RuntimeDir());
  // The XDG rules ask for a runtime folder that only its owner can enter.
  fs::permissions(RuntimeDir(), fs::perms::owner_all);
  fs::copy_file(VARDEL_BUILD_DIR "/cmd/Vardel_Cmd", CmdProgram());
  fs::copy_file(VARDEL_BUILD_DIR "/sharemenu/VardelShareMenu", ShareProgram());
  for (const char* name : {"ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl"})
    fs::copy_file(std::string(VARDEL_SOURCE_DIR "/resources/") + name, Conf() + "/" + name);
}

std::vector<std::string> CmdTree::Env(const std::string& lang) const {
  std::vector<std::string> env;
  // Inherited entries are dropped before the tree's are added, so no name appears twice. LC_ALL or
  // LANGUAGE would otherwise override lang, and DBUS_ entries would lead to the tester's own
  // session bus.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
        entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
        entry.rfind("LANGUAGE=", 0) == 0 || entry.rfind("DBUS_", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + Home());
  env.push_back("XDG_CONFIG_HOME=" + ConfigHome());
  env.push_back("XDG_DATA_HOME=" + DataHome());
  env.push_back("XDG_RUNTIME_DIR=" + RuntimeDir());
  env.push_back("LANG=" + lang);
  return env;
}

// The old values are not restored, so they stay changed for later tests in the same process.
void CmdTree::UseHere() const {
  setenv("HOME", Home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
  setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
}

ProgramRun CmdTree::Cmd(const std::vector<std::string>& args, const std::string& lang) const {
  std::vector<std::string> argv{CmdProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun run;
  run.code = RunProgram(argv, Env(lang), &run.output);
  return run;
}

ProgramRun CmdTree::Share(const std::vector<std::string>& args, const std::string& lang) const {
  std::vector<std::string> argv{ShareProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun run;
  run.code = RunProgram(argv, Env(lang), &run.output);
  return run;
}
