#include "platform/login_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(LoginSession, ParseSessionId) {
  struct Case {
    const char* text;
    std::optional<uint32_t> id;
  } cases[] = {
      {"7", 7u},          {"4294967294", 4294967294u},
      {"4294967295", {}},  // outside any login session
      {"0", {}},          {"", {}},
      {"12345678901", {}}, {"-1", {}},
      {"c2", {}},         {" 7", {}},
      {"7\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSessionId(c.text), c.id) << c.text;
}

// The environment's number comes first; a session name that is no number (as a display
// manager may give) leaves the kernel's audit id.
TEST(LoginSession, EnvironmentBeforeTheAuditId) {
  const char* saved = std::getenv("XDG_SESSION_ID");
  std::string saved_value = saved ? saved : "";
  std::string audit;
  std::ifstream("/proc/self/sessionid") >> audit;
  setenv("XDG_SESSION_ID", "7", 1);
  EXPECT_EQ(MakeLoginSession()->ActiveSessionId(), 7u);
  setenv("XDG_SESSION_ID", "c2", 1);
  EXPECT_EQ(MakeLoginSession()->ActiveSessionId(), ParseSessionId(audit).value_or(0));
  if (saved) setenv("XDG_SESSION_ID", saved_value.c_str(), 1);
  else unsetenv("XDG_SESSION_ID");
}

}  // namespace
