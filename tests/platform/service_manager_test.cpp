#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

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

// A stop asks systemctl to stop the unit and then asks whether it still runs; the answer is
// what is-active says afterwards.
TEST(ServiceManager, StopStopsTheUnitAndChecksItRunsNoMore) {
  TempDir dir;
  const std::string user = geteuid() == 0 ? "" : "--user ";
  struct Case {
    const char* state_after;  // what is-active prints after the stop
    bool stopped;
  } cases[] = {{"inactive", true}, {"failed", true}, {"deactivating", false}, {"active", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state_after);
    // Appends each call's arguments to a log; "stop" sets the state is-active reports.
    const std::string script = dir / "systemctl";
    WriteFile(script, "#!/bin/sh\necho \"$*\" >> '" + (dir / "calls") +
                          "'\ncase \"$*\" in *stop*) echo " + c.state_after + " > '" +
                          (dir / "state") + "';; esac\ncase \"$*\" in *is-active*) cat '" +
                          (dir / "state") + "';; esac\nexit 0\n");
    chmod(script.c_str(), 0755);
    WriteFile(dir / "state", "active\n");
    WriteFile(dir / "calls", "");
    setenv("VARDEL_SYSTEMCTL", script.c_str(), 1);
    auto manager = MakeServiceManager();
    EXPECT_TRUE(manager->IsActive("Vardel"));
    EXPECT_EQ(manager->Stop("Vardel"), c.stopped);
    unsetenv("VARDEL_SYSTEMCTL");
    EXPECT_EQ(ReadFile(dir / "calls"), user + "is-active Vardel.service\n" + user +
                                          "stop Vardel.service\n" + user +
                                          "is-active Vardel.service\n");
  }
}

}  // namespace
