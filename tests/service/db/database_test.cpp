/*
 * Runs the service's database functions on a temporary file and compares what they return with
 * what a second connection finds there. That connection sees committed data only, so its counts
 * also show whether a transaction was kept or undone. The fixture opens a fresh database for each
 * test, and a test that closes it goes on to check how the functions answer without one. Where
 * threads meet, promises fix the order of their steps, so that a read or a queued write is known
 * to start while another thread holds the database.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "service/db/database.h"
#include "service/db/queued_writes.h"
#include "service/state/globals.h"
#include "tests/service/db/db_fixture.h"

using namespace std::chrono_literals;

namespace {

// Texts that break naive SQL quoting.
const std::vector<std::string> kAwkwardTexts = {
    "/home/o'brien/Pictures",
    "'; drop table vd_share; --",
    "/a/\"b\"/%Q/?/;",
    "",
};

}  // namespace

TEST_F(DbTest, AccountRoundTripReplacesAndClears) {
  // Starting with other text shows that GetUsernfo empties both strings when there is no row,
  // instead of leaving them alone.
  std::string account = "x", password = "y";
  GetUsernfo(account, password);
  EXPECT_EQ(account, "");
  EXPECT_EQ(password, "");

  for (const std::string& text : kAwkwardTexts) {
    ASSERT_EQ(WriteLogOnInfo({text + "@mail", "$1$" + text}), 0) << text;
    GetUsernfo(account, password);
    EXPECT_EQ(account, text + "@mail");
    EXPECT_EQ(password, "$1$" + text);
    // Each write replaces the row of the one before, so four accounts in turn still leave one row.
    EXPECT_EQ(Value("select count(*) from vd_user"), "1");
  }
  EXPECT_EQ(ClearLogOnInfo(), 0);
  GetUsernfo(account, password);
  EXPECT_EQ(account, "");
  EXPECT_EQ(Value("select count(*) from vd_user"), "0");
}

TEST_F(DbTest, PasswordAndSharedFoldersRoundTrip) {
  EXPECT_EQ(GetPsw(), "");
  for (const std::string& text : kAwkwardTexts) {
    ASSERT_EQ(SetPsw(text), 0);
    EXPECT_EQ(GetPsw(), text);
  }
  // SetPsw replaces as well: after four passwords a single row is left.
  EXPECT_EQ(Value("select count(*) from vd_psw"), "1");

  ASSERT_EQ(SetShareInfo(kAwkwardTexts), 0);
  std::vector<std::string> shares;
  ParseShareInfo(shares);
  EXPECT_EQ(shares, kAwkwardTexts);  // table order kept
  // An empty list is a valid value that removes the shares, and ParseShareInfo then empties the
  // vector it is given.
  ASSERT_EQ(SetShareInfo({}), 0);
  ParseShareInfo(shares);
  EXPECT_TRUE(shares.empty());
  EXPECT_EQ(Value("select count(*) from vd_share"), "0");
}

TEST_F(DbTest, DefaultFoldersRoundTripThroughStructAndBuffers) {
  // The picture and video folders are the same and the document folder is empty, which the list
  // below needs to show how repeats and empty fields are treated.
  DefaultShareDirs dirs{"/d/o'def", "/d/pic", "/d/music", "/d/pic", "", "/d/'inst'"};
  ASSERT_EQ(SetDefaultDir(dirs), 0);
  DefaultShareDirs read;
  ParseDefaultDir(read);
  EXPECT_EQ(read.def, dirs.def);
  EXPECT_EQ(read.def_pic, dirs.def_pic);
  EXPECT_EQ(read.def_music, dirs.def_music);
  EXPECT_EQ(read.def_video, dirs.def_video);
  EXPECT_EQ(read.def_doc, "");
  EXPECT_EQ(read.def_instant, dirs.def_instant);

  // List order def, def_doc, def_music, def_pic, def_video, def_instant; repeats once.
  std::vector<std::string> list = {"stale"};
  // Six fields give five entries: "/d/pic" is taken at def_pic and skipped at def_video, while the
  // empty def_doc keeps its place. The stale entry is gone because the list is replaced, not added
  // to.
  GetDefaultDirList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/d/o'def", "", "/d/music", "/d/pic", "/d/'inst'"}));

  // Buffers: six 260-byte fields; a field with no terminator is read with its bound, and a
  // folder longer than 259 bytes comes back cut, NUL-terminated.
  std::array<uint8_t, kDefShareInfoSize> in{};
  std::string long_dir(300, 'x');
  // All 260 bytes of the field are used, so only the bound keeps the reader from running on into
  // the picture folder that follows.
  std::copy_n(long_dir.begin(), kDefShareFieldSize, in.begin());  // field 0 fully used
  std::string pic = "/p'ic";
  std::copy(pic.begin(), pic.end(), in.begin() + kDefShareFieldSize);
  ASSERT_EQ(SetDefaultDir(in), 0);
  ParseDefaultDir(read);
  // The table holds all 260 characters; the cut to 259 happens only on the way out to a buffer.
  EXPECT_EQ(read.def, std::string(kDefShareFieldSize, 'x'));
  EXPECT_EQ(read.def_pic, pic);
  std::array<uint8_t, kDefShareInfoSize> out;
  // Filling with 0xEE first shows that the function clears the bytes it has no text for, those of
  // the four empty fields included.
  out.fill(0xEE);
  ParseDefaultDirToBuffers(out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), std::string(259, 'x'));
  EXPECT_EQ(out[259], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + kDefShareFieldSize)), pic);
  EXPECT_TRUE(std::all_of(out.begin() + kDefShareFieldSize + pic.size(), out.end(),
                          [](uint8_t b) { return b == 0; }));

  // Without a row the struct is emptied, so the folders read earlier do not linger in it.
  Sql("delete from vd_defshare");
  ParseDefaultDir(read);
  EXPECT_EQ(read.def, "");
  EXPECT_EQ(read.def_pic, "");
}

TEST_F(DbTest, ShippedTablesAreReadWithNullsAsEmpty) {
  // The rows hold a value past each narrow type: port 70000 wraps to 4464 in 16 bits, and the size
  // 5000000000 needs more than 32.
  Sql("insert into vd_svlist values ('a.example', 7000), (NULL, NULL), ('c', 70000);"
      "insert into vd_trans(type,status,file,size,time) values"
      " (1, 0, '/x/o''k.jpg', 5000000000, '2013-01-02 03:04:05'), (NULL, NULL, NULL, NULL, NULL);"
      "insert into vd_conf (localport, log_console, log_priority, p2phost, p2pport) values (15002, 1, 700, 'p2p.example', 5000);");
  std::vector<ServerEntry> servers;
  EXPECT_EQ(getSVList(servers), 0);
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].host, "a.example");
  EXPECT_EQ(servers[0].port, 7000);
  EXPECT_EQ(servers[1].host, "");
  EXPECT_EQ(servers[1].port, 0);
  EXPECT_EQ(servers[2].port, static_cast<uint16_t>(70000));

  std::vector<TransLogRow> log;
  GetTransLog(log);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, 1);
  EXPECT_EQ(log[0].size, 5000000000);
  EXPECT_EQ(log[0].file, "/x/o'k.jpg");
  EXPECT_EQ(log[0].time, "2013-01-02 03:04:05");
  EXPECT_EQ(log[1].size, 0);
  EXPECT_EQ(log[1].file, "");
  // ClearLog returns 0 on success and, as a later test shows, 1 on a closed database.
  EXPECT_EQ(ClearLog(), 0);
  GetTransLog(log);
  EXPECT_TRUE(log.empty());

  std::string host;
  uint16_t port = 1;
  GetP2PServerInfo(host, port);
  EXPECT_EQ(host, "p2p.example");
  EXPECT_EQ(port, 5000);
}

TEST_F(DbTest, ConfReadersLeaveValuesWithoutRowAndReadTheFirstRow) {
  g_LocalPort = 4321;
  // Values unlike any default show that both parsers leave their targets alone when the table has
  // no row.
  int console = 7, priority = 9;
  ParseLocalPort();
  ParseLogConf(console, priority);
  EXPECT_EQ(g_LocalPort, 4321);
  EXPECT_EQ(console, 7);
  EXPECT_EQ(priority, 9);
  // This reader differs from the two above: with no row it resets its outputs to an empty host and
  // port 0.
  std::string host = "stale";
  uint16_t port = 1;
  GetP2PServerInfo(host, port);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, 0);

  Sql("insert into vd_conf (localport, log_console, log_priority, p2phost, p2pport) values (15002, 1, 700, NULL, NULL);"
      "insert into vd_conf (localport, log_console, log_priority, p2phost, p2pport) values (1, 0, 300, 'second', 1);");
  ParseLocalPort();
  ParseLogConf(console, priority);
  EXPECT_EQ(g_LocalPort, 15002);
  EXPECT_EQ(console, 1);
  EXPECT_EQ(priority, 700);

  // A row of NULLs is still a row, so the values become 0 instead of staying as they were.
  Sql("delete from vd_conf; insert into vd_conf (localport, log_console, log_priority, p2phost, p2pport) values (NULL, NULL, NULL, NULL, NULL);");
  ParseLocalPort();
  ParseLogConf(console, priority);
  EXPECT_EQ(g_LocalPort, 0);
  EXPECT_EQ(console, 0);
  EXPECT_EQ(priority, 0);
}

TEST_F(DbTest, FailingWriteRollsBackAndReleasesTheMutex) {
  // vd_user without its psw column: the delete succeeds, the insert fails.
  Sql("drop table vd_user; create table vd_user(email text); insert into vd_user values ('old');");
  EXPECT_EQ(WriteLogOnInfo({"new", "pw"}), -1);
  EXPECT_EQ(Value("select group_concat(email) from vd_user"), "old");  // delete undone

  // Another thread gets the mutex at once, and no lock is left on the file.
  auto other = std::async(std::launch::async, [] { return SetPsw("after"); });
  // Had the failed write kept the mutex, SetPsw would still be waiting for it on the other thread.
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // "begin immediate" asks for the write lock at once, so it would report a busy database if the
  // failed transaction still held one.
  EXPECT_EQ(sqlite3_exec(db, "begin immediate; rollback;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // Any exception from a body, not only database ones, rolls back as well.
  EXPECT_THROW(RunDbTransaction([](DbSession& s) {
                 s.Exec("delete from vd_psw");
                 throw std::runtime_error("not a database error");
               }),
               std::runtime_error);
  EXPECT_EQ(GetPsw(), "after");
  // A further write succeeds only if no transaction was left open on the shared connection.
  EXPECT_EQ(SetPsw("again"), 0);
}

TEST_F(DbTest, NestedWriteFailsAloneAndLeavesTheOuterTransactionWhole) {
  ASSERT_EQ(SetPsw("before"), 0);
  bool inner = true;
  RunDbTransaction([&](DbSession& s) {
    s.Exec("delete from vd_psw");
    // The inner write runs on the thread that already has a transaction open. It must return an
    // error without waiting for itself and without ending the outer transaction.
    inner = SetPsw("inner") == 0;
    s.Exec("insert into vd_psw (psw) values (?)", "outer");
  });
  EXPECT_FALSE(inner);
  EXPECT_EQ(GetPsw(), "outer");
  // A rollback by the inner call would have brought "before" back beside "outer"; one row shows
  // that the outer delete held.
  EXPECT_EQ(Value("select count(*) from vd_psw"), "1");
}

TEST_F(DbTest, ReadsWaitForAnotherThreadsTransaction) {
  // On the shared connection a read in the middle of another thread's transaction would see
  // its half-done state (here: the password already deleted).
  ASSERT_EQ(SetPsw("old"), 0);
  std::promise<void> deleted;
  std::thread writer([&] {
    RunDbTransaction([&](DbSession& s) {
      s.Exec("delete from vd_psw");
      deleted.set_value();
      // The pause keeps the transaction half done while the main thread starts its read; without
      // it the read could come after the commit and prove nothing.
      std::this_thread::sleep_for(300ms);
      s.Exec("insert into vd_psw (psw) values (?)", "new");
    });
  });
  deleted.get_future().wait();
  EXPECT_EQ(GetPsw(), "new");
  writer.join();
}

TEST_F(DbTest, StatementsTakeOneStatementAndRaiseWithCodes) {
  RunDbRead([](DbSession& s) {
    // A second statement would run without bound values; it is refused.
    try {
      s.Exec("delete from vd_psw; drop table vd_user");
      ADD_FAILURE() << "no exception";
    } catch (const SqliteException& e) {
      // The refusal comes from the wrapper and carries its own code, while the missing table below
      // is reported with SQLite's code and message.
      EXPECT_EQ(e.Code(), kDbWrapperError);
    }
    try {
      s.Exec("select * from no_such_table");
      ADD_FAILURE() << "no exception";
    } catch (const SqliteException& e) {
      EXPECT_EQ(e.Code(), SQLITE_ERROR);
      EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
    }
  });
  // The second statement did not run, so the table is still there.
  EXPECT_NE(Value("select count(*) from sqlite_master where name='vd_user'"), "0");
}

TEST_F(DbTest, CreateSVListTableOnlyWhenMissing) {
  Sql("insert into vd_svlist values ('kept', 1)");
  EXPECT_EQ(CreateSVListTable(), 0);
  EXPECT_EQ(Value("select host from vd_svlist"), "kept");
  Sql("drop table vd_svlist");
  EXPECT_EQ(CreateSVListTable(), 0);
  // SQLite keeps the text of the create statement, so this compares the definition to the letter,
  // double spaces included.
  EXPECT_EQ(Value("select sql from sqlite_master where name='vd_svlist'"),
            "CREATE TABLE [vd_svlist] ( [host] VARCHAR(250)  NULL, [port] INTEGER  NULL)");
  CloseDatabase();
  EXPECT_FALSE(IsDatabaseOpen());
  // The three functions report a closed database differently: kDbWrapperError, -1 and 1. Callers
  // have to test for the value of the function they call.
  EXPECT_EQ(CreateSVListTable(), kDbWrapperError);
  EXPECT_EQ(SetPsw("x"), -1);
  EXPECT_EQ(ClearLog(), 1);
}

TEST_F(DbTest, NewDatabaseFileIsPrivate) {
  CloseDatabase();
  std::string path = dir_ / "etc/new.db";
  OpenDatabase(path);
  EXPECT_TRUE(IsDatabaseOpen());
  // SQLite may put off creating the file until it is first used, so a table is written before the
  // mode is read.
  RunDbTransaction([](DbSession& s) { s.Exec("create table t(a)"); });
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseDatabase();
  EXPECT_THROW(OpenDatabase(dir_ / "no/such/folder/x.db"), SqliteException);
  // A failed open leaves no database open, and TearDown then closes once more, so closing must be
  // harmless when nothing is open.
  EXPECT_FALSE(IsDatabaseOpen());
}

TEST_F(DbTest, StampChangesWithEveryWriteFromAnyConnectionOnly) {
  std::optional<DbStamp> last = ReadDbStamp();
  ASSERT_TRUE(last);
  // Each step must give a stamp unlike the one before; a plain read must not.
  struct Step {
    const char* what;
    std::function<void()> run;
    bool changes;
  };
  // The steps build on each other: the table t made in one is dropped in a later one, so their
  // order matters.
  const std::vector<Step> steps = {
      {"read", [] { std::vector<std::string> list; ParseShareInfo(list); }, false},
      {"own write", [] { ASSERT_EQ(SetShareInfo({"/a"}), 0); }, true},
      {"own table change, no rows",
       [] { RunDbTransaction([](DbSession& s) { s.Exec("create table t(a)"); }); }, true},
      {"other connection", [this] { Sql("insert into vd_share (path) values ('/b')"); }, true},
      {"other connection, table change", [this] { Sql("drop table t"); }, true},
      {"nothing", [] {}, false},
      {"queued transfer-log row",
       [] {
         QueueDbWrite("row", [](DbSession& s) {
           s.Exec("insert into vd_trans (type,status,file,size,time) values (1,0,'q',1,'')");
         });
         // Without the flush the stamp could be read before the row is written, and the check
         // would pass for the wrong reason.
         FlushQueuedDbWrites();
       },
       false},
      {"reopened", [this] { OpenDatabase(DbPath()); }, true},
  };
  for (const Step& step : steps) {
    step.run();
    std::optional<DbStamp> now = ReadDbStamp();
    ASSERT_TRUE(now) << step.what;
    EXPECT_EQ(*now != *last, step.changes) << step.what;
    // Each step is compared with the one before it, not with the start.
    last = now;
  }
  CloseDatabase();
  // A closed database has no stamp, which is told apart from an unchanged one by the empty
  // optional.
  EXPECT_FALSE(ReadDbStamp());
}

// Queued writes run on the writer thread, in the order they were queued, while the queueing
// thread goes on; a failing one stops none after it; closing the database writes what waits.
TEST_F(DbTest, QueuedWritesRunInOrderWithoutTheQueueingThread) {
  auto row = [](const std::string& file) {
    // The name is captured by value because the body runs later on the writer thread, when the
    // caller's string may be gone.
    return [file](DbSession& db) {
      db.Exec("insert into vd_trans (type,status,file,size,time) values (1,0,?,1,'')", file);
    };
  };
  // Another thread holds the database: a write made by the queueing thread itself would wait.
  std::promise<void> held, release;
  std::thread holder([&] {
    RunDbRead([&](DbSession&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  auto queued = std::async(std::launch::async, [&] {
    QueueDbWrite("a", row("a"));
    QueueDbWrite("bad", [](DbSession& db) { db.Exec("insert into no_such_table values (1)"); });
    QueueDbWrite("b", row("b"));
  });
  EXPECT_EQ(queued.wait_for(10s), std::future_status::ready);
  // The holder still has the database, so nothing can have been written although all three writes
  // are queued.
  EXPECT_EQ(Value("select count(*) from vd_trans"), "0");
  // The holder has to let go before the flush, which waits for writes that need the database.
  release.set_value();
  holder.join();
  FlushQueuedDbWrites();
  // The row ids give the order of writing: "a" before "b", with the failed write between them
  // leaving nothing.
  EXPECT_EQ(Value("select group_concat(file) from (select file from vd_trans order by id)"), "a,b");

  QueueDbWrite("c", row("c"));
  // No flush comes first, so the row can only be there if closing waited for the queue.
  CloseDatabase();
  EXPECT_EQ(Value("select count(*) from vd_trans where file = 'c'"), "1");
  OpenDatabase(DbPath());
}

// A queued write that holds the database (a slow commit) does not hold up a reader of the
// stamp, and leaves the stamp as it was.
TEST_F(DbTest, TheStampIsReadWithoutWaitingForAQueuedWrite) {
  const std::optional<DbStamp> before = ReadDbStamp();
  ASSERT_TRUE(before);
  std::promise<void> holding, release;
  // A shared_future can be copied, so the body carries its own and stays copyable itself.
  std::shared_future<void> released = release.get_future().share();
  QueueDbWrite("slow", [&holding, released](DbSession& db) {
    db.Exec("insert into vd_trans (type,status,file,size,time) values (1,0,'slow',1,'')");
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  auto read = std::async(std::launch::async, [] { return ReadDbStamp(); });
  const bool ready = read.wait_for(10s) == std::future_status::ready;
  // The write is released before any check can leave the test. Otherwise a stamp read stuck behind
  // it would never end, and the destructor of the async future would wait for it forever.
  release.set_value();
  FlushQueuedDbWrites();
  ASSERT_TRUE(ready);
  EXPECT_EQ(read.get(), before);
  // The stamp is the same while the write is open and after its commit.
  EXPECT_EQ(ReadDbStamp(), before);
  EXPECT_EQ(Value("select count(*) from vd_trans where file = 'slow'"), "1");
}
