/*
 * Takes the login session number from the environment first and from the kernel second, applying
 * the same check to both.
 */
#include "gui/link/session_id.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool ParseSession(const std::string& text, uint32_t& id) {
  // Ten digits are the length of 4294967295; an empty text would make stoul throw.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long value = std::stoul(text);
  // 4294967295 is the audit id of a process outside any login session.
  if (value == 0 || value >= 0xFFFFFFFFul) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

uint32_t ActiveSessionId() {
  uint32_t id = 0;
  if (const char* env = std::getenv("XDG_SESSION_ID"); env && ParseSession(env, id)) return id;
  std::ifstream in("/proc/self/sessionid");
  std::string text;
  if (in >> text && ParseSession(text, id)) return id;
  return 0;
}
