#include "gui/app/batch_script.h"

#include <chrono>
#include <optional>
#include <thread>

#include "common/process_run.h"
#include "gui/app/folders.h"
#include "gui/app/processes.h"

int CBatchScript::Run() {
  if (!WriteConfFile(file_name_, text_)) return -1;
  std::optional<ProcessResult> result = RunAndCapture({"/bin/sh", ConfFolder() + "/" + file_name_});
  // Gives what the script started a moment to come up before the caller goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return result ? 0 : -1;
}

int CBatchScript::RunElevated() {
  if (!WriteConfFile(file_name_, text_)) return -1;
  return RunElevatedProgram("/bin/sh", {ConfFolder() + "/" + file_name_}, true);
}
