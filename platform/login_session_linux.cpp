/*
 * Takes the session number from the environment first and from the kernel second. Both texts go
 * through ParseSessionId, so an unset or malformed value falls through to the next source and at
 * last to 0.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/login_session.h"

namespace {

class LinuxLoginSession : public LoginSession {
 public:
  uint32_t ActiveSessionId() override {
    if (const char* env = std::getenv("XDG_SESSION_ID"))
      if (std::optional<uint32_t> id = ParseSessionId(env)) return *id;
    std::ifstream in("/proc/self/sessionid");
    std::string text;
    if (in >> text)
      if (std::optional<uint32_t> id = ParseSessionId(text)) return *id;
    return 0;
  }
};

}  // namespace

std::unique_ptr<LoginSession> MakeLoginSession() { return std::make_unique<LinuxLoginSession>(); }

std::optional<uint32_t> ParseSessionId(std::string_view text) {
  // The length cap bounds the conversion: 9999999999 still fits a 64-bit unsigned long, then fails
  // the range check.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long value = std::stoul(std::string(text));
  // 4294967295 is the audit id of a process outside any login session.
  if (value == 0 || value >= 0xFFFFFFFFul) return std::nullopt;
  return static_cast<uint32_t>(value);
}
