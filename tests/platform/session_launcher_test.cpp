// The logind program launcher: the detached start with an exact argument vector and
// environment, and the session lookup (skipped where no logind session exists).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/session_launcher.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Writes what it was started with: its arguments one per line in brackets, one variable, its
// ignored and blocked signals, its parent, and whether the descriptor it is told exists. The
// signal masks are read with shell builtins first: while the shell forks a command it blocks
// signals itself for a moment.
constexpr const char* kReporter = R"(#!/bin/sh
out=$1; fd=$2; shift 2
{
  while IFS= read -r line; do
    case "$line" in SigIgn:*|SigBlk:*|PPid:*) printf '%s\n' "$line";; esac
  done < /proc/$$/status
  for a in "$@"; do printf '[%s]\n' "$a"; done
  echo "VAR=$VARDEL_TEST_VAR"
  if [ -e /proc/$$/fd/$fd ]; then echo "fd open"; else echo "fd closed"; fi
} > "$out.part"
mv "$out.part" "$out"
)";

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporter_ = dir_ / "reporter";
    WriteFile(reporter_, kReporter);
    chmod(reporter_.c_str(), 0755);
  }
  TempDir dir_;
  std::string reporter_;
};

TEST_F(SpawnTest, TheProgramGetsExactlyItsArgumentsAndEnvironmentAndNothingOfTheService) {
  // What the service has that a started program must not inherit.
  std::signal(SIGPIPE, SIG_IGN);
  int null_fd = open("/dev/null", O_RDONLY);
  int leaked = fcntl(null_fd, F_DUPFD, 50);  // no close-on-exec, clear of the shell's own
  close(null_fd);
  ASSERT_GE(leaked, 50);

  const std::string out = dir_ / "report";
  const std::string marker = dir_ / "pwned";
  std::vector<std::string> argv = {reporter_, out, std::to_string(leaked), "a b",
                                   "; touch " + marker, "$(touch " + marker + ")", "*"};
  std::vector<std::string> env = {"VARDEL_TEST_VAR=x y", "PATH=/usr/bin:/bin"};
  ASSERT_EQ(SpawnDetached(reporter_, argv, env, geteuid(), getegid()), 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }, 20s));
  close(leaked);

  std::string report = ReadFile(out);
  EXPECT_NE(report.find("[a b]\n[; touch " + marker + "]\n[$(touch " + marker + ")]\n[*]\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("VAR=x y\n"), std::string::npos) << report;
  EXPECT_NE(report.find("SigIgn:\t0000000000000000\n"), std::string::npos) << report;
  EXPECT_NE(report.find("SigBlk:\t0000000000000000\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("PPid:\t" + std::to_string(getpid()) + "\n"), std::string::npos)
      << "the program must not be our child: " << report;
  EXPECT_NE(report.find("fd closed"), std::string::npos) << report;
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SpawnTest, AProgramThatCannotBeStartedGivesTheReason) {
  const std::string plain = dir_ / "plain";
  WriteFile(plain, "not a program");
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string program;
    int error;
  };
  const Case cases[] = {
      {dir_ / "missing", ENOENT},
      {plain, EACCES},
      {"", EINVAL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpawnDetached(c.program, {c.program}, {}, geteuid(), getegid()), c.error)
        << c.program;
}

TEST_F(SpawnTest, OnlyRootStartsProgramsAsAnotherUser) {
  if (geteuid() != 0) {
    EXPECT_EQ(SpawnDetached(reporter_, {reporter_}, {}, geteuid() + 1, getegid()), EPERM);
    return;
  }
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  // Root: the program runs as the session's user, who must be able to reach it and write.
  chmod(dir_.Path().c_str(), 0755);
  const std::string out_dir = dir_ / "out";
  std::filesystem::create_directory(out_dir);
  chmod(out_dir.c_str(), 0777);
  const std::string out = out_dir + "/report";
  ASSERT_EQ(SpawnDetached(reporter_, {reporter_, out, "99"}, {"PATH=/usr/bin:/bin"},
                          nobody->pw_uid, nobody->pw_gid),
            0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }, 20s));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
}

TEST(SessionTargetTest, AnUnknownSessionIsRefused) {
  std::string error;
  EXPECT_FALSE(FindSessionTarget(4000000000u, error));
  EXPECT_NE(error.find("4000000000"), std::string::npos) << error;
}

TEST(SessionTargetTest, OurOwnSessionGivesOurUserAndItsHome) {
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) < 0 || !session)
    GTEST_SKIP() << "not running in a logind session";
  std::string name(session);
  std::free(session);
  char* end = nullptr;
  unsigned long id = std::strtoul(name.c_str(), &end, 10);
  if (*end != '\0') GTEST_SKIP() << "session name " << name << " is not a number";

  std::string error;
  auto target = FindSessionTarget(static_cast<uint32_t>(id), error);
  ASSERT_TRUE(target) << error;
  EXPECT_EQ(target->uid, geteuid());
  bool home = false;
  for (const std::string& entry : target->env) home |= entry.rfind("HOME=", 0) == 0;
  EXPECT_TRUE(home);
}

}  // namespace
