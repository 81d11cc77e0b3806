/*
 * Checks the helpers of CVDUtil together with LanguageFromLocale, the UTF-8 conversions and
 * CBatchScript, mostly through tables of input and expected result. Tests that touch files work in
 * an AppTree or a TempDir, and those that start elevated programs or open addresses go through
 * FakeGuiPlatform, whose recorded calls are then compared. The program path set through
 * SetProgramPath is shared state, so the test that changes it also clears it.
 */
#include "gui/app/vd_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "tests/gui/app/app_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/fake_gui_platform.h"

namespace {

// Works on the UTF-8 bytes and leaves none as it is, not even letters: "a b" becomes %61%20%62,
// and one Chinese character gives three groups. The hex digits are lower case.
TEST(Util, UrlEncodeWritesEveryByte) {
  struct Case {
    QString text;
    QString encoded;
  } cases[] = {
      {"a b", "%61%20%62"},
      {"\n", "%0a"},
      {QStringLiteral("中"), "%e4%b8%ad"},
      {"<br/>~", "%3c%62%72%2f%3e%7e"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CVDUtil::UrlEncode(c.text), c.encoded) << c.text.toStdString();
}

// The whole text must be an address. The domain is one name, a short top-level part and at most
// one part more, so example.com.cn passes while mail.example.com and example.com.cn.uk do not.
// This is narrower than the mail standards, which allow a plus sign, for instance.
TEST(Util, IsValidEmail) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"first.last-name_x@example.com", true},
      {"a@my-host.org", true},
      {"user@example.com.cn", true},
      {"u@ex.de", true},
      {"user@example.info", false},      // four-letter top-level domain
      {"user@localhost", false},         // no dot in the domain
      {" user@example.com", false},      // text around the address
      {"user@example.com ", false},
      {"mail to user@example.com", false},
      {"user@mail.example.com", false},  // one dot before the top-level part only
      {"user@example.com.cn.uk", false},
      {"@example.com", false},
      {"us+er@example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CVDUtil::IsValidEmail(c.address), c.valid) << c.address;
}

TEST(Util, RunCmdMergesStandardErrorInOrder) {
  TempDir dir;
  // "ERROR" means that the program could not be started, for want of the program or of its working
  // folder. A program that runs and exits with 3 gives just its output, here empty, so callers
  // cannot learn the exit code from the result.
  struct Case {
    std::vector<std::string> argv;
    std::string work_dir;
    std::string output;
  } cases[] = {
      {{"sh", "-c", "printf out1; printf err1 >&2; printf out2"}, "", "out1err1out2"},
      {{"sh", "-c", "head -c 3000 /dev/zero | tr '\\0' z"}, "", std::string(3000, 'z')},
      {{"pwd"}, dir.Path(), dir.Path() + "\n"},
      {{"sh", "-c", "exit 3"}, "", ""},
      {{"no-such-program-vardel"}, "", "ERROR"},
      {{"sh", "-c", "true"}, dir / "missing-folder", "ERROR"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CVDUtil::RunCmd(c.argv, c.work_dir), c.output) << c.argv.back();
}

TEST(Util, RunCmdWithoutWaitingStartsTheProgram) {
  TempDir dir;
  std::string marker = dir / "ran";
  // With sh -c the argument after the command text becomes $0, so the path needs no quoting inside
  // the script. Without waiting the result is "ERROR" even though the program starts, so only the
  // marker file shows that it ran, and the test polls for its full content.
  EXPECT_EQ(CVDUtil::RunCmd({"sh", "-c", "echo x > \"$0\"", marker}, "", false), "ERROR");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(marker) == "x\n"; }, std::chrono::seconds(10)));
}

TEST(Util, Md5CryptKnownAnswer) {
  EXPECT_EQ(CVDUtil::GetCryptSalt(), "pomtek");
  // The result carries the scheme mark "$1$" and the salt before the hash. A fixed answer catches
  // a change of the algorithm that comparing two fresh results would miss.
  EXPECT_EQ(CVDUtil::Md5Crypt("secret", CVDUtil::GetCryptSalt()),
            "$1$pomtek$QPgiDrqIrdqaBDOeh26TH/");
  EXPECT_NE(CVDUtil::Md5Crypt("Secret", "pomtek"), CVDUtil::Md5Crypt("secret", "pomtek"));
}

// Language and territory decide together, and the codeset and modifier after them are ignored. A
// bare "zh" names no territory and falls back to English, as every other locale in the table does.
TEST(Util, LanguageFromLocale) {
  struct Case {
    const char* locale;
    int language;
  } cases[] = {
      {"zh_CN.UTF-8", kLangChineseSimplified}, {"zh_SG", kLangChineseSimplified},
      {"zh_CN.GB2312@x", kLangChineseSimplified}, {"zh_TW.UTF-8", kLangChineseTrad},
      {"zh_HK.BIG5-HKSCS", kLangChineseTrad},  {"zh_MO", kLangChineseTrad},
      {"zh", kLangEnglish},                      {"en_US.UTF-8", kLangEnglish},
      {"de_DE", kLangEnglish},                   {"C", kLangEnglish},
      {"", kLangEnglish},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageFromLocale(c.locale), c.language) << c.locale;
}

TEST(Util, WideTextConversions) {
  const std::string zh_utf8 = "中文";
  EXPECT_EQ(Utf8ToWide(zh_utf8), QStringLiteral("中文"));
  // 0xC3 opens a two-byte sequence, but "(" is no continuation byte. Bad input gives no value at
  // all instead of text with replacement characters.
  EXPECT_FALSE(Utf8ToWide("\xC3(").has_value());
  EXPECT_EQ(WideToUtf8(QStringLiteral("中文")), zh_utf8);
}

// Replacing goes on until the search text is gone, so matches formed by an earlier replacement are
// found too: "aab" with "ab" to "ba" becomes "aba" and then "baa". When the replacement itself
// holds the search text this would never end, so a single pass is made. An empty search text
// changes nothing.
TEST(Util, ReplaceAll) {
  struct Case {
    std::string text, search, replacement, result;
  } cases[] = {
      {"a\\\\\\\\b", "\\\\", "\\", "a\\b"},          // a run of four collapses to one
      {"C:\\\\x\\\\\\y", "\\\\", "\\", "C:\\x\\y"},
      {"aXa", "a", "aa", "aaXaa"},                   // replacement holding the search: one pass
      {"abab", "ab", "xab", "xabxab"},
      {"line1\nline2\n", "\n", "<br/>", "line1<br/>line2<br/>"},
      {"aab", "ab", "ba", "baa"},                    // as long: repeated until none is left
      {"aaab", "ab", "ba", "baaa"},
      {"aab", "ab", "bxa", "bxaxa"},                 // longer
      {"xaabx", "ab", "b", "xbx"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CVDUtil::ReplaceAll(c.text, c.search, c.replacement), c.result) << c.text;
}

TEST(Util, FoldersFollowTheProgramPath) {
  AppTree tree;
  CVDUtil::SetProgramPath("/opt/App/bin/Vardel");
  // True asks for the folder of the program itself and false for the one above it, which also
  // holds conf.
  EXPECT_EQ(CVDUtil::GetInstallDir(true), "/opt/App/bin");
  EXPECT_EQ(CVDUtil::GetInstallDir(false), "/opt/App");
  EXPECT_EQ(CVDUtil::GetConfDir(), "/opt/App/conf");
  // An empty path goes back to the location of the running executable, and so leaves no made-up
  // path for later tests.
  CVDUtil::SetProgramPath("");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(CVDUtil::GetInstallDir(true), std::filesystem::path(exe).parent_path().string());
}

// A system folder is refused together with everything below it, with or without a slash at the
// end. The root is refused in both spellings, and so is an empty path.
TEST(Util, IsAllowedFolder) {
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/u/Data", true}, {"/media/disk/x", true}, {"/srv2", true},
      {"/", false},           {"", false},             {"//", false},
      {"/usr", false},        {"/usr/local/x", false}, {"/etc/", false},
      {"/var/lib/x", false},  {"/opt/a", false},       {"/boot", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CVDUtil::IsAllowedFolder(c.path), c.allowed) << c.path;
}

TEST(Util, ElevatedRunsReportTheFirstPlatformsNumbers) {
  AppTree tree;
  FakeGuiPlatform platform;
  struct Case {
    ElevatedResult result;
    int code;
  } cases[] = {{ElevatedResult::kDone, 0},
               {ElevatedResult::kRefused, 1223},
               {ElevatedResult::kDenied, 5},
               {ElevatedResult::kNotFound, 2}};
  for (const Case& c : cases) {
    platform.elevated_runner->result = c.result;
    EXPECT_EQ(CVDUtil::RunElevated("netsh", {"a b", "c"}, true), c.code);
  }
  // The runner is reached in all four cases, whatever its result. "a b" must arrive as one
  // argument, not split at the blank.
  auto calls = platform.elevated_runner->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].program, "netsh");
  EXPECT_EQ(calls[0].params, (std::vector<std::string>{"a b", "c"}));
  EXPECT_TRUE(calls[0].wait);

  // A script runs elevated as the shell's one argument, written before; never when it cannot be.
  platform.elevated_runner->result = ElevatedResult::kRefused;
  CBatchScript script("step.sh");
  script.Text() = "true\n";
  // The script's text is written to the configuration folder before the runner is asked, so the
  // file is there even though the run is refused.
  EXPECT_EQ(script.RunElevated(), 1223);
  EXPECT_EQ(ReadFile(tree.Conf() + "/step.sh"), "true\n");
  calls = platform.elevated_runner->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.back().program, "/bin/sh");
  EXPECT_EQ(calls.back().params, (std::vector<std::string>{tree.Conf() + "/step.sh"}));
  std::filesystem::remove_all(tree.Conf());
  // With the folder gone the script cannot be written. -1 sets this apart from a refused run, and
  // the count of calls stays at 5.
  EXPECT_EQ(script.RunElevated(), -1);
  EXPECT_EQ(platform.elevated_runner->Calls().size(), 5u);
}

// Blanks and quotes are percent-encoded while the characters that structure the address stay, and
// a local path is treated the same way without gaining a scheme.
TEST(Util, OpenedAddressesStayOneArgument) {
  AppTree tree;
  FakeGuiPlatform platform;
  CVDUtil::OpenUrl("http://example.com/a b?q=\"x\"");
  CVDUtil::OpenUrl("/home/u/My Files", true);
  EXPECT_EQ(platform.desktop_opener->Opened(),
            (std::vector<std::string>{"http://example.com/a%20b?q=%22x%22", "/home/u/My%20Files"}));
}

TEST(Util, ConfFilesAndScripts) {
  AppTree tree;
  // The length limits what is written: 6 bytes are "first" and its line break.
  ASSERT_TRUE(CVDUtil::WriteConfFile("a.txt", "first\nsecond", 6));
  EXPECT_EQ(ReadFile(tree.Conf() + "/a.txt"), "first\n");
  struct stat st;
  ASSERT_EQ(stat((tree.Conf() + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(CVDUtil::DeleteConfFile("a.txt"));
  EXPECT_FALSE(CVDUtil::FileExists(tree.Conf() + "/a.txt"));
  // Deleting a file that is already gone counts as success.
  EXPECT_TRUE(CVDUtil::DeleteConfFile("a.txt"));

  CBatchScript script("run.sh");
  script.Text() = "echo \"ran in $PWD\" > \"" + tree.Root() + "/out\"\n";
  EXPECT_EQ(script.Run(), 0);
  EXPECT_NE(ReadFile(tree.Root() + "/out").find("ran in"), std::string::npos);

  std::filesystem::remove_all(tree.Conf());  // gone: nothing can be written
  EXPECT_FALSE(CVDUtil::WriteConfFile("b.txt", "x"));
  // A script that could not be written is not run; -1 reports this, as it does for an elevated
  // run.
  EXPECT_EQ(CBatchScript("b.sh").Run(), -1);
}

TEST(Util, AppendTextLogReportsEveryFailedStep) {
  AppTree tree;
  const std::string path = tree.Conf() + "/Vardel.log";
  EXPECT_TRUE(CVDUtil::AppendTextLog("one\n"));
  EXPECT_TRUE(CVDUtil::AppendTextLog("two\n"));
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's own, as every file of the folder";

  std::filesystem::remove(path);
  // Buffered output may notice the full device only when it is flushed or closed, so a successful
  // open is not enough to report success.
  std::filesystem::create_symlink("/dev/full", path);  // opens, but no byte can be stored
  EXPECT_FALSE(CVDUtil::AppendTextLog("lost\n"));
  std::filesystem::remove(path);
  std::filesystem::remove_all(tree.Conf());  // cannot be opened
  EXPECT_FALSE(CVDUtil::AppendTextLog("lost\n"));
}

// Missing or reversed markers give an empty string, and an unknown category gives the text "null".
// Trimming stops at the root, since an empty path would mean something else. In GB2312 each of the
// two characters takes two bytes, so the converted text has four.
TEST(Util, TextHelpers) {
  EXPECT_EQ(CVDUtil::GetBetween("<a>inner</a>", "<a>", "</a>"), "inner");
  EXPECT_EQ(CVDUtil::GetBetween("</a><a>x", "<a>", "</a>"), "");  // second marker before
  EXPECT_EQ(CVDUtil::GetBetween("no markers", "<a>", "</a>"), "");
  EXPECT_EQ(CVDUtil::GetCategoryName("PICTURE", kLangChineseSimplified), QStringLiteral("照片"));
  EXPECT_EQ(CVDUtil::GetCategoryName("INSTANT", kLangChineseSimplified),
            QStringLiteral("即拍即传"));
  EXPECT_EQ(CVDUtil::GetCategoryName("DOCUMENT", kLangChineseTrad), "Files");
  EXPECT_EQ(CVDUtil::GetCategoryName("OTHER", kLangEnglish), "null");
  EXPECT_EQ(CVDUtil::TrimTrailingBackslash("/home/u///"), "/home/u");
  EXPECT_EQ(CVDUtil::TrimTrailingBackslash("/"), "/");
  EXPECT_EQ(CVDUtil::TrimTrailingBackslash("a\\"), "a\\");  // "\\" is no separator here
  // From, then to: the order of common's ConvertCharset.
  EXPECT_EQ(CVDUtil::ConvertCharset("UTF-8", "GB2312", "中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(CVDUtil::ToSlashPath("a\\b\\c"), "a/b/c");
}

}  // namespace
