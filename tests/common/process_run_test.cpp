// The process runner: standard error apart from the output when asked, and a time-out that
// ends a hung program together with the processes it started.
#include <gtest/gtest.h>

#include <chrono>

#include "common/process_run.h"

using namespace std::chrono_literals;

TEST(ProcessRun, StandardErrorKeptApartWhenAsked) {
  struct Case {
    bool apart;
    const char* output;
    const char* errors;
  } cases[] = {{false, "out1err1out2", ""}, {true, "out1out2", "err1"}};
  for (const Case& c : cases) {
    RunOptions options;
    options.errors_apart = c.apart;
    auto result =
        RunAndCapture({"sh", "-c", "printf out1; printf err1 >&2; printf out2; exit 3"}, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, c.output);
    EXPECT_EQ(result->errors, c.errors);
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_FALSE(result->timed_out);
  }
}

// A program that hangs, or that ends but leaves a child holding its output open, is ended at
// its time-out with everything it started.
TEST(ProcessRun, TimeOutEndsTheProgramAndItsChildren) {
  for (const char* script : {"printf partial; exec sleep 60", "sleep 60 & printf partial"}) {
    SCOPED_TRACE(script);
    RunOptions options;
    options.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto result = RunAndCapture({"sh", "-c", script}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->output, "partial");
    EXPECT_LT(took, 30s);
  }
}

// Input for a program's standard input (a secret that must not be on its command line): the
// program reads exactly those bytes, also by reopening /dev/stdin as a file, and only its user
// may; without input it reads nothing.
TEST(ProcessRun, InputReachesStandardInputOnly) {
  RunOptions options;
  options.input = "802-11-wireless-security.psk:it's a \"key\" $HOME\n";
  auto read = RunAndCapture({"sh", "-c", "cat /dev/stdin; stat -L -c %a /dev/stdin; cat"}, options);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->output, options.input + "600\n" + options.input);
  auto none = RunAndCapture({"sh", "-c", "cat; echo end"}, RunOptions{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->output, "end\n");
}
