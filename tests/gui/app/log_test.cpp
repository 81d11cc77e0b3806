/*
 * Checks what the singleton log CVDLog puts into its file: which priorities pass, how a line is
 * laid out and escaped, how function names are shortened, and how repeated lines are folded into a
 * count. A test that writes points the shared instance at a file in a fresh AppTree, through
 * SetFileName and Init or through InitFromConfig, writes with Write or a macro, and calls Release
 * before it reads the file back. The instance serves the whole process, so Release also keeps one
 * test's settings from reaching the next.
 */
#include "gui/app/vd_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <vector>

#include "gui/app/vd_config.h"
#include "tests/gui/app/app_tree.h"

namespace {

// Tests that use InitFromConfig never hand this path to the log, so it has to agree with the file
// name that the configuration leads to.
std::string LogPath(const AppTree& tree) { return tree.Conf() + "/vd_log.log"; }

// Functions of every kind, each telling the name its log lines carry.
std::vector<std::string> g_names;
// A constructor or destructor cannot return its name, so these two push it to g_names instead.
// Each Probe adds two entries, the temporaries in the macro tests too, which is why the name test
// clears the vector first.
struct Probe {
  Probe() { g_names.push_back(LogFunctionName(__PRETTY_FUNCTION__)); }
  ~Probe() { g_names.push_back(LogFunctionName(__PRETTY_FUNCTION__)); }
  std::string Member(int) const { return LogFunctionName(__PRETTY_FUNCTION__); }
  static std::string Static() { return LogFunctionName(__PRETTY_FUNCTION__); }
  // Inside the lambda the macro describes the closure's call, with InLambda only as the enclosing
  // scope. The expected name is still the method's.
  std::string InLambda() { return [] { return LogFunctionName(__PRETTY_FUNCTION__); }(); }
  // The first pair of parentheses belongs to the name here, so cutting the signature at the first
  // "(" would lose it.
  std::string operator()(int) { return LogFunctionName(__PRETTY_FUNCTION__); }
  // The return type holds a comma and a template argument list, so the name cannot be found by
  // taking the text after the first space.
  template <class T>
  std::map<T, std::string> Template(T key) {
    return {{key, LogFunctionName(__PRETTY_FUNCTION__)}};
  }
  int Logs() {
    VDLOG_INFO("from %s", "a member");
    // Gives the line of the macro call directly above; the two statements must stay next to each
    // other or the macro test fails.
    return __LINE__ - 1;
  }
  void Traces() { VDLOG_TRACE("traced"); }
};
std::string Free() { return LogFunctionName(__PRETTY_FUNCTION__); }

// The value is compared exactly: "TRUE" and an empty value switch the log off, while a missing key
// falls back to its default. InitFromConfig returns 1 in all five cases, so its result does not
// tell whether lines will be written.
TEST(GuiLog, WritesOnlyWhenGlobalLoggerOnIsTrue) {
  struct Case {
    const char* cfg;
    bool written;
  } cases[] = {
      {"GlobalLoggerOn=true\n", true},
      {"", true},  // the key's default is "true"
      {"GlobalLoggerOn=false\n", false},
      {"GlobalLoggerOn=TRUE\n", false},
      {"GlobalLoggerOn=\n", false},
  };
  for (const Case& c : cases) {
    AppTree tree;
    AppTree::WriteDefaults(tree.Conf(), std::string("[vd_config]\n") + c.cfg);
    CVDLog* log = CVDLog::GetInstance();
    ASSERT_EQ(log->InitFromConfig(*CVDConfig::GetInstance()), 1);
    log->Write(kGuiLogTag, kLogInfo, "CVardelApp::init", 303, "Config Loaded.");
    CVDLog::Release();
    EXPECT_EQ(ReadFile(LogPath(tree)).find("Config Loaded.") != std::string::npos, c.written)
        << c.cfg;
  }
}

// The log is the user's own file, as every file of the configuration folder.
TEST(GuiLog, TheLogFileIsMadeForItsUserOnly) {
  AppTree tree;
  CVDLog* log = CVDLog::GetInstance();
  log->SetFileName(LogPath(tree).c_str());
  ASSERT_EQ(log->Init(), 1);
  log->Write(kGuiLogTag, kLogInfo, "F", 1, "a line");
  CVDLog::Release();
  struct stat st;
  ASSERT_EQ(stat(LogPath(tree).c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
  // group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A lower number is more important: 300 is ERROR, 400 WARN and 600 INFO, and 700 lies beyond the
// threshold. 500 is left out although it sits between two written priorities, so the filter is
// more than a comparison with the threshold. A null tag or function name drops the line.
TEST(GuiLog, LinePrefixAndPriorities) {
  AppTree tree;
  CVDLog* log = CVDLog::GetInstance();
  log->SetFileName(LogPath(tree).c_str());
  ASSERT_EQ(log->Init(), 1);
  log->Write(kGuiLogTag, 600, "CVardelApp::init", 303, "Config %s.", "Loaded");
  log->Write(kGuiLogTag, 300, "F", 1, "error line");
  log->Write(kGuiLogTag, 400, "F", 2, "warn line");
  log->Write(kGuiLogTag, 700, "F", 3, "debug line");
  log->Write(kGuiLogTag, 500, "F", 4, "five hundred line");
  log->Write(nullptr, 600, "F", 5, "no tag");
  log->Write(kGuiLogTag, 600, nullptr, 6, "no function");
  CVDLog::Release();

  std::string text = ReadFile(LogPath(tree));
  std::regex first(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\]\[INFO\]\[LOG \d+ CVardelApp::init 303\] Config Loaded\.\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text;
  EXPECT_NE(text.find("][ERROR][LOG "), std::string::npos);
  EXPECT_NE(text.find(" F 1] error line\n"), std::string::npos);
  EXPECT_NE(text.find("][WARN][LOG "), std::string::npos);
  for (const char* absent : {"debug line", "five hundred line", "no tag", "no function"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(GuiLog, LongTextIsWrittenWhole) {
  AppTree tree;
  CVDLog* log = CVDLog::GetInstance();
  log->SetFileName(LogPath(tree).c_str());
  ASSERT_EQ(log->Init(), 1);
  // The text is 5003 characters long, and the number formatted after it shows that nothing behind
  // the long argument is cut off either.
  std::string long_text(5000, 'q');
  long_text += "END";
  log->Write(kGuiLogTag, kLogInfo, "F", 1, "%s|%d", long_text.c_str(), 42);
  CVDLog::Release();
  EXPECT_NE(ReadFile(LogPath(tree)).find(long_text + "|42\n"), std::string::npos);
}

// Texts from outside (addresses, names, replies) cannot start lines of their own.
TEST(GuiLog, ControlCharactersOfTheTextAreEscaped) {
  AppTree tree;
  CVDLog* log = CVDLog::GetInstance();
  log->SetFileName(LogPath(tree).c_str());
  ASSERT_EQ(log->Init(), 1);
  // A line break, carriage return or tab becomes a backslash and a letter, other control bytes
  // become \x and two hex digits, as 0x1b gives \x1b. An existing backslash is not doubled, so the
  // written form cannot always be turned back into the original text.
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\n[2024-01-01 00:00:00,000][ERROR]forged", "a\\n[2024-01-01 00:00:00,000][ERROR]forged"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {"\x01x\x1b[2J\x7f", "\\x01x\\x1b[2J\\x7f"},
      {"back\\slash \xC3\xA9", "back\\slash \xC3\xA9"},  // not control characters
  };
  for (const Case& c : cases)
    log->Write(kGuiLogTag, kLogInfo, "F", 1, "text: %.*s", static_cast<int>(c.text.size()),
               c.text.data());
  CVDLog::Release();
  std::string text = ReadFile(LogPath(tree));
  // Four texts must give exactly four line breaks; one raw break left in the forged text would
  // make it five. The texts differ from each other, so no line is folded away as a repeat.
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, std::size(cases)) << text;
  for (const Case& c : cases)
    EXPECT_NE(text.find(" F 1] text: " + c.written + "\n"), std::string::npos) << c.written;
}

TEST(GuiLog, NothingBeforeInitAndNoInitWithoutFile) {
  AppTree tree;
  CVDLog* log = CVDLog::GetInstance();
  // This line is dropped, not kept until Init succeeds. Init gives -1 as long as there is no file
  // name, and a null name counts as none.
  log->Write(kGuiLogTag, kLogInfo, "F", 1, "too early");
  EXPECT_EQ(log->Init(), -1);
  log->SetFileName(nullptr);
  EXPECT_EQ(log->Init(), -1);
  log->SetFileName(LogPath(tree).c_str());
  ASSERT_EQ(log->Init(), 1);
  ASSERT_EQ(log->Init(), 1);  // a second Init replaces the appender: one line, not two
  log->Write(kGuiLogTag, kLogInfo, "F", 1, "once");
  CVDLog::Release();
  std::string text = ReadFile(LogPath(tree));
  EXPECT_EQ(text.find("too early"), std::string::npos);
  // Equal positions mean the text occurs at most once. They are also equal when it is absent, so
  // the next check is needed as well.
  EXPECT_EQ(text.find("once"), text.rfind("once"));
  EXPECT_NE(text.find("once"), std::string::npos);
}

TEST(GuiLog, LinesNameTheFunctionAsClassAndMethod) {
  g_names.clear();
  {
    // The inner block ends the object's life, so that the destructor's entry is in g_names before
    // the vector is compared.
    Probe probe;
    EXPECT_EQ(probe.Member(1), "Probe::Member");
    EXPECT_EQ(Probe::Static(), "Probe::Static");
    EXPECT_EQ(probe.InLambda(), "Probe::InLambda");
    EXPECT_EQ(probe(1), "Probe::operator()");
    EXPECT_EQ(probe.Template(1)[1], "Probe::Template");
  }
  EXPECT_EQ(g_names, (std::vector<std::string>{"Probe::Probe", "Probe::~Probe"}));
  EXPECT_EQ(Free(), "Free");
  EXPECT_EQ(LogFunctionName("void Outer::Inner::F(std::map<int, int>)"), "Outer::Inner::F");
  EXPECT_EQ(LogFunctionName("std::map<int, int> F()"), "F");
  EXPECT_EQ(LogFunctionName("no signature"), "no signature");
}

TEST(GuiLog, MacroWritesTheFunctionAndTheLine) {
  AppTree tree;
  CVDLog* log = CVDLog::GetInstance();
  log->SetFileName(LogPath(tree).c_str());
  ASSERT_EQ(log->Init(), 1);
  int line = Probe().Logs();
  CVDLog::Release();
  EXPECT_NE(ReadFile(LogPath(tree)).find(" Probe::Logs " + std::to_string(line) +
                                         "] from a member\n"),
            std::string::npos)
      << ReadFile(LogPath(tree));
}

// The lines of a log without their date and thread: "PRIORITY|function line] text".
std::vector<std::string> Lines(const std::string& text) {
  // Group 1 is the priority and group 2 all that follows the thread number, so a line ending in
  // "[INFO][LOG 12 F 1] status 261" gives "INFO|F 1] status 261".
  static const std::regex line(R"(\[[^\]]*\]\[(\w+)\]\[LOG \d+ ([^\n]*)\n)");
  std::vector<std::string> lines;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    lines.push_back((*it)[1].str() + "|" + (*it)[2].str());
  return lines;
}

// A line that keeps coming back (a poll that fails every 2 s while the service is away) is
// written twice in a row and then only counted: the count is written when something else comes,
// at the end, and once per report interval while the repeats go on.
TEST(GuiLog, RepeatsAreCountedNotWritten) {
  struct Entry {
    int priority;
    int line;
    const char* text;
  };
  const Entry a{kLogInfo, 1, "status 261"}, b{kLogInfo, 2, "not logging in"},
      c{kLogWarning, 3, "other"}, d{kLogDebug, 4, "below the threshold"};
  // Knows only WARN and INFO; a debug entry would be labelled INFO, but none is ever expected in
  // the file.
  auto written = [](const Entry& e) {
    return std::string(e.priority == kLogWarning ? "WARN" : "INFO") + "|F " +
           std::to_string(e.line) + "] " + e.text;
  };
  auto folded = [](const char* priority, int lines, int period) {
    return std::string(priority) + "|CVDLog::Write 0] left out " + std::to_string(lines) +
           " lines that repeated the last " + std::to_string(period);
  };
  // In the second case a and b alternate four times: the first two rounds are written, the other 4
  // lines are counted with period 2, and the count is written before c. A half round counts too,
  // so the broken pair reports 1 line. The count takes the most important priority of its group,
  // which is WARN for c and a.
  struct Case {
    const char* name;
    std::vector<Entry> written_in_order;
    std::vector<std::string> lines;
    bool report_every_cycle = false;
  } cases[] = {
      {"one line", {a, a, a, a, a}, {written(a), written(a), folded("INFO", 3, 1)}},
      {"a pair, then another line",
       {a, b, a, b, a, b, a, b, c},
       {written(a), written(b), written(a), written(b), folded("INFO", 4, 2), written(c)}},
      {"a pair broken in its middle",
       {a, b, a, b, a, c},
       {written(a), written(b), written(a), written(b), folded("INFO", 1, 2), written(c)}},
      {"lines below the threshold do not break a repeat",
       {a, a, d, a, a},
       {written(a), written(a), folded("INFO", 2, 1)}},
      {"a line written twice is no repeat yet", {a, a, c, a, c}, {written(a), written(a),
       written(c), written(a), written(c)}},
      {"the most important priority of the repeat",
       {c, a, c, a, c, a},
       {written(c), written(a), written(c), written(a), folded("WARN", 2, 2)}},
      {"reported once per interval", {a, a, a, a}, {written(a), written(a), folded("INFO", 1, 1),
       folded("INFO", 1, 1)}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AppTree tree;
    CVDLog* log = CVDLog::GetInstance();
    log->SetFileName(LogPath(tree).c_str());
    ASSERT_EQ(log->Init(), 1);
    // With an interval of 0 a report is due at every repeat: the third and fourth a each give a
    // count of 1, since counting starts again after a report.
    if (k.report_every_cycle) log->SetFoldReportInterval(std::chrono::milliseconds(0));
    for (const Entry& e : k.written_in_order)
      log->Write(kGuiLogTag, e.priority, "F", e.line, "%s", e.text);
    // In the cases that end while lines still repeat, the pending count reaches the file only
    // through this call.
    CVDLog::Release();
    EXPECT_EQ(Lines(ReadFile(LogPath(tree))), k.lines);
  }
}

// Only the exact value "true" turns trace lines on, and they then appear under the INFO label.
// GlobalLoggerOn is not set here, so its default keeps the log itself on.
TEST(GuiLog, TraceLinesOnlyWithDebugOn) {
  for (const char* debug_on : {"true", "false", "TRUE"}) {
    SCOPED_TRACE(debug_on);
    AppTree tree;
    AppTree::WriteDefaults(tree.Conf(), std::string("[vd_config]\nDebugOn=") + debug_on + "\n");
    CVDLog* log = CVDLog::GetInstance();
    ASSERT_EQ(log->InitFromConfig(*CVDConfig::GetInstance()), 1);
    Probe().Traces();
    CVDLog::Release();
    std::string text = ReadFile(LogPath(tree));
    EXPECT_EQ(text.find("[INFO][LOG ") != std::string::npos &&
                  text.find(" Probe::Traces ") != std::string::npos,
              std::string(debug_on) == "true")
        << text;
  }
}

}  // namespace
