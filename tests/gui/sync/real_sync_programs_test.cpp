// The real programs under CSyncLogic, with stand-ins of VardelSync in a test's tree: what
// VardelSync is given, that it ends with the program that started it, and that a leftover of
// ours (and only ours) is ended by its pid file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "gui/sync/sync_logic.h"
#include "sync/sync_launch.h"
#include "tests/support/child_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const std::string kKey = "$1$pomtek$abcdefghijklmnopqrstuv";

class RealSyncProgramsTest : public testing::Test {
 protected:
  RealSyncProgramsTest() {
    fs::create_directories(conf_);
    settings_.conf_dir = conf_;
    settings_.program_dir = dir_ / "bin";
    settings_.run_dir = dir_ / "run";  // no edge of ours runs there
  }
  ~RealSyncProgramsTest() override {
    CSyncLogic::SetSettings({});
    CSyncLogic::SetPrograms(nullptr);
  }
  // VardelSync stands in as a copy of sleep: its program is ours by its path.
  void SleepAsVardelSync() { fs::copy_file("/bin/sleep", Program()); }
  std::string Program() const { return conf_ + "/VardelSync"; }
  std::string PidFile() const { return conf_ + "/" + kSyncPidFile; }

  TempDir dir_;
  const std::string conf_ = dir_ / "conf";
  SyncSettings settings_;
};

TEST_F(RealSyncProgramsTest, TheKeyTravelsInTheEnvironmentAloneAndNoOtherSecret) {
  WriteFile(Program(),
            "#!/bin/sh\nenv > \"$0.env\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec sleep 60\n");
  fs::permissions(Program(), fs::perms::owner_all);
  // What this process holds must not leak to VardelSync.
  setenv("N2N_KEY", "the net's key", 1);
  setenv("VARDEL_SYNC_KEY", "a stale key", 1);
  std::shared_ptr<SyncPrograms> programs = MakeSyncPrograms(settings_);
  ASSERT_TRUE(programs->StartSync({"-socket", "8679"}, dir_.Path(), kKey));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Program() + ".args") == "-socket\n8679\n"; },
                      std::chrono::seconds(30)));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(Program() + ".env").empty(); },
                      std::chrono::seconds(30)));
  const std::string env = ReadFile(Program() + ".env");
  EXPECT_NE(env.find("\nVARDEL_SYNC_KEY=" + kKey + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("a stale key"), std::string::npos);
  EXPECT_EQ(env.find("N2N_KEY"), std::string::npos);
  EXPECT_TRUE(programs->SyncRunning());
  EXPECT_TRUE(fs::exists(PidFile()));
  programs->StopSync();
  EXPECT_FALSE(programs->SyncRunning());
  EXPECT_FALSE(fs::exists(PidFile()));
  unsetenv("N2N_KEY");
  unsetenv("VARDEL_SYNC_KEY");
}

TEST_F(RealSyncProgramsTest, EndsALeftoverOfOursByItsPidFileAndNothingElse) {
  SleepAsVardelSync();
  ChildProcess ours({Program(), "60"}, {}, dir_ / "ours.out");
  ChildProcess other({"/bin/sleep", "60"}, {}, dir_ / "other.out");
  // Both run their programs (not the test's fork of itself any more).
  auto runs = [](pid_t pid, const std::string& program) {
    return WaitFor(
        [&] {
          std::error_code error;
          return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
                 fs::canonical(program);
        },
        std::chrono::seconds(30));
  };
  ASSERT_TRUE(runs(ours.Pid(), Program()));
  ASSERT_TRUE(runs(other.Pid(), "/bin/sleep"));
  CSyncLogic::SetSettings(settings_);

  // A pid that is now another program's (a reused number) is left alone.
  WriteFile(PidFile(), std::to_string(other.Pid()) + "\n");
  EXPECT_TRUE(CSyncLogic::EndLeftovers());
  EXPECT_EQ(waitpid(other.Pid(), nullptr, WNOHANG), 0);

  WriteFile(PidFile(), std::to_string(ours.Pid()) + "\n");
  EXPECT_TRUE(CSyncLogic::EndLeftovers());
  EXPECT_EQ(ours.Wait(std::chrono::seconds(10)), 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(PidFile()));
  EXPECT_EQ(waitpid(other.Pid(), nullptr, WNOHANG), 0);
}

// A FIFO where the pid file should be (anyone who may write there can put one) neither makes the
// stop wait (it runs on the GUI thread at exit) nor stays.
TEST_F(RealSyncProgramsTest, AFifoForAPidFileDoesNotMakeTheStopWait) {
  ASSERT_EQ(mkfifo(PidFile().c_str(), 0600), 0);
  std::shared_ptr<SyncPrograms> programs = MakeSyncPrograms(settings_);
  std::future<void> stop = std::async(std::launch::async, [&] { programs->StopSync(); });
  const bool stopped = stop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(stopped);
  // A stop that waits for a writer is let go on, so that the test can end.
  while (stop.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int writer = open(PidFile().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  EXPECT_FALSE(fs::exists(PidFile()));
}

TEST_F(RealSyncProgramsTest, VardelSyncEndsWithTheProgramThatStartedIt) {
  SleepAsVardelSync();
  // The orphan comes to this test, so that its end can be seen.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t started = -1;
  InChild(
      [&]() -> std::optional<std::string> {
        std::shared_ptr<SyncPrograms> programs = MakeSyncPrograms(settings_);
        if (!programs->StartSync({"60"}, dir_.Path(), kKey)) return std::nullopt;
        pause();  // a GUI that is killed here
        return std::nullopt;
      },
      [&](pid_t gui) {
        WaitFor([&] { return !ReadFile(PidFile()).empty(); }, std::chrono::seconds(30));
        started = std::atoi(ReadFile(PidFile()).c_str());
        kill(gui, SIGKILL);
      });
  ASSERT_GT(started, 0);
  int status = 0;
  EXPECT_TRUE(WaitFor([&] { return waitpid(started, &status, WNOHANG) == started; },
                      std::chrono::seconds(30)));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
