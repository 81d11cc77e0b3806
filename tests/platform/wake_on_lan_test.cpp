/*
 * Checks the wake-on-LAN set-up against a made-up adapter folder and shell scripts in place of
 * nmcli, ethtool and pkexec. The scripts append their calls to one shared log, so a test can
 * compare the exact commands and their order across the tools. The fixture builds all this anew
 * for each test, and a test that needs a missing tool changes a copy of the tool paths. The last
 * test gives hand-made steps to the summary and runs no tool.
 */
#include "platform/wake_on_lan.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/elevated_runner.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A script that appends its name and arguments ("name|arg|arg") as one line to the log, then
// runs the body.
std::string Recorder(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  // The braces put the three writes under one redirection, and printf repeats '|%s' for each
  // argument: x called with a and b logs "x|a|b". The line is written before the body runs, so a
  // script that execs another is logged ahead of it.
  WriteFile(path, "#!/bin/sh\n{ printf '%s' '" + name + "'; printf '|%s' \"$@\"; echo; } >> '" +
                      (dir / "log") + "'\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// An adapter folder as the kernel shows it.
void Adapter(const TempDir& dir, const std::string& name, int type, bool device, bool wireless) {
  const fs::path folder = fs::path(dir / "net") / name;
  fs::create_directories(folder);
  WriteFile((folder / "type").string(), std::to_string(type) + "\n");
  // These two folders tell something by being there, so they stay empty.
  if (device) fs::create_directories(folder / "device");
  if (wireless) fs::create_directories(folder / "wireless");
}

class WakeOnLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Adapter(dir_, "enp1s0", 1, true, false);   // managed by NetworkManager
    Adapter(dir_, "enp2s0", 1, true, false);   // not managed
    Adapter(dir_, "wlp3s0", 1, true, true);    // wireless
    Adapter(dir_, "lo", 772, false, false);    // loopback
    Adapter(dir_, "br0", 1, false, false);     // a bridge, no hardware
    tools_.net_class = dir_ / "net";
    // Answers with one value a line in the order asked for, the state and then the connection's
    // name. The patterns match the end of the joined arguments, so "connection modify" matches
    // neither, prints nothing and succeeds.
    tools_.nmcli = Recorder(dir_, "nmcli",
                            "case \"$*\" in\n"
                            "  *'device show enp1s0') printf '100 (connected)\\nWired one\\n';;\n"
                            "  *'device show enp2s0') printf '10 (unmanaged)\\n--\\n';;\n"
                            "esac\nexit 0");
    tools_.ethtool = Recorder(dir_, "ethtool", "exit 0");
    // pkexec runs the program it was given, as it would after the prompt.
    pkexec_ = Recorder(dir_, "pkexec", "exec \"$@\"");
  }

  // After a case that runs no tool there is no log file, and this must then give an empty text.
  std::string Log() { return ReadFile(dir_ / "log"); }

  TempDir dir_;
  WakeOnLanTools tools_;
  std::string pkexec_;
};

TEST_F(WakeOnLanTest, WiredAdaptersAreEthernetDevicesWithHardwareAndNoRadio) {
  // br0 has type 1 like the cards and drops out only for want of a device folder, wlp3s0 only
  // because of its wireless folder. The vectors are compared in order.
  EXPECT_EQ(WiredAdapters(tools_.net_class), (std::vector<std::string>{"enp1s0", "enp2s0"}));
}

TEST_F(WakeOnLanTest, NetworkManagerProfileWhereItManagesTheAdapterElseEthtoolAsRoot) {
  std::vector<WakeOnLanStep> steps;
  ASSERT_TRUE(SetWakeOnLan(tools_, *MakeElevatedRunner(pkexec_), steps));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, WakeOnLanStep::Kind::kNetworkManager);
  EXPECT_EQ(steps[1].kind, WakeOnLanStep::Kind::kEthtool);
  EXPECT_TRUE(steps[0].ok && steps[1].ok);
  // enp1s0 is in state 100 with a profile, so that profile is changed, its name with the space
  // staying one argument. enp2s0 is in state 10, so ethtool is run through pkexec; that one step
  // leaves two log lines, as the pkexec script execs the ethtool script.
  EXPECT_EQ(Log(),
            "nmcli|-g|GENERAL.STATE,GENERAL.CONNECTION|device|show|enp1s0\n"
            "nmcli|connection|modify|Wired one|802-3-ethernet.wake-on-lan|magic\n"
            "nmcli|-g|GENERAL.STATE,GENERAL.CONNECTION|device|show|enp2s0\n"
            "pkexec|" + tools_.ethtool + "|-s|enp2s0|wol|g\n"
            "ethtool|-s|enp2s0|wol|g\n");
}

TEST_F(WakeOnLanTest, MissingToolsAreSkipsNotFailures) {
  struct Case {
    const char* name;
    bool nmcli;
    bool ethtool;
    std::vector<WakeOnLanStep::Kind> kinds;
    std::string log;
  } cases[] = {
      {"no nmcli", false, true, {WakeOnLanStep::Kind::kEthtool, WakeOnLanStep::Kind::kEthtool},
       "pkexec|ETHTOOL|-s|enp1s0|wol|g\nethtool|-s|enp1s0|wol|g\n"
       "pkexec|ETHTOOL|-s|enp2s0|wol|g\nethtool|-s|enp2s0|wol|g\n"},
      {"neither", false, false, {WakeOnLanStep::Kind::kSkipped, WakeOnLanStep::Kind::kSkipped},
       ""},
      {"no ethtool", true, false,
       {WakeOnLanStep::Kind::kNetworkManager, WakeOnLanStep::Kind::kSkipped},
       "nmcli|-g|GENERAL.STATE,GENERAL.CONNECTION|device|show|enp1s0\n"
       "nmcli|connection|modify|Wired one|802-3-ethernet.wake-on-lan|magic\n"
       "nmcli|-g|GENERAL.STATE,GENERAL.CONNECTION|device|show|enp2s0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts only append, so calls of the case before would otherwise count for this one.
    // Removing a log that does not exist yet is no error.
    fs::remove(dir_ / "log");
    WakeOnLanTools tools = tools_;
    if (!c.nmcli) tools.nmcli = dir_ / "no-nmcli";
    if (!c.ethtool) tools.ethtool = dir_ / "no-ethtool";
    std::vector<WakeOnLanStep> steps;
    // The result is true even when every adapter is skipped; what became of each one is told by
    // its step alone.
    ASSERT_TRUE(SetWakeOnLan(tools, *MakeElevatedRunner(pkexec_), steps));
    std::vector<WakeOnLanStep::Kind> kinds;
    for (const WakeOnLanStep& step : steps) {
      kinds.push_back(step.kind);
      if (step.kind == WakeOnLanStep::Kind::kSkipped) {
        EXPECT_FALSE(step.reason.empty());
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    std::string log = c.log;
    // The script's path is known only at run time, so "ETHTOOL" holds its place in the expected
    // text. The search minds case and leaves the "ethtool|" lines alone.
    for (size_t at; (at = log.find("ETHTOOL")) != std::string::npos;)
      log.replace(at, 7, tools.ethtool);
    EXPECT_EQ(Log(), log);
  }
}

TEST_F(WakeOnLanTest, RefusedPromptIsReportedAndAMissingAdapterFolderIsAFailure) {
  // pkexec exits with 126 when the user dismisses the prompt. This script never execs its
  // arguments, so ethtool does not run.
  const std::string refusing = Recorder(dir_, "pkexec-no", "exit 126");
  WakeOnLanTools tools = tools_;
  tools.nmcli = dir_ / "no-nmcli";
  std::vector<WakeOnLanStep> steps;
  ASSERT_TRUE(SetWakeOnLan(tools, *MakeElevatedRunner(refusing), steps));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_FALSE(steps[0].ok);
  EXPECT_EQ(steps[0].kind, WakeOnLanStep::Kind::kEthtool);  // tried, not skipped
  EXPECT_EQ(steps[0].reason, "the user refused");

  // steps still holds the two entries of the call above, so the check for an empty list also shows
  // that a failing call clears it.
  tools.net_class = dir_ / "no-such-folder";
  EXPECT_FALSE(SetWakeOnLan(tools, *MakeElevatedRunner(pkexec_), steps));
  EXPECT_TRUE(steps.empty());
}

TEST(WakeOnLanOutcomeTest, PreparedOnlyWhenEveryAdapterWasSet) {
  using K = WakeOnLanStep::Kind;
  using O = WakeOnLanOutcome;
  // Only the kind and the result vary between steps; the adapter's name is the same throughout.
  auto step = [](K kind, bool ok) {
    WakeOnLanStep s;
    s.adapter = "enp1s0";
    s.kind = kind;
    s.ok = ok;
    return s;
  };
  struct Case {
    const char* name;
    bool listed;
    std::vector<WakeOnLanStep> steps;
    WakeOnLanOutcome outcome;
  } cases[] = {
      {"adapters not listed", false, {}, O::kNoAdapter},
      {"no wired adapter", true, {}, O::kNoAdapter},
      {"all set", true, {step(K::kNetworkManager, true), step(K::kEthtool, true)}, O::kDone},
      {"no tool anywhere", true, {step(K::kSkipped, false), step(K::kSkipped, false)}, O::kNoTool},
      {"one set, one without a tool", true, {step(K::kNetworkManager, true), step(K::kSkipped, false)},
       O::kPartly},
      {"tried and failed", true, {step(K::kEthtool, false)}, O::kFailed},
      {"failed and no tool", true, {step(K::kEthtool, false), step(K::kSkipped, false)}, O::kFailed},
  };
  // An attempt that failed outweighs a missing tool: a failed kEthtool with a kSkipped gives
  // kFailed, not kNoTool. One success beside a kSkipped gives kPartly.
  for (const Case& c : cases)
    EXPECT_EQ(SummarizeWakeOnLan(c.listed, c.steps), c.outcome) << c.name;
}

}  // namespace
