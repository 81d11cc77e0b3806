/*
 * Passes the target as a single argument to a detached opener program, so the result tells only
 * whether that program could be started.
 */
#include "common/process_run.h"
#include "platform/desktop_opener.h"

namespace {

class XdgOpener : public DesktopOpener {
 public:
  explicit XdgOpener(std::string program) : program_(std::move(program)) {}

  bool Open(const std::string& target) override { return StartDetached({program_, target}); }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<DesktopOpener> MakeDesktopOpener(const std::string& program) {
  return std::make_unique<XdgOpener>(program);
}
