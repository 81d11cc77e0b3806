// The GUI's requests on a local server, sent by the GUI stand-in from 127.0.0.1, with a
// stand-in device server, a fake program launcher and a fixed clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/str_util.h"
#include "service/gui_requests/auto_tiding_table.h"
#include "service/gui_requests/launch_app.h"
#include "service/db/queued_writes.h"
#include "service/gui_requests/show_requests.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/session/session.h"
#include "service/transfer/trans_log.h"
#include "service/transfer/trans_session.h"
#include "service/transport/dispatcher.h"
#include "tests/support/local_server_thread.h"
#include "tests/support/bytes.h"
#include "tests/service/session/session_fixture.h"
#include "tests/support/gui_client.h"
#include "tests/support/phone_client.h"
#include "tests/support/tcp_client.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kAccount = "user@example.com";
// It holds both a full stop and a slash, so the log-on's character check has to let these through
// while it refuses quotes, semicolons, grave accents and the dollar signs of a crypt prefix.
const std::string kHash = "6Hqv2G1nPZ1OuAp0Ab.c/9";  // 22 characters, as the GUI sends it
constexpr uint32_t kNotLinked = 0xFFFFFFFF;

// Stands in for the program start: it records what it was asked to start and answers with a preset
// result, so no process is created. The mutex guards the record because the server's thread adds
// to it while the test reads it.
class FakeLauncher : public SessionLauncher {
 public:
  struct Call {
    uint32_t session;
    std::string program;
    std::vector<std::string> argv;
  };
  bool Launch(uint32_t session, const std::string& program, const std::vector<std::string>& argv,
              std::string& error) override {
    std::lock_guard lock(mutex_);
    // The call is recorded before the result is decided, so a launch that fails is in the list
    // too.
    calls_.push_back({session, program, argv});
    if (!succeed_) error = "no such login session";
    return succeed_;
  }
  // Returns a copy made under the lock, so the caller can go through it while further launches are
  // being recorded.
  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Fail() { succeed_ = false; }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  bool succeed_ = true;
};

Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
// A NUL-padded text field of a recorded request.
std::string FieldAt(const Bytes& bytes, size_t offset, size_t width) {
  // The bytes must reach at least to offset + width. A field filled to its last byte has no NUL;
  // find then gives npos and the whole width is returned.
  std::string text(bytes.begin() + offset, bytes.begin() + offset + width);
  return text.substr(0, text.find('\0'));
}

class ShowTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    static std::once_flag once;
    // The handlers are registered once for the whole test process; the table, launcher and server
    // below are set up anew for each test.
    std::call_once(once, [] { ASSERT_EQ(RegShowFun(), 0); });
    ASSERT_EQ(CreateAutoTidingTable(), 0);
    launcher_ = std::make_shared<FakeLauncher>();
    SetSessionLauncher(launcher_);

    // The server starts last, when the handlers, the table and the launcher it needs are in place.
    // Its port is known only then, so the client follows it.
    local_ = std::make_unique<LocalServerThread>();
    port_ = local_->Port();
    gui_ = std::make_unique<GuiClient>(port_);
  }

  void TearDown() override {
    // The server goes first, so that no request can still be using the launcher or the clock while
    // they are taken away.
    local_.reset();
    SetSessionLauncher(nullptr);
    // Drops the fixed clock a test may have set, which would otherwise carry over into the next
    // test.
    SetShowClock({});
    SessionTest::TearDown();
  }

  void UseServer() { SetCurrentServer({"127.0.0.1", server_.Port()}); }
  GuiClient& Gui() { return *gui_; }
  // The frame got no reply, and the connection stayed open.
  bool Unanswered(uint16_t opcode, const Bytes& body = {}) {
    GuiClient::Answer answer = Gui().Ask(opcode, body);
    return !answer.closed && !answer.reply;
  }

  FakeDeviceServer server_;
  std::shared_ptr<FakeLauncher> launcher_;
  std::unique_ptr<LocalServerThread> local_;
  int port_ = 0;
  std::unique_ptr<GuiClient> gui_;
};

// ---- log-on, status and log-out ----

TEST_F(ShowTest, LogOnRefusesEmptyAndUnsafeTextsWithoutTouchingTheAccountOrTheServer) {
  // This account is the marker: a log-on that stored anything before its checks would change it,
  // and one that got as far as logging the old account out would show up in the device server's
  // requests.
  StoreAccount("old@example.com", "oldhash");
  UseServer();
  struct Case {
    const char* what;
    std::string account, password;
    uint32_t code;
  };
  // The crypt prefix case is 10 + 12 = 22 characters, as long as the valid hash, so its refusal
  // cannot come from the length. Empty texts have a code of their own, 4127, apart from the 4132
  // for characters that are not allowed.
  const Case cases[] = {
      {"quote in the account", "o'brien@example.com", kHash, 4132},
      {"semicolon in the password", kAccount, "abc;def", 4132},
      {"crypt prefix left in the password", kAccount, "$1$pomtek$" + kHash.substr(0, 12), 4132},
      {"grave accent in the account", "a`b", kHash, 4132},
      {"empty password", kAccount, "", 4127},
      {"empty account", "", kHash, 4127},
  };
  for (const Case& c : cases) {
    auto answer = Gui().Send(GuiClient::LogOnFrame(c.account, c.password));
    ASSERT_TRUE(answer.reply) << c.what;
    // A code reply is 12 bytes, all big-endian: the length, which counts itself, the opcode, the
    // request's four-byte number and the code. 4132 is 0x1024 and ends the frame as 00 00 10 24.
    EXPECT_EQ(*answer.reply, Cat({{0, 12, 0x50, 0x02, 0, 0, 0, 0}, Be32(c.code)})) << c.what;
    EXPECT_EQ(Value("select email || '/' || psw from vd_user"), "old@example.com/oldhash")
        << c.what;
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(GetLogOnRtn(), 4127u);
}

TEST_F(ShowTest, TheGuisLogOnFrameStoresTheWholeHashAndLogsOnWithIt) {
  StoreAccount("old@example.com", "oldhash");
  UseServer();
  auto answer = Gui().Send(GuiClient::LogOnFrame(kAccount, kHash));
  ASSERT_TRUE(answer.reply);
  EXPECT_EQ(*answer.reply, Cat({{0, 12, 0x50, 0x02, 0, 0, 0, 0}, Be32(0)}));
  EXPECT_EQ(Value("select email || '/' || psw from vd_user"), kAccount + "/" + kHash);

  // The old account logs out first, then the new one logs on and reports the PC.
  auto requests = server_.Requests();
  // At least three, since more requests may follow the PC's report; the assertion also guards the
  // indexing below. The order of the first three is part of what is tested.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].opcode, 0x1002);
  EXPECT_EQ(FieldAt(requests[0].body, 0, 32), "old@example.com");
  EXPECT_EQ(requests[1].opcode, 0x1001);
  EXPECT_EQ(FieldAt(requests[1].body, 0, 32), kAccount);
  // The log-on body starts with two fields of 32 bytes, the account at 0 and the hash at 32.
  EXPECT_EQ(FieldAt(requests[1].body, 32, 32), kHash);
  EXPECT_EQ(requests[2].opcode, 0x1004);

  EXPECT_EQ(Gui().Code(0x5001), 0u);
  // The hash is a secret: never in the log.
  EXPECT_EQ(Log().find(kHash), std::string::npos);
}

TEST_F(ShowTest, LogOnAnswersTheServersCodeOrThatNoServerCouldBeChosen) {
  struct Case {
    const char* what;
    bool current_server;
    bool listed_server;
    uint16_t server_answer;
    uint32_t code;
    uint32_t status;  // Show_LogOnStatues afterwards
  };
  // The second column of codes is the status asked for after the log-on. In the last row the two
  // differ: the reply is 4132, while the status still reads the 4127 set at the start of the row.
  const Case cases[] = {
      {"refused by the server", true, false, 4100, 4100, 4100},
      {"chosen from the server list", false, true, 0, 0, 0},
      {"no server to choose", false, false, 0, 4132, 4127},
  };
  for (const Case& c : cases) {
    // Both the current server and the status are reset for each row, or a row would pass on what
    // the one before it left behind.
    SetCurrentServer({});
    SetLogOnRtn(4127);
    server_.SetLogOnResult(c.server_answer);
    if (c.current_server) UseServer();
    // The list is either filled or emptied, because the last row needs it empty and the row before
    // has just filled it.
    if (c.listed_server)
      SetServerList({&server_});
    else
      Sql("delete from vd_svlist;");
    EXPECT_EQ(Gui().Send(GuiClient::LogOnFrame(kAccount, kHash)).reply,
              Cat({{0, 12, 0x50, 0x02, 0, 0, 0, 0}, Be32(c.code)}))
        << c.what;
    EXPECT_EQ(Gui().Code(0x5001), c.status) << c.what;
  }
  // Counted over all three rows: each line appears once, although two of the rows get an answer
  // from the device server.
  EXPECT_EQ(CountLog("login on server :127.0.0.1"), 1);
  EXPECT_EQ(CountLog("select server error."), 1);
}

TEST_F(ShowTest, LogOutClearsTheAccountAndTheStatusBecomes4127) {
  StoreAccount(kAccount, kHash);
  UseServer();
  // The status is set to 0 by hand and read back first, so the 4127 further down can only come
  // from the log-out.
  SetLogOnRtn(0);
  EXPECT_EQ(Gui().Code(0x5001), 0u);
  EXPECT_EQ(Gui().Code(0x500E), 0u);
  EXPECT_EQ(Gui().Code(0x5001), 4127u);
  EXPECT_EQ(Value("select count(*) from vd_user"), "0");
  ASSERT_EQ(server_.Count(0x1002), 1u);
  // The log-out request still names the account, so the account has to be read before its row is
  // deleted.
  EXPECT_EQ(FieldAt(server_.Requests(0x1002)[0].body, 0, 32), kAccount);
}

TEST_F(ShowTest, TheStoredAccountIsAnsweredCutToItsFields) {
  // Both texts are too long for a field of 32 bytes with its closing NUL: 40 characters, and 32 of
  // which the last is an X. Each is cut to 31, so the X must not come back.
  StoreAccount(std::string(40, 'a'), std::string(31, 'h') + "X");
  auto reply = Gui().Ask(0x5000, {}, 77).reply;
  ASSERT_TRUE(reply);
  // The length is 8 + 32 + 32 = 72, and the request number 77 is returned in the header.
  EXPECT_EQ(*reply, Cat({{0, 72, 0x50, 0x00, 0, 0, 0, 77}, Field(std::string(31, 'a'), 32),
                         Field(std::string(31, 'h'), 32)}));
}

// ---- the mobile link ----

TEST_F(ShowTest, APhoneCountsAsLinkedForSixtySecondsAfterItsHeartbeat) {
  SetShowClock([] { return std::string("2024-05-01 12:00:00"); });
  struct Case {
    std::string last;
    uint32_t answer;
  };
  // The limit holds in both directions and includes its end: 60 seconds before or after the clock
  // is linked, 61 is not. An empty time means no heartbeat yet.
  const Case cases[] = {
      {"", kNotLinked},
      {"2024-05-01 11:59:00", 0},           // 60 s ago
      {"2024-05-01 11:58:59", kNotLinked},  // 61 s ago
      {"2024-05-01 12:01:00", 0},           // 60 s ahead: the clock was set back
      {"2024-05-01 12:01:01", kNotLinked},
  };
  for (const Case& c : cases) {
    SetLastHBTime(c.last);
    EXPECT_EQ(Gui().Code(0x500B), c.answer) << c.last;
  }
}

// ---- shared folders, default folders and folder lists ----

TEST_F(ShowTest, SetShareStoresOnePathPerLineAndNoBodyEmptiesTheList) {
  struct Case {
    const char* what;
    Bytes body;
    std::string listed;
  };
  // Paths are separated by CR LF, empty ones are dropped and the text ends at the first NUL. So
  // the second row stores /x and /y, the latter without a line end of its own, and nothing of what
  // follows the NUL.
  const Case cases[] = {
      {"two paths and a trailing CR LF", Str("/srv/a\r\n/srv/b c\r\n"), "/srv/a\r\n/srv/b c\r\n"},
      {"empty lines and a NUL end", Cat({Str("\r\n/x\r\n\r\n/y"), {0}, Str("/ignored\r\n")}),
       "/x\r\n/y\r\n"},
      {"no body", {}, ""},
  };
  for (const Case& c : cases) {
    // Each request replaces the list: the second row's answer holds none of the first row's paths.
    EXPECT_EQ(Gui().Code(0x5007, c.body), 0u) << c.what;
    auto listed = Gui().Body(0x5006);
    // An empty list is answered too, with an empty body; no reply at all would fail here.
    ASSERT_TRUE(listed) << c.what;
    EXPECT_EQ(AsText(*listed), c.listed) << c.what;
    // Each listed path ends in one newline, so the number of newlines must equal the number of
    // rows: 2, 2 and 0.
    EXPECT_EQ(std::stoul(Value("select count(*) from vd_share")),
              static_cast<unsigned long>(std::count(c.listed.begin(), c.listed.end(), '\n')))
        << c.what;
  }
}

TEST_F(ShowTest, FolderTextsAreUtf8OnTheWireAndTheDefaultEncodingOnDisk) {
  g_DefaultEncoding = "gb2312";
  const std::string folder = "/\xe7\x85\xa7\xe7\x89\x87";  // "/照片" in UTF-8
  const std::string local = ConvertCharset("utf-8", "gb2312", folder);
  // If the conversion gave the text back unchanged, the checks below could not tell the two
  // encodings apart.
  ASSERT_NE(local, folder);

  EXPECT_EQ(Gui().Code(0x5007, Str(folder + "\r\n")), 0u);
  EXPECT_EQ(Value("select path from vd_share"), local);
  EXPECT_EQ(Gui().Body(0x5006), Str(folder + "\r\n"));

  Bytes fields;
  // The digit at the end of each path is its place in the record, so a swapped column shows:
  // def_pic is the second field and ends in 1, def_instant the sixth and ends in 5.
  for (int i = 0; i < 6; ++i) fields = Cat({fields, Field(folder + std::to_string(i), 260)});
  EXPECT_EQ(Gui().Code(0x5005, fields), 0u);
  EXPECT_EQ(Value("select def_pic from vd_defshare"), local + "1");
  EXPECT_EQ(Value("select def_instant from vd_defshare"), local + "5");
  EXPECT_EQ(Gui().Body(0x5004), fields);
}

TEST_F(ShowTest, DefaultFoldersNeedTheirWholeRecord) {
  Bytes fields;
  for (const char* dir : {"/d", "/pic", "/music", "/video", "/doc", "/instant"})
    fields = Cat({fields, Field(dir, 260)});
  // The record is 6 * 260 = 1560 bytes. One byte less is left unanswered and stores nothing, and
  // so is no body at all, unlike the shared folders, where no body empties the list.
  EXPECT_TRUE(Unanswered(0x5005, Bytes(fields.begin(), fields.end() - 1)));
  EXPECT_TRUE(Unanswered(0x5005));
  EXPECT_EQ(Value("select count(*) from vd_defshare"), "0");

  EXPECT_EQ(Gui().Code(0x5005, fields), 0u);
  EXPECT_EQ(Value("select def_video from vd_defshare"), "/video");
  auto reply = Gui().Ask(0x5004).reply;
  ASSERT_TRUE(reply);
  // 0x0620 is 1568, the 8 bytes of the header and the 1560 of the record.
  EXPECT_EQ(*reply, Cat({{0x06, 0x20, 0x50, 0x04, 0, 0, 0, 0}, fields}));
}

TEST_F(ShowTest, GetPathListsTheRootOrTheVisibleSubFolders) {
  fs::create_directories(dir_ / "tree/b folder/inner");
  fs::create_directories(dir_ / "tree/a");
  fs::create_directories(dir_ / "tree/.hidden");
  WriteFile(dir_ / "tree/file.txt", "x");
  const std::string tree = dir_ / "tree";

  // Without a body the request asks for the starting point, which is the root alone.
  EXPECT_EQ(Gui().Body(0x5008), Str("/\r\n"));

  // The order in which a folder is read is not fixed, so the lines are compared as a multiset,
  // which still shows a path that is listed twice.
  auto lines = [](const Bytes& body) {
    std::multiset<std::string> set;
    for (const std::string& line : SplitString(AsText(body), "\r\n"))
      if (!line.empty()) set.insert(line);
    return set;
  };
  // Left out are the hidden folder, the file and the folder one level further down.
  const std::multiset<std::string> expected = {tree + "/a", tree + "/b folder"};
  // A slash at the end of the asked path must not be doubled in the answer: both forms give the
  // same lines.
  for (const std::string& asked : {tree, tree + "/"}) {
    auto body = Gui().Body(0x5008, Str(asked));
    ASSERT_TRUE(body) << asked;
    EXPECT_EQ(lines(*body), expected) << asked;
    EXPECT_TRUE(AsText(*body).ends_with("\r\n")) << asked;
  }
  // A folder that does not exist gets a reply with an empty body, not silence.
  EXPECT_EQ(Gui().Body(0x5008, Str(dir_ / "missing")), Bytes{});
}

TEST_F(ShowTest, AFolderListLongerThanAFrameIsCutAfterTheLastWholePath) {
  // The rows are written straight to the table, because the 300 * 253 = 75900 bytes would not fit
  // into one request frame either.
  std::string sql = "delete from vd_share;";
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string path = "/" + std::to_string(1000 + i) + "/" + std::string(245, 'p');  // 251 bytes
    sql += "insert into vd_share (path) values ('" + path + "');";
    all += path + "\r\n";
  }
  Sql(sql);
  auto reply = Gui().Ask(0x5006).reply;
  ASSERT_TRUE(reply);
  // This is 65527 / 253 = 259 with nothing left over, so the reply fills the largest frame, 65535
  // bytes, exactly. A limit that is one byte too strict would drop a path here.
  const size_t kept = (65535 - 8) / 253;  // whole lines of 253 bytes
  EXPECT_EQ(reply->size(), 8 + kept * 253);
  EXPECT_EQ(size_t{(*reply)[0]} << 8 | (*reply)[1], reply->size());
  EXPECT_EQ(AsText(Bytes(reply->begin() + 8, reply->end())), all.substr(0, kept * 253));
  EXPECT_EQ(CountLog("[WARNING]"), 1);
  EXPECT_EQ(CountLog("folder list cut after " + std::to_string(kept) + " paths"), 1);
}

// ---- transfer log and counters ----

TEST_F(ShowTest, TheTransferLogIsSentRowByRow) {
  // The three rows cover a plain entry, a file name too long for its field and a size of
  // 5000000000, above the 4294967295 that 32 bits can hold.
  Sql("insert into vd_trans (type, status, file, size, time) values "
      "(1, 0, '/srv/a.jpg', 1234567, '2024-05-01 10:00:00'),"
      "(2, 1, '" + std::string(300, 'n') + "', 0, '2024-05-01 10:00:01'),"
      "(1, 0, '/srv/huge.iso', 5000000000, '2024-05-01 10:00:02');");
  auto reply = Gui().Ask(0x5009).reply;
  ASSERT_TRUE(reply);
  // The row whose size does not fit 32 bits is left out.
  EXPECT_EQ(*reply, Cat({Be16(8 + 600), {0x50, 0x09, 0, 0, 0, 0},
                         Be16(1), Be16(0), Be32(1234567), Field("2024-05-01 10:00:00", 30),
                         Field("/srv/a.jpg", 260), Zeros(2),
                         Be16(2), Be16(1), Be32(0), Field("2024-05-01 10:00:01", 30),
                         Field(std::string(259, 'n'), 260), Zeros(2)}));
}

TEST_F(ShowTest, CountersMacTypeAndPassword) {
  ChangeDownLoadCount(3);
  PutTransSession(1, std::make_shared<TransSession>());
  PutTransSession(2, std::make_shared<TransSession>());
  auto transfers = Gui().Body(0x500A);
  // The counters belong to the whole process, so they are put back before the answer is checked
  // and do not reach later tests.
  TakeTransSession(1);
  TakeTransSession(2);
  ChangeDownLoadCount(-3);
  EXPECT_EQ(transfers, Cat({Be16(2), Be16(3)}));  // sessions, then downloads

  EXPECT_EQ(Gui().Body(0x5012), Field("02-FC-00-00-00-01", 32));
  EXPECT_EQ(Gui().Code(0x500C), 2u);

  struct Case {
    const char* what;
    Bytes body;
    bool answered;
    std::string stored;
  };
  // A body cut short is refused and keeps the password; only no body at all empties it.
  const Case cases[] = {
      {"a password", Field("local-secret", 32), true, "local-secret"},
      {"a body too short for the field", Str("short"), false, "local-secret"},
      {"one byte short", Field("other", 31), false, "local-secret"},
      {"all 32 bytes", Str(std::string(32, 'k')), true, std::string(32, 'k')},
      {"no body", {}, true, ""},
  };
  for (const Case& c : cases) {
    if (c.answered)
      EXPECT_EQ(Gui().Code(0x5011, c.body), 0u) << c.what;
    else
      EXPECT_TRUE(Unanswered(0x5011, c.body)) << c.what;
    EXPECT_EQ(Value("select psw from vd_psw"), c.stored) << c.what;
    // The stored password may fill all 32 bytes, but the answer keeps the last byte for the NUL:
    // of 32 letters k, 31 come back.
    EXPECT_EQ(Gui().Body(0x5010), Field(c.stored.substr(0, 31), 32)) << c.what;
  }
}

TEST_F(ShowTest, ClearLogEmptiesTheTransferLog) {
  Sql("insert into vd_trans (type, status, file, size, time) values (1, 0, 'a', 1, 't');");
  EXPECT_EQ(Gui().Code(0x500F), 0u);
  EXPECT_EQ(Value("select count(*) from vd_trans"), "0");
}

// ---- the transfer log behind the database's writer ----

// Holds the database's writer on a queued write until released (at the latest when it goes).
class WriterHold {
 public:
  WriterHold() {
    std::promise<void> holding;
    auto held = holding.get_future();
    // The writer signals that it has arrived and then blocks on its own copy of the shared future.
    // The constructor returns only after that signal, so any write queued later has to wait behind
    // this one.
    QueueDbWrite("hold", [&holding, released = released_](DbSession&) {
      holding.set_value();
      released.wait();
    });
    held.wait();
  }
  ~WriterHold() {
    // The release must come before the flush; the other way round the flush would wait for a write
    // that is itself waiting for the release.
    Release();
    FlushQueuedDbWrites();
  }
  void Release() {
    // Setting a promise twice throws, and both a test and the destructor call this, so done_ lets
    // just the first call through.
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  // Made from release_, which therefore has to be declared before it.
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
};

// While the writer is busy, a log request waits for the rows queued before it, and every loop
// serves its other connections meanwhile, the log request's own loop too.
TEST_F(ShowTest, TheLogComesAfterTheRowsBeforeItWhileEveryLoopServesOn) {
  struct Case {
    uint16_t opcode;
    std::function<void(const Bytes& reply)> check;
  };
  const Case cases[] = {
      {0x5009,
       [](const Bytes& reply) {
         ASSERT_EQ(reply.size(), 8u + 300);
         EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 16), Cat({Be16(1), Be16(0), Be32(4321)}));
         EXPECT_EQ(Bytes(reply.begin() + 46, reply.begin() + 306), Field("/srv/queued.jpg", 260));
       }},
      {0x500F,
       [this](const Bytes& reply) {
         // The row was queued before the clear request, so it must be written first and then
         // deleted with the rest. A clear that overtook it would leave one row behind.
         EXPECT_EQ(reply, Cat({Be16(12), Be16(0x500F), Be32(7), Be32(0)}));
         EXPECT_EQ(Value("select count(*) from vd_trans"), "0");
       }},
  };
  for (const Case& c : cases) {
    // Emptied for each case, because the size check of the log reply counts on the queued row
    // being the only one.
    Sql("delete from vd_trans;");
    // Going out of scope releases the writer, so a failed assertion in the loop does not leave it
    // blocked.
    WriterHold hold;
    // The order matters: the writer is held first, then the row is queued, then the log is asked
    // for.
    WriteTranLog("/srv/queued.jpg", TransType::kDownload, 4321);
    TcpClient log(port_);
    ASSERT_TRUE(log.Send(MakeFrame(c.opcode, 7)));
    // More connections than there are loops: at least one shares the log request's loop.
    std::vector<std::unique_ptr<TcpClient>> others;
    for (uint32_t i = 0; i < 8; ++i) {
      others.push_back(std::make_unique<TcpClient>(port_));
      ASSERT_TRUE(others.back()->Send(MakeFrame(0x500C, i)));
    }
    // All eight answers must come while the writer is still held; a loop that waited for the
    // database itself would leave its connections without one.
    for (uint32_t i = 0; i < others.size(); ++i)
      EXPECT_TRUE(others[i]->RecvFrame(10s)) << std::hex << c.opcode << ": connection " << i;
    // The log request must still be waiting at this point, which shows that its reply after the
    // release comes from waiting for the row.
    EXPECT_FALSE(log.Recv(1, 50ms)) << std::hex << c.opcode;
    hold.Release();
    auto reply = log.RecvFrame(10s);
    ASSERT_TRUE(reply) << std::hex << c.opcode;
    c.check(*reply);
  }
}

// Rows keep coming faster than a slow disk could commit them one by one: the log is answered
// all the same, with the rows queued before the request.
TEST_F(ShowTest, TheLogIsAnsweredWhileRowsKeepComing) {
  const auto delay = g_ServiceTimes.db_commit_delay;
  // Rows come about every millisecond and a commit takes at least ten, so a writer that committed
  // each row by itself would fall further and further behind.
  g_ServiceTimes.db_commit_delay = 10ms;
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  std::thread phones([&] {
    while (!stop) {
      WriteTranLog("/srv/f" + std::to_string(queued++), TransType::kDownload, 1);
      std::this_thread::sleep_for(1ms);
    }
  });
  while (queued < 100) std::this_thread::sleep_for(1ms);
  // The marker is queued behind a backlog of at least 100 rows and before the request, so the
  // reply has to contain it.
  WriteTranLog("/srv/before.jpg", TransType::kUpload, 77);
  GuiClient::Answer answer = Gui().Ask(0x5009);
  stop = true;
  // The thread is joined and the delay restored before the first assertion, since a failed one
  // returns from the test and destroying a thread that is still joinable ends the program.
  phones.join();
  FlushQueuedDbWrites();
  g_ServiceTimes.db_commit_delay = delay;
  ASSERT_TRUE(answer.reply);
  bool found = false;
  // Steps over the 8-byte header and then through the 300-byte rows, whose file name starts at 38.
  for (size_t at = 8; at + 300 <= answer.reply->size(); at += 300)
    found |= FieldAt(*answer.reply, at + 38, 260) == "/srv/before.jpg";
  EXPECT_TRUE(found);
}

TEST_F(ShowTest, TheVersionRecordIsServedToPhonesWithoutLogin) {
  const Bytes expected =
      Cat({{0, 140, 0x10, 0x13, 0, 0, 0, 9}, Be16(2), Be16(412), Field("device-0001", 64),
           Field(ReadPcHostName().value_or(""), 64)});
  // The phone connects from another loopback address than the GUI and sends no log-on first; both
  // must get the same bytes.
  PhoneClient phone(port_, "127.0.0.2");
  EXPECT_EQ(phone.Ask(0x1013, 9, {}), expected);
  EXPECT_EQ(Gui().Ask(0x1013, {}, 9).reply, expected);
}

// ---- photo sorting switch ----

TEST_F(ShowTest, OnlyZeroOrOneSetsThePhotoSortingSwitch) {
  struct Case {
    const char* what;
    Bytes body;
    std::string before, after;
  };
  // The switch is set to a known value before each request. Where a change is expected it starts
  // at the opposite one, and the ignored value 2 is tried from both.
  const Case cases[] = {
      {"on", Str("1"), "0", "1"},
      {"off", Str("0"), "1", "0"},
      {"first byte counts", Str("1x"), "0", "1"},
      {"2 changes nothing", Str("2"), "0", "0"},
      {"2 changes nothing when on", Str("2"), "1", "1"},
      {"no body", {}, "1", "1"},
  };
  for (const Case& c : cases) {
    Sql("update AutoTiding set TidingStatus = '" + c.before + "';");
    // The request has no reply even when it works, so its effect is read from the table and then
    // through 0x5013.
    EXPECT_TRUE(Unanswered(0x5014, c.body)) << c.what;
    EXPECT_EQ(Value("select TidingStatus from AutoTiding where TidingName = 'TidingByDate'"),
              c.after)
        << c.what;
    auto reply = Gui().Ask(0x5013).reply;
    EXPECT_EQ(reply, Cat({{0, 9, 0x50, 0x13, 0, 0, 0, 0}, Str(c.after)})) << c.what;
  }
  // An empty status answers a zero byte; a table that cannot be read, nothing.
  Sql("update AutoTiding set TidingStatus = NULL;");
  EXPECT_EQ(Gui().Body(0x5013), Bytes{0});
  // Comes last because the rows above need the table; SetUp creates it for each test.
  Sql("drop table AutoTiding;");
  EXPECT_TRUE(Unanswered(0x5013));
  EXPECT_TRUE(Unanswered(0x5014, Str("1")));
}

// ---- program start ----

TEST_F(ShowTest, ExecStartsOnlyTheGuiProgramAndNeverAnswers) {
  std::string program_dir;
  ASSERT_EQ(GetModuleDir(program_dir), 0);
  const std::string in_install = g_InstallDir + "/Vardel";
  const std::string in_programs = program_dir + "/Vardel";
  struct Case {
    const char* what;
    Bytes body;
    bool started;
  };
  // The body is a big-endian session number followed by the program's path, which ends at a NUL or
  // at the end of the body. The path must equal one of the two allowed ones as text: a detour
  // through bin/.. is refused although it leads to the same file.
  const Case cases[] = {
      {"the GUI in the installation folder", Cat({Be32(7), Str(in_install)}), true},
      {"the GUI in the program folder", Cat({Be32(7), Str(in_programs)}), true},
      {"text after a NUL is not read", Cat({Be32(7), Str(in_install), {0}, Str(" -x")}), true},
      {"session 0", Cat({Be32(0), Str(in_install)}), false},
      {"another program", Cat({Be32(7), Str("/usr/bin/xterm")}), false},
      {"the GUI with arguments", Cat({Be32(7), Str(in_install + " --evil")}), false},
      {"the GUI through a shell", Cat({Be32(7), Str("/bin/sh -c " + in_install)}), false},
      {"another path to the GUI", Cat({Be32(7), Str(g_InstallDir + "/bin/../Vardel")}), false},
      {"a GUI of another folder", Cat({Be32(7), Str("/tmp/Vardel")}), false},
      {"the bare name", Cat({Be32(7), Str("Vardel")}), false},
      {"a body of 4 bytes", Be32(7), false},
  };
  for (const Case& c : cases) {
    size_t before = launcher_->Calls().size();
    EXPECT_TRUE(Unanswered(0x5015, c.body)) << c.what;
    auto calls = launcher_->Calls();
    // Must be fatal: the checks below take the last call, which would be missing or belong to an
    // earlier case.
    ASSERT_EQ(calls.size(), before + (c.started ? 1 : 0)) << c.what;
    if (!c.started) continue;
    EXPECT_EQ(calls.back().session, 7u) << c.what;
    const std::string& program = calls.back().program;
    EXPECT_TRUE(program == in_install || program == in_programs) << c.what;
    // The program gets its own path as its sole argument, so nothing else from the request reaches
    // the command line.
    EXPECT_EQ(calls.back().argv, std::vector<std::string>{program}) << c.what;
  }
  // Six of the eight refused cases name a wrong program. Session 0 and the body of 4 bytes are
  // turned down without this line.
  EXPECT_EQ(CountLog("not the GUI program"), 6);

  // A failed start is not answered either; the launcher's error text goes to the log.
  launcher_->Fail();
  EXPECT_TRUE(Unanswered(0x5015, Cat({Be32(7), Str(in_install)})));
  EXPECT_EQ(CountLog("no such login session"), 1);
}

}  // namespace
