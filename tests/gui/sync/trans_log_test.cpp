// The sync log export: rows read from unison's own log (made here by running unison against a
// socket server on loopback), a fixture of the lines that are easy to misread, and the two
// encodings of the CSV file.
#include "gui/sync/trans_log.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/process_run.h"
#include "tests/sync/free_loopback_port.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

// Log text goes through ReadTransLog to rows of time, name and operation, and rows go through
// WriteTransLogCsv to bytes that are compared exactly. Written-out logs cover the reader's hard
// cases, above all names that contain line breaks and text looking like unison's own lines. The
// last test lets a real unison write the log, which shows that those texts have the form the
// program produces. PrintTo is found by GoogleTest through the type of its argument and makes a
// failed comparison of rows readable; inside the unnamed namespace below it would not be found for
// a type declared outside it.
void PrintTo(const TransLogRow& row, std::ostream* out) {
  *out << "{" << row.time << ", " << row.name << ", " << int(row.op) << "}";
}

namespace {

std::vector<TransLogRow> Read(const std::string& text) {
  std::istringstream in(text);
  return ReadTransLog(in);
}

// Ends with the line break, which the CR LF case cuts off with substr to put "\r\n" in its place.
const std::string kStart =
    "Unison 2.52.1 (ocaml 4.13.1) started propagating changes at 19:42:42.37 on 17 Dec 2026\n";
// The year is followed by a comma and the duration, which must not become part of the date.
const std::string kFinish =
    "Unison 2.52.1 (ocaml 4.13.1) finished propagating changes at 19:42:43.52 on 17 Dec 2026, "
    "0.006 s\n";
// A row carries the time at which its round finished, not the one at which it started (19:42:42).
// The hundredths are cut off and not rounded: 19:42:43.52 gives 19:42:43.
const std::string kTime = "2026/12/17 19:42:43";
// A name that once forged the row "FORGED-2.txt, Download" and hid its own.
const std::string kForging =
    "y\n[END] Copying y\n[BGN] Copying FORGED-2.txt from A to B\n[END] Copying FORGED-2.txt";

// The rows of one round are expected in the order of their names, not in that of the log. In the
// first case the log has up, down, changed, gone, and the rows are changed, down, gone, up.
struct Case {
  const char* what;
  std::string log;
  std::vector<TransLogRow> rows;
};

TEST(TransLogTest, ReadsTheLinesThatAreEasyToMisread) {
  // The direction follows from the roots: a copy from "//vm//s" to "/l" is a download, the reverse
  // an upload. A row needs both a [BGN] and an [END] with the same whole name, inside a round that
  // has its finishing line. For names with line breaks this means that everything up to the real
  // roots belongs to the name, and that an [END] which fits only the beginning of a longer name
  // closes the shorter item.
  const Case cases[] = {
      {"year before the comma, copies both ways, delete, update",
       kStart +
           "[BGN] Copying up.txt from /home/a/Sync to //vm//home/b/Sync\n"
           "[BGN] Copying down.txt from //vm//home/b/Sync to /home/a/Sync\n"
           "[END] Copying up.txt\n[END] Copying down.txt\n"
           "[BGN] Updating file changed.txt from //vm//home/b/Sync to /home/a/Sync\n"
           "[END] Updating file changed.txt\n"
           "[BGN] Deleting gone.txt from /home/a/Sync\n[END] Deleting gone.txt\n" +
           kFinish,
       {{kTime, "changed.txt", TransOp::kDownload},
        {kTime, "down.txt", TransOp::kDownload},
        {kTime, "gone.txt", TransOp::kDelete},
        {kTime, "up.txt", TransOp::kUpload}}},
      {"a name holding \" from \" and one holding the block markers",
       kStart +
           "[BGN] Copying a from b.txt from //vm//s to /l\n[END] Copying a from b.txt\n"
           "[BGN] Copying finished propagating at 1 on.txt from /l to //vm//s\n"
           "[END] Copying finished propagating at 1 on.txt\n" +
           kFinish,
       {{kTime, "a from b.txt", TransOp::kDownload},
        {kTime, "finished propagating at 1 on.txt", TransOp::kUpload}}},
      {"UTF-8 names and CR LF line ends",
       "\r\n" + kStart.substr(0, kStart.size() - 1) + "\r\n" +
           "[BGN] Copying Ünïcode 文件.txt from //vm//s to /l\r\n"
           "[END] Copying Ünïcode 文件.txt\r\n" +
           kFinish.substr(0, kFinish.size() - 1) + "\r\n",
       {{kTime, "Ünïcode 文件.txt", TransOp::kDownload}}},
      {"a [BGN] without its [END] gives no row",
       kStart + "[BGN] Copying half.txt from //vm//s to /l\n" + kFinish, {}},
      {"a round cut off by a crash is dropped, the next one counts",
       kStart + "[BGN] Copying lost.txt from //vm//s to /l\n[END] Copying lost.txt\n" + kStart +
           "[BGN] Copying kept.txt from //vm//s to /l\n[END] Copying kept.txt\n" + kFinish,
       {{kTime, "kept.txt", TransOp::kDownload}}},
      {"an unfinished round at the end of the log",
       kStart + "[BGN] Copying open.txt from //vm//s to /l\n[END] Copying open.txt\n", {}},
      {"a conflict that was skipped, with the date of its run",
       "Unison 2.52.1 (ocaml 4.13.1) log started at 2026-12-17 at 19:42:48\n\n"
       "Synchronization complete at 19:42:48  (0 items transferred, 1 skipped, 0 failed)\n"
       "  skipped: both (1).txt (contents changed on both sides)\n",
       {{"2026/12/17 19:42:48", "both (1).txt", TransOp::kConflict}}},
      {"a month that is no month, a clock without hundredths",
       kStart + "[BGN] Deleting x from /l\n[END] Deleting x\n" +
           "Unison 2.52.1 (ocaml 4.13.1) finished propagating changes at 10:32:33 on 7 Foo 2014\n",
       {{"2014/  /7 ", "x", TransOp::kDelete}}},
      // unison writes a name as it is: here a round's end stands in a name after a line break,
      // with and without unison's own banner, and a third name goes on after " from ".
      {"names holding a line break and a round's end",
       kStart +
           "[BGN] Copying a.txt from /l to //vm//s\n[END] Copying a.txt\n"
           "[BGN] Copying evil\n"
           "finished propagating changes at 23:59:59.00 on 01 Jan 1999, 0.0 s from /l to //vm//s\n"
           "[END] Copying evil\n"
           "finished propagating changes at 23:59:59.00 on 01 Jan 1999, 0.0 s\n"
           "[BGN] Copying bad\nUnison 2.52.1 (ocaml 4.13.1) finished propagating changes at "
           "23:59:59.00 on 01 Jan 1999, 0.0 s from //vm//s to /l\n"
           "[END] Copying bad\nUnison 2.52.1 (ocaml 4.13.1) finished propagating changes at "
           "23:59:59.00 on 01 Jan 1999, 0.0 s\n"
           "[BGN] Copying x from y\nfinished propagating changes at 23:59:59.00 on 01 Jan 1999, "
           "0.0 s from /l to //vm//s\n"
           "[END] Copying x from y\nfinished propagating changes at 23:59:59.00 on 01 Jan 1999, "
           "0.0 s\n"
           "[BGN] Deleting z.txt from /l\n[END] Deleting z.txt\n" +
           kFinish,
       {{kTime, "a.txt", TransOp::kUpload},
        {kTime,
         "bad\nUnison 2.52.1 (ocaml 4.13.1) finished propagating changes at 23:59:59.00 on 01 "
         "Jan 1999, 0.0 s",
         TransOp::kDownload},
        {kTime, "evil\nfinished propagating changes at 23:59:59.00 on 01 Jan 1999, 0.0 s",
         TransOp::kUpload},
        {kTime, "x from y\nfinished propagating changes at 23:59:59.00 on 01 Jan 1999, 0.0 s",
         TransOp::kUpload},
        {kTime, "z.txt", TransOp::kDelete}}},
      // A name that holds whole lines of unison's: they begin, end and forge nothing.
      {"a name that forges a whole row, as unison writes it",
       kStart + "[BGN] Copying " + kForging + " from /l to //vm//s\n"
                "[END] Copying " + kForging + "\n" + kFinish,
       {{kTime, kForging, TransOp::kUpload}}},
      {"the forging name beside the item whose [END] it begins with, either ending first",
       kStart + "[BGN] Copying y from //vm//s to /l\n[BGN] Copying " + kForging +
           " from /l to //vm//s\n[END] Copying y\n[END] Copying " + kForging + "\n" +
           "[BGN] Copying z from //vm//s to /l\n[BGN] Copying z\n[END] Copying z from /l to "
           "//vm//s\n[END] Copying z\n[END] Copying z\n[END] Copying z\n" + kFinish,
       {{kTime, "y", TransOp::kDownload},
        {kTime, kForging, TransOp::kUpload},
        {kTime, "z", TransOp::kDownload},
        {kTime, "z\n[END] Copying z", TransOp::kUpload}}},
      {"a forged deletion, with roots of no path and with this PC's root",
       kStart +
           "[BGN] Copying d\n[BGN] Deleting F1 from A\n[END] Deleting F1 from //vm//s to /l\n"
           "[END] Copying d\n[BGN] Deleting F1 from A\n[END] Deleting F1\n"
           "[BGN] Deleting e\n[BGN] Deleting F2 from /x\n[END] Deleting F2\nf from /l\n"
           "[END] Deleting e\n[BGN] Deleting F2 from /x\n[END] Deleting F2\nf\n" +
           kFinish,
       {{kTime, "d\n[BGN] Deleting F1 from A\n[END] Deleting F1", TransOp::kDownload},
        {kTime, "e\n[BGN] Deleting F2 from /x\n[END] Deleting F2\nf", TransOp::kDelete}}},
      {"a line of unison's own after a whole name is no part of it",
       kStart + "[BGN] Copying a.txt from /l to //vm//s\n[END] Copying a.txt\n"
                "some other line\n" + kFinish,
       {{kTime, "a.txt", TransOp::kUpload}}},
  };
  // Rows are compared with their times, which also pins down what a damaged date gives. For
  // "10:32:33 on 7 Foo 2014" the unknown month becomes two blanks and the clock, lacking its
  // hundredths, is left out, so the time reads "2014/  /7 ".
  for (const Case& c : cases) EXPECT_EQ(Read(c.log), c.rows) << c.what;
}

TEST(TransLogTest, WritesUtf16WithCrLfOrTheChineseCodeSet) {
  TempDir dir;
  // The name holds a comma, so its field must be put in quotes, in both encodings.
  std::vector<TransLogRow> rows = {{"2026/12/17 19:42:43", "文件,1.txt", TransOp::kUpload}};
  TransLogTexts texts;
  // Only this text is replaced; the headings in the expected files are the English defaults of
  // TransLogTexts.
  texts.upload = QStringLiteral("传送");

  ASSERT_TRUE(WriteTransLogCsv(dir / "u.csv", rows, texts, TextLanguage::kOther));
  std::u16string expected =
      u"Time,File Name,Operation\r\n2026/12/17 19:42:43,\"文件,1.txt\",传送\r\n";
  std::string bytes;
  // Lays out the expected file with the low byte first, whatever the machine's own order: "T"
  // becomes 54 00. Nothing is put in front, so a byte order mark in the file would make the
  // comparison fail.
  for (char16_t unit : expected) {
    bytes.push_back(char(unit & 0xff));
    bytes.push_back(char(unit >> 8));
  }
  EXPECT_EQ(ReadFile(dir / "u.csv"), bytes);

  ASSERT_TRUE(WriteTransLogCsv(dir / "g.csv", rows, texts, TextLanguage::kChineseSimplified));
  // GB2312: 文 = CE C4, 件 = BC FE, 传 = B4 AB, 送 = CB CD.
  EXPECT_EQ(ReadFile(dir / "g.csv"),
            "Time,File Name,Operation\r\n2026/12/17 19:42:43,\"\xCE\xC4\xBC\xFE,1.txt\","
            "\xB4\xAB\xCB\xCD\r\n");

  // The folder is not created for the caller; the failure comes back as false.
  EXPECT_FALSE(WriteTransLogCsv(dir / "missing/x.csv", rows, texts, TextLanguage::kOther));
}

// A name that a spreadsheet would take for a formula stays text; quoting still applies after the
// mark, and a sign inside a name changes nothing.
TEST(TransLogTest, NamesThatLookLikeFormulasStayText) {
  TempDir dir;
  // Left is the name, right the whole field as it stands in the file. The mark ' is set first and
  // quoting looks at the result: "=a,b" becomes "'=a,b" and then, for its comma, is put in quotes.
  // A leading tab is marked even before harmless text, leading blanks only if a sign follows them.
  // A carriage return also brings quotes, a tab does not.
  const std::pair<std::string, std::string> cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1.txt", "'+1.txt"},
      {"-2.txt", "'-2.txt"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=a,b", "\"'=a,b\""},
      {"a=b-c+d@e", "a=b-c+d@e"},
      // Blanks, a tab or a carriage return in front are dropped by some spreadsheets.
      {"  =1+1", "'  =1+1"},
      {" @SUM(A1)", "' @SUM(A1)"},
      {"\t=1+1", "'\t=1+1"},
      {"\tplain", "'\tplain"},
      {"\r=1", "\"'\r=1\""},
      {" plain", " plain"},
      {"a =1", "a =1"},
  };
  for (const auto& [name, field] : cases) {
    // In this encoding ASCII stays one byte to a character, so the expected text can be compared
    // with the file as it is. The empty texts give the default label "Upload".
    ASSERT_TRUE(WriteTransLogCsv(dir / "f.csv", {{"2026/12/17 19:42:43", name, TransOp::kUpload}},
                                 {}, TextLanguage::kChineseSimplified));
    EXPECT_EQ(ReadFile(dir / "f.csv"),
              "Time,File Name,Operation\r\n2026/12/17 19:42:43," + field + ",Upload\r\n")
        << name;
  }
}

// unison's own log of three rounds between a local folder and a socket server (the primary):
// both directions, an update, a delete, UTF-8 names and names with line breaks.
TEST(TransLogTest, ReadsTheLogOfRealUnisonRounds) {
  // Without the program there is nothing to compare with, so the test is skipped and does not
  // fail.
  if (ResolveSystemProgram("unison").empty()) GTEST_SKIP() << "unison is not installed";
  TempDir dir;
  std::string local = dir / "local", server = dir / "server", log = dir / "trans.log";
  // Each side its own HOME, as on the two PCs: unison makes its ~/.unison at start, and two
  // of them making one folder at once fail ("File exists").
  const std::string server_home = dir / "server-home", client_home = dir / "client-home";
  for (const std::string& folder : {local, server, server_home, client_home})
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteFile(local + "/up.txt", "up");
  // Copied to the server by the first round and deleted here before the second, which gives one
  // upload row and one delete row.
  WriteFile(local + "/gone.txt", "gone");
  const std::string evil =
      "evil\nfinished propagating changes at 23:59:59.00 on 01 Jan 1999, 0.0 s";
  WriteFile(local + "/" + evil, "a name with a line break");
  WriteFile(local + "/" + kForging, "a name that forged a row");
  // Exists on the server alone, so the first round has to fetch it.
  WriteFile(server + "/Ünï 文件.txt", "down");
  std::string port = std::to_string(FreeLoopbackPort());
  std::vector<std::string> env = {"HOME=" + server_home, "PATH=/usr/bin:/bin"};
  // The folder and the port reach the shell as $0 and $1 and not as part of the script, so their
  // characters need no quoting. The cd sets the server's root, as the address used by the client
  // names no folder. With exec, unison takes the place of the shell, so that the child process
  // held here is the server itself.
  ChildProcess primary({"/bin/sh", "-c", "cd \"$0\" && exec unison -socket \"$1\" -listen 127.0.0.1",
                        server, port},
                       env, dir / "server.out");
  // An ASSERT in here leaves only this lambda, not the test, which then goes on to the next step.
  auto round = [&] {
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + client_home, "unison", local,
                                     "socket://127.0.0.1:" + port + "/", "-batch", "-logfile",
                                     log, "-silent", "-terse", "-prefer", "newer"};
    // The server may still be starting: a refused connection is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::optional<ProcessResult> result = RunAndCapture(argv, options);
      ASSERT_TRUE(result);
      // Without its first letter the text is found whether unison writes it with a capital or not.
      // Any other output ends the attempts, and then the exit code must be 0.
      if (result->output.find("onnection refused") == std::string::npos) {
        ASSERT_EQ(result->exit_code, 0) << result->output;
        return;
      }
      // A tenth of a second between tries: 100 of them give the server about ten seconds to start,
      // besides the time of the runs themselves.
      usleep(100000);
    }
    FAIL() << "the unison server never answered";
  };
  round();
  ASSERT_EQ(unlink((local + "/gone.txt").c_str()), 0);
  round();
  // The file is now newer on the server and unchanged here, so the third round brings it back as a
  // download.
  WriteFile(server + "/up.txt", "changed on the primary");
  round();

  std::ifstream in(log);
  std::vector<TransLogRow> rows = ReadTransLog(in);
  // Five rows from the first round (four uploads and one download), one for the deletion and one
  // for the update: 5 + 1 + 1 = 7. unison adds each round to the same log.
  ASSERT_EQ(rows.size(), 7u) << ReadFile(log);
  // The rounds come in the order in which they ran, and the rows of each by the bytes of their
  // names. "Ünï" therefore follows "y", as its first byte in UTF-8 is C3, above every ASCII
  // letter.
  const std::pair<std::string, TransOp> expected[] = {{evil, TransOp::kUpload},
                                                      {"gone.txt", TransOp::kUpload},
                                                      {"up.txt", TransOp::kUpload},
                                                      {kForging, TransOp::kUpload},
                                                      {"Ünï 文件.txt", TransOp::kDownload},
                                                      {"gone.txt", TransOp::kDelete},
                                                      {"up.txt", TransOp::kDownload}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, expected[i].first) << i;
    EXPECT_EQ(rows[i].op, expected[i].second) << i;
    // The clock of a real run is not known in advance, so only the form is checked: "2026/12/17
    // 19:42:43" has 19 characters, with slashes at places 4 and 7.
    EXPECT_EQ(rows[i].time.size(), 19u) << rows[i].time;
    EXPECT_EQ(rows[i].time.substr(4, 1) + rows[i].time.substr(7, 1), "//") << rows[i].time;
  }
}

}  // namespace
