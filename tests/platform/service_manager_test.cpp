#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/platform/stand_in.h"

namespace {

// Only a unit that starts by itself counts; systemctl's other answers and its failure do not.
TEST(ServiceManager, EnabledAsSystemctlTellsIt) {
  TempDir dir;
  struct Case {
    const char* output;
    int exit_code;
    bool enabled;
  } cases[] = {
      {"enabled\n", 0, true},
      {"enabled-runtime\n", 0, true},
      {"static\n", 0, false},
      {"disabled\n", 1, false},
      {"Failed to get unit file state for Vardel.service: No such file or directory\n", 1, false},
  };
  const std::string user = geteuid() == 0 ? "" : "--user\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string systemctl = WriteStandIn(dir, "systemctl", dir / "args", c.output, c.exit_code);
    setenv("VARDEL_SYSTEMCTL", systemctl.c_str(), 1);
    EXPECT_EQ(MakeServiceManager()->IsEnabled("Vardel"), c.enabled);
    unsetenv("VARDEL_SYSTEMCTL");
    EXPECT_EQ(ReadFile(dir / "args"), user + "is-enabled\nVardel.service\n");
  }
}

}  // namespace
