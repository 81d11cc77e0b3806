// A temporary installation for the command tool and the share entry: bin/ with copies of the
// built programs, conf/ with the language files, and a home folder that HOME and XDG_* point
// into.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct ProgramRun {
  int code = -1;
  std::string output;  // standard output and error
};

class CmdTree {
 public:
  CmdTree();
  const std::string& Root() const { return dir_.Path(); }
  std::string Bin() const { return dir_ / "bin"; }
  std::string Conf() const { return dir_ / "conf"; }
  std::string Home() const { return dir_ / "home"; }
  std::string ConfigHome() const { return dir_ / "home/.config"; }
  std::string DataHome() const { return dir_ / "home/.local/share"; }
  std::string RuntimeDir() const { return dir_ / "home/run"; }
  std::string CmdProgram() const { return Bin() + "/Vardel_Cmd"; }
  std::string ShareProgram() const { return Bin() + "/VardelShareMenu"; }

  // The environment of a program run in this tree, with the locale lang.
  std::vector<std::string> Env(const std::string& lang = "C.UTF-8") const;
  // Sets HOME and XDG_* of this process to the tree's (for the libraries tested in process).
  void UseHere() const;

  // Vardel_Cmd with these arguments (after the program name).
  ProgramRun Cmd(const std::vector<std::string>& args, const std::string& lang = "C.UTF-8") const;
  ProgramRun Share(const std::vector<std::string>& args,
                   const std::string& lang = "C.UTF-8") const;

 private:
  TempDir dir_;
};
