/*
 * Starts a copy of sleep under its own name and checks that the process table finds and kills it
 * whatever the letter case. The table is asked before the start, during the run and after the
 * child has ended.
 */
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ProcessTable, RunningAndKilledByNameIgnoringCase) {
  TempDir dir;
  auto table = MakeProcessTable();
  // A copy of sleep under a name nobody else uses.
  std::string program = dir / "VardelSyncTest";
  std::filesystem::copy_file("/bin/sleep", program);
  chmod(program.c_str(), 0755);
  EXPECT_FALSE(table->IsRunning("VardelSyncTest"));
  EXPECT_TRUE(table->Kill("VardelSyncTest"));  // nothing to kill

  ChildProcess child({program, "300"}, {}, dir / "child.out");
  // Polls, since the new process may not carry the program's name until its exec is done.
  ASSERT_TRUE(WaitFor([&] { return table->IsRunning("vardelsynctest"); },
                      std::chrono::seconds(10)));
  EXPECT_TRUE(table->Kill("VARDELSYNCTEST"));
  // 137 stands for death by signal 9, SIGKILL.
  EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 128 + 9);
  EXPECT_FALSE(table->IsRunning("VardelSyncTest"));
}

}  // namespace
