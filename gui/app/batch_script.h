// A shell script written into the configuration folder and run.
#pragma once

#include <string>

class CBatchScript {
 public:
  explicit CBatchScript(std::string file_name) : file_name_(std::move(file_name)) {}
  std::string& Text() { return text_; }
  const std::string& FileName() const { return file_name_; }
  // Writes the script and runs it with /bin/sh, waiting for it; 0 when it was written and run,
  // -1 when the file could not be written or the shell not started.
  int Run();
  // Writes the script and runs it as root (/bin/sh, waiting); the result of
  // RunElevatedProgram, or -1 when the file could not be written.
  int RunElevated();

 private:
  std::string text_;
  std::string file_name_;
};
