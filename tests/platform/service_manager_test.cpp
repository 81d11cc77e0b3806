#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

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

// Only what is-active prints on its standard output, with an exit code of its own, is a state;
// a complaint on standard error (no bus, no user manager, no state) means nobody answered.
TEST(ServiceManager, ActiveStateOnlyFromTheManagersAnswer) {
  TempDir dir;
  struct Case {
    const char* out;
    const char* err;
    int exit_code;
    std::optional<bool> active;
  } cases[] = {
      {"active\n", "", 0, true},
      {"activating\n", "", 3, true},
      {"inactive\n", "", 3, false},
      {"failed\n", "", 3, false},
      {"", "Failed to connect to bus: No medium found\n", 1, std::nullopt},
      {"", "Failed to retrieve unit state: Connection reset by peer\n", 1, std::nullopt},
      {"active\n", "", 1, std::nullopt},
  };
  const std::string script = dir / "systemctl";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.out) + c.err);
    WriteFile(script, std::string("#!/bin/sh\nprintf '") + c.out + "'\nprintf '" + c.err +
                          "' >&2\nexit " + std::to_string(c.exit_code) + "\n");
    chmod(script.c_str(), 0755);
    setenv("VARDEL_SYSTEMCTL", script.c_str(), 1);
    auto manager = MakeUserServiceManager();
    EXPECT_EQ(manager->QueryActive("Vardel"), c.active);
    EXPECT_EQ(manager->IsActive("Vardel"), c.active.value_or(false));
    unsetenv("VARDEL_SYSTEMCTL");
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

namespace {

// Start, enable and disable reach systemctl as the user's own units, and their result is
// systemctl's exit code.
TEST(ServiceManager, UserUnitCallsAreArgumentVectors) {
  TempDir dir;
  struct Case {
    const char* verb;
    bool (ServiceManager::*call)(const std::string&);
  } cases[] = {{"start", &ServiceManager::Start},
               {"enable", &ServiceManager::Enable},
               {"disable", &ServiceManager::Disable}};
  for (const Case& c : cases) {
    for (int exit_code : {0, 1}) {
      SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(exit_code));
      std::string systemctl = WriteStandIn(dir, "systemctl", dir / "args", "", exit_code);
      setenv("VARDEL_SYSTEMCTL", systemctl.c_str(), 1);
      auto manager = MakeUserServiceManager();
      EXPECT_EQ((manager.get()->*c.call)("Vardel"), exit_code == 0);
      unsetenv("VARDEL_SYSTEMCTL");
      EXPECT_EQ(ReadFile(dir / "args"), std::string("--user\n") + c.verb + "\nVardel.service\n");
    }
  }
}

// The machine's unit is read from the machine's manager in one call; only a unit that is
// there counts, and its running and automatic start are told as for the user's units.
TEST(ServiceManager, ReadsTheMachinesUnit) {
  TempDir dir;
  struct Case {
    const char* output;
    int exit_code;
    bool installed, active, enabled;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\nUnitFileState=enabled\n", 0, true, true, true},
      {"UnitFileState=disabled\nLoadState=loaded\nActiveState=failed\n", 0, true, false, false},
      {"LoadState=loaded\nActiveState=activating\nUnitFileState=static\n", 0, true, true, false},
      {"LoadState=not-found\nActiveState=inactive\nUnitFileState=\n", 0, false, false, false},
      {"LoadState=loaded\nActiveState=active\nUnitFileState=enabled\n", 1, false, false, false},
      {"", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string systemctl = WriteStandIn(dir, "systemctl", dir / "args", c.output, c.exit_code);
    setenv("VARDEL_SYSTEMCTL", systemctl.c_str(), 1);
    ServiceManager::SystemUnit unit = MakeUserServiceManager()->ReadSystemUnit("Vardel");
    unsetenv("VARDEL_SYSTEMCTL");
    EXPECT_EQ(unit.installed, c.installed);
    EXPECT_EQ(unit.active, c.active);
    EXPECT_EQ(unit.enabled, c.enabled);
    EXPECT_EQ(ReadFile(dir / "args"),
              "show\n--property=LoadState,ActiveState,UnitFileState\nVardel.service\n");
  }
  // A manager of the machine's units has none above it.
  if (geteuid() == 0) {
    std::string systemctl = WriteStandIn(dir, "systemctl", dir / "args", cases[0].output);
    setenv("VARDEL_SYSTEMCTL", systemctl.c_str(), 1);
    EXPECT_FALSE(MakeServiceManager()->ReadSystemUnit("Vardel").installed);
    unsetenv("VARDEL_SYSTEMCTL");
  }
}

}  // namespace
