/*
 * Drives CLog against a real file in a temporary directory and judges it only by what can be read
 * back from there. The fixture opens the log before each test, and table-driven tests empty the
 * file between cases so that each sees its own output. Together the tests pin down which lines are
 * kept, how a line is laid out, when the file is rotated and how text arguments are escaped. The
 * reopen test builds its own CLog because its first Open has to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "service/log/clog.h"
#include "tests/support/temp_dir.h"

namespace {

// The order of the members matters: log_ is destroyed before dir_, so the log is gone before the
// directory object its path came from.
class LogTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a log that never opened.
  void SetUp() override { ASSERT_TRUE(log_.Open(Path())); }
  std::string Path() const { return dir_ / "Log.txt"; }
  // Directory iteration has no defined order, so callers may rely on the number of names and their
  // form, not on their sequence.
  std::vector<std::string> Rotated() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_.Path()))
      if (e.path().filename() != "Log.txt") names.push_back(e.path().filename());
    return names;
  }
  TempDir dir_;
  CLog log_;
};

}  // namespace

TEST_F(LogTest, ThresholdDropsLessImportantLines) {
  struct Case {
    uint32_t threshold, priority;
    bool written;
    const char* name;
  };
  // Smaller numbers are more important, and a line is kept when its priority does not exceed the
  // threshold: 600 passes 600, 700 does not. 500 has no name of its own and prints as OTHER.
  // Threshold 0 silences even errors.
  const Case cases[] = {
      {600, 700, false, "DEBUG"}, {700, 700, true, "DEBUG"}, {600, 600, true, "INFO"},
      {600, 500, true, "OTHER"},  {600, 400, true, "WARNING"}, {600, 300, true, "ERROR"},
      {0, 300, false, "ERROR"},
  };
  for (const Case& c : cases) {
    std::filesystem::resize_file(Path(), 0);
    log_.SetThreshold(c.threshold);
    log_.Print("CommLib", c.priority, "Fn", 1, "x");
    std::string text = ReadFile(Path());
    EXPECT_EQ(!text.empty(), c.written) << c.threshold << "/" << c.priority;
    if (c.written) {
      EXPECT_NE(text.find(std::string("[") + c.name + "] x"), std::string::npos);
    }
  }
}

TEST_F(LogTest, LineFormat) {
  log_.Print("VardelClient", kLogInfo, "Service_InitProgram", 42, "port %d.", 15002);
  // The whole file must match, so a second line or stray text fails too. The final line break
  // comes from the log, as the format passed in has none.
  std::regex line(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[VardelClient Service_InitProgram 42\]\[\d+\]\[INFO\] port 15002\.\n)");
  EXPECT_TRUE(std::regex_match(ReadFile(Path()), line)) << ReadFile(Path());
}

TEST_F(LogTest, RotatesPastFiveMiBAndNeverOverwritesAnOlderRotation) {
  // Exactly 5 * 1024 * 1024 bytes is not yet too large. The size is judged before the new line is
  // added, so this line may push the file over the limit, and the next one triggers the rotation.
  WriteFile(Path(), std::string(5242880, 'a'));
  log_.Print("CommLib", kLogInfo, "F", 1, "at the limit");  // still appended
  EXPECT_TRUE(Rotated().empty());
  EXPECT_GT(std::filesystem::file_size(Path()), 5242880u);

  // Two more rotations within the same second each keep their own file.
  log_.Print("CommLib", kLogInfo, "F", 1, "first");
  // One byte over the limit forces another rotation straight after the last. If both picked the
  // same name, one file would replace the other and the count below would be 1.
  std::string big(5242881, 'b');
  WriteFile(Path(), big);
  log_.Print("CommLib", kLogInfo, "F", 1, "second");
  auto rotated = Rotated();
  ASSERT_EQ(rotated.size(), 2u);
  for (const auto& name : rotated) EXPECT_EQ(name.rfind("Log.txt.", 0), 0u) << name;
  EXPECT_NE(ReadFile(Path()).find("second"), std::string::npos);
  EXPECT_EQ(ReadFile(Path()).find("first"), std::string::npos);
}

// A log file that could not be opened is tried again on every call, so logging comes back
// once the cause is gone.
TEST(LogReopen, AFailedOpenIsRetriedOnTheNextCall) {
  TempDir dir;
  CLog log;
  // The open fails because the directory is missing. The path must still be remembered, since no
  // second Open follows once the directory exists. The line printed meanwhile is dropped, not kept
  // for later.
  EXPECT_FALSE(log.Open(dir / "later/Log.txt"));
  log.Print("CommLib", kLogInfo, "F", 1, "lost");
  std::filesystem::create_directory(dir / "later");
  log.Print("CommLib", kLogInfo, "F", 1, "back");
  std::string text = ReadFile(dir / "later/Log.txt");
  EXPECT_NE(text.find("back"), std::string::npos);
  EXPECT_EQ(text.find("lost"), std::string::npos);
}

// Texts from outside (a phone's folder name, a server's reply) are written with their control
// characters escaped, so they cannot add a line of their own; the format's own text stays.
TEST_F(LogTest, TextArgumentsCannotForgeLines) {
  const char* forged = "a\n[2024-05-01 10:00:00][VardelClient Service_InitProgram 1][1][INFO] x";
  char numbers[256];
// One macro feeds both snprintf and Print, so format and arguments cannot drift apart. %p prints
// the address of numbers, which the lambda captures by reference, so both calls see the same
// pointer.
#define VARDEL_NUMBERS                                                                        \
  "%d %5.2f %-4u| %x %lld %zu %*d %.*s %% %p %hhd %ld %lu %jd %td %o %Le", -3, 2.5, 7u, 255u,  \
      -9000000000LL, size_t{42}, 5, 12, 2, "abc", static_cast<void*>(numbers), 300, -5L, 6UL, \
      intmax_t{-7}, ptrdiff_t{-8}, 8u, 1.5L
  std::snprintf(numbers, sizeof numbers, VARDEL_NUMBERS);
  struct Case {
    const char* what;
    std::function<void(CLog&)> print;
    std::string message;
  };
  // Width and precision count the original characters, before escaping: %.3s takes a, the line
  // break and b, then prints four characters, and %-5s pads a lone \r with four spaces although
  // its escape takes two columns. forged + 2 skips the a and the raw line break.
  const Case cases[] = {
      {"line break in a folder name",
       [&](CLog& l) { l.Print("Show", kLogError, "F", 1, "Filer %s not in share list", forged); },
       std::string("Filer a\\n") + (forged + 2) + " not in share list"},
      {"other control characters",
       [](CLog& l) { l.Print("CommLib", kLogError, "F", 1, "%s", "r\rt\te\x1b[1mdel\x7f"); },
       "r\\rt\\te\\x1b[1mdel\\x7f"},
      {"characters", [](CLog& l) { l.Print("CommLib", kLogError, "F", 1, "%c|%3c", '\n', 'x'); },
       "\\n|  x"},
      {"precision cuts the text, not the escape",
       [](CLog& l) { l.Print("CommLib", kLogError, "F", 1, "[%.3s][%-5s]", "a\nbcd", "\r"); },
       "[a\\nb][\\r    ]"},
      {"bytes above ASCII stay",
       [](CLog& l) { l.Print("CommLib", kLogError, "F", 1, "%s", "\xe4\xb8\xad\xd6\xd0"); },
       "\xe4\xb8\xad\xd6\xd0"},
      {"the format's own line break stays",
       [](CLog& l) { l.Print("Intranet tran", kLogError, "F", 1, "===session id %u===\n", 7u); },
       "===session id 7===\n"},
      {"numbers as printf writes them",
       [&](CLog& l) { l.Print("CommLib", kLogError, "F", 1, VARDEL_NUMBERS); },
       numbers},
  };
#undef VARDEL_NUMBERS
  for (const Case& c : cases) {
    std::filesystem::resize_file(Path(), 0);
    c.print(log_);
    std::string text = ReadFile(Path());
    EXPECT_TRUE(text.ends_with("[ERROR] " + c.message + "\n")) << c.what << ": " << text;
    // Counting line breaks catches a raw one let through from an argument. The session id case
    // expects two, its own and the one the log adds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(c.message.begin(), c.message.end(), '\n') + 1)
        << c.what;
  }
}

TEST_F(LogTest, LongLinesAreWrittenWhole) {
  // Far longer than a typical fixed format buffer. Searching for the text with its line break
  // shows that the end was not cut off.
  std::string text(5000, 'q');
  log_.Print("CommLib", kLogInfo, "F", 1, "%s", text.c_str());
  EXPECT_NE(ReadFile(Path()).find(text + "\n"), std::string::npos);
}
