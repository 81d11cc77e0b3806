/*
 * Puts pkexec, the resolved target and its parameters into one argument vector, then starts it
 * detached or runs it to its end and maps the exit code to a result.
 */
#include <optional>

#include "common/process_run.h"
#include "platform/elevated_runner.h"

namespace {

// pkexec's own exit codes; any other is the program's.
constexpr int kPromptDismissed = 126;
constexpr int kNotAuthorised = 127;

class PkexecRunner : public ElevatedRunner {
 public:
  explicit PkexecRunner(std::string pkexec) : pkexec_(std::move(pkexec)) {}

  ElevatedResult Run(const std::string& program, const std::vector<std::string>& params,
                     bool wait) override {
    std::string target = ResolveSystemProgram(program);
    std::string pkexec = ResolveSystemProgram(pkexec_);
    // Checked before anything starts, so a missing target never brings up the prompt.
    if (target.empty() || pkexec.empty()) return ElevatedResult::kNotFound;
    // pkexec runs exactly this file with exactly these arguments; no shell reads them.
    std::vector<std::string> argv = {pkexec, target};
    argv.insert(argv.end(), params.begin(), params.end());
    // Without waiting there is no exit code to read: a dismissed or denied prompt also gives
    // kDone.
    if (!wait) return StartDetached(argv) ? ElevatedResult::kDone : ElevatedResult::kNotFound;
    std::optional<ProcessResult> result = RunAndCapture(argv);
    if (!result) return ElevatedResult::kNotFound;
    if (result->exit_code == kPromptDismissed) return ElevatedResult::kRefused;
    if (result->exit_code == kNotAuthorised) return ElevatedResult::kDenied;
    // Any other code, such as 1 from a failing program, still counts as done.
    return ElevatedResult::kDone;
  }

 private:
  std::string pkexec_;
};

}  // namespace

std::unique_ptr<ElevatedRunner> MakeElevatedRunner(const std::string& pkexec) {
  return std::make_unique<PkexecRunner>(pkexec);
}
