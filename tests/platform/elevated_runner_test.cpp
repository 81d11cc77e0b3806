#include "platform/elevated_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/process_run.h"
#include "tests/platform/stand_in.h"
#include "tests/support/child_process.h"

namespace {

// pkexec answers with its own codes when it runs nothing; any other is the program's.
TEST(ElevatedRunner, PkexecGetsTheProgramFileAndItsArgumentsAndItsAnswerIsTold) {
  TempDir dir;
  struct Case {
    int exit_code;
    ElevatedResult result;
  } cases[] = {{0, ElevatedResult::kDone},
               {1, ElevatedResult::kDone},
               {126, ElevatedResult::kRefused},
               {127, ElevatedResult::kDenied}};
  const std::string args = dir / "args";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    std::string pkexec = WriteStandIn(dir, "pkexec", args, "", c.exit_code);
    EXPECT_EQ(MakeElevatedRunner(pkexec)->Run("sh", {"a b", "$HOME;x"}, true), c.result);
    // The bare name arrives as a resolved path and "$HOME;x" arrives unexpanded, as no shell reads
    // the arguments.
    EXPECT_EQ(ReadFile(args), ResolveSystemProgram("sh") + "\na b\n$HOME;x\n");
  }
}

TEST(ElevatedRunner, WithoutWaitingThePromptIsStartedAndLeft) {
  TempDir dir;
  // With waiting, 126 would give kRefused; kDone below shows the exit code is not consulted.
  std::string pkexec = WriteStandIn(dir, "pkexec", dir / "args", "", 126);
  EXPECT_EQ(MakeElevatedRunner(pkexec)->Run("/bin/sh", {"step"}, false), ElevatedResult::kDone);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(dir / "args") == "/bin/sh\nstep\n"; },
                      std::chrono::seconds(10)));
}

TEST(ElevatedRunner, MissingProgramOrPkexecRunsNothing) {
  TempDir dir;
  std::string pkexec = WriteStandIn(dir, "pkexec", dir / "args");
  EXPECT_EQ(MakeElevatedRunner(pkexec)->Run("no-such-program-vardel", {}, true),
            ElevatedResult::kNotFound);
  EXPECT_EQ(MakeElevatedRunner(dir / "no-pkexec")->Run("sh", {}, true),
            ElevatedResult::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));
}

}  // namespace
