// Carrying the account, folders and share records from the old database into a new, shipped one.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/db_adaption.h"
#include "common/share_protocol.h"
#include "tests/cmd/cmd_tree.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_dir.h"

namespace {

// Rows of a query, each row's columns joined by "|".
std::vector<std::string> Rows(const std::string& db_path, const std::string& sql) {
  // The EXPECT checks do not stop this function, and ASSERT cannot be used where a value is
  // returned. After a failed prepare stmt stays null, the loop is skipped and an empty list comes
  // back, so a test that expects no rows relies on these checks to notice the failure.
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Read-only, so that looking at a missing file fails instead of creating it.
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      // NULL is spelled out to tell it from an empty text, which adds nothing between the bars.
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The table name goes into the statement as it is, so it must not contain a quote.
bool HasTable(const std::string& db, const std::string& table) {
  return Rows(db, "select name from sqlite_master where type='table' and name='" + table + "'")
             .size() == 1;
}

// Every test has its own folder, so the names old.db and new.db can be used again in each.
class DbAdaption : public ::testing::Test {
 protected:
  // The shipped database file, as the installer lays it out.
  std::string Shipped(const std::string& name) {
    std::string path = dir_ / name;
    // The path is quoted for the shell, so it may hold spaces but no single quote.
    std::string cmd = std::string(VARDEL_SOURCE_DIR "/scripts/make-db '") + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
  }
  // An old file in use: account, six folders, two shared folders (one with a quote), and two
  // share records.
  std::string UsedOld() {
    std::string old = Shipped("old.db");
    ExecSql(old,
            "insert into vd_user values('me@example.com','$1$pomtek$abc');"
            "insert into vd_defshare values('/home/u/Vardel','/home/u/Vardel/Pictures',"
            "'/home/u/Vardel/Music','/home/u/Vardel/Videos','/home/u/Vardel/Documents',"
            "'/home/u/Vardel/Instant');"
            "insert into vd_share values('/home/u/O''Brien');"
            "insert into vd_share values('/home/u/\"quoted\" folder');");
    // The shipped file has no share record table, so an old file in use gets it from the same
    // statement the service uses.
    ExecSql(old, kCreateShareTableSql);
    ExecSql(old,
            "insert into vd_share_file values('/home/u/O''Brien','0','2026-12-01','it''s',"
            "'','ABCD1234','2026-12-01','me@example.com');"
            "insert into vd_share_file values('/home/u/Photos','1','2026-12-02','',"
            "'friend@example.com','','2026-12-02',NULL);");
    return old;
  }

  TempDir dir_;
};

TEST_F(DbAdaption, CarriesEverythingAndMakesTheShareTable) {
  std::string old = UsedOld();
  std::string fresh = Shipped("new.db");
  ASSERT_FALSE(HasTable(fresh, "vd_share_file"));
  // An ASSERT, as the checks below make sense only after a successful run.
  ASSERT_TRUE(AdaptDatabase(old, fresh));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(Rows(fresh, "select * from vd_user"),
            std::vector<std::string>{"me@example.com|$1$pomtek$abc"});
  EXPECT_EQ(Rows(fresh, "select * from vd_defshare"),
            std::vector<std::string>{"/home/u/Vardel|/home/u/Vardel/Pictures|/home/u/Vardel/Music|"
                                     "/home/u/Vardel/Videos|/home/u/Vardel/Documents|"
                                     "/home/u/Vardel/Instant"});
  EXPECT_EQ(Rows(fresh, "select path from vd_share order by rowid"),
            (std::vector<std::string>{"/home/u/O'Brien", "/home/u/\"quoted\" folder"}));
  // The service's own statement (SQLite keeps it without the ";", its first words in capitals).
  std::string made = std::string(kCreateShareTableSql).substr(12);
  // Both sides skip the first 12 characters, the length of "create table": SQLite's substr counts
  // from 1, so its 13 is offset 12 in C++.
  EXPECT_EQ(Rows(fresh, "select substr(sql, 13) from sqlite_master where name='vd_share_file'"),
            std::vector<std::string>{made.substr(0, made.size() - 1)});
  // The account of the Photos record was NULL in the old file and arrives as an empty text, so its
  // row ends in a bare bar; a NULL would be printed as such.
  EXPECT_EQ(Rows(fresh, "select * from vd_share_file order by rowid"),
            (std::vector<std::string>{
                "/home/u/O'Brien|0|2026-12-01|it's||ABCD1234|2026-12-01|me@example.com",
                "/home/u/Photos|1|2026-12-02||friend@example.com||2026-12-02|"}));
  // The shipped settings stay as they were.
  EXPECT_EQ(Rows(fresh, "select localport from vd_conf"), std::vector<std::string>{"15002"});
}

// An old file with nothing in it still counts as carried over, and is deleted. One bar stands for
// a row of two empty texts and five bars for a row of six, whereas vd_share gets no row at all.
TEST_F(DbAdaption, EmptyOldTablesGiveOneEmptyRowAndNoShareTable) {
  std::string old = Shipped("old.db");
  std::string fresh = Shipped("new.db");
  ASSERT_TRUE(AdaptDatabase(old, fresh));
  EXPECT_EQ(Rows(fresh, "select * from vd_user"), std::vector<std::string>{"|"});
  EXPECT_EQ(Rows(fresh, "select * from vd_defshare"), std::vector<std::string>{"|||||"});
  EXPECT_TRUE(Rows(fresh, "select * from vd_share").empty());
  EXPECT_FALSE(HasTable(fresh, "vd_share_file"));
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(DbAdaption, RowsAreAddedToWhatTheNewFileHolds) {
  std::string old = UsedOld();
  std::string fresh = Shipped("new.db");
  // The new file already has the share table here, so the run must cope with it and keep its row.
  ExecSql(fresh, std::string(kCreateShareTableSql) +
                     "insert into vd_share values('/already');"
                     "insert into vd_share_file(sharePath) values('/kept');");
  ASSERT_TRUE(AdaptDatabase(old, fresh));
  // The one row that was there plus the two shared folders of the old file.
  EXPECT_EQ(Rows(fresh, "select path from vd_share order by rowid").size(), 3u);
  EXPECT_EQ(Rows(fresh, "select sharePath from vd_share_file order by rowid"),
            (std::vector<std::string>{"/kept", "/home/u/O'Brien", "/home/u/Photos"}));
}

TEST_F(DbAdaption, UnusableOldFileChangesNothing) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
  };
  // "missing" and "empty" differ: a null content writes no file, while "" makes one of zero
  // length, which SQLite opens without complaint as an empty database. Opening it is therefore no
  // proof that the old file is usable.
  const Case cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"corrupt", "SQLite format 3\0garbage that is no database page at all"},
      {"text", "this is not a database\n"},
  };
  for (const Case& c : cases) {
    std::string fresh = Shipped(std::string("new-") + c.name + ".db");
    // The comparison is of the file's bytes, so even a change that leaves the rows alike would be
    // seen.
    std::string before = ReadFile(fresh);
    std::string old = dir_ / (std::string("old-") + c.name + ".db");
    if (c.content) WriteFile(old, c.content);
    EXPECT_FALSE(AdaptDatabase(old, fresh)) << c.name;
    EXPECT_EQ(ReadFile(fresh), before) << c.name;
    // A file that could not be read must be kept, and a missing one must not be created by the
    // attempt.
    EXPECT_EQ(std::filesystem::exists(old), c.content != nullptr) << c.name;
  }
}

// SQLite's plain open would create the absent file. The old one must stay, as it is then the only
// copy of the data.
TEST_F(DbAdaption, MissingNewFileIsNotCreated) {
  std::string old = UsedOld();
  std::string fresh = dir_ / "absent.db";
  EXPECT_FALSE(AdaptDatabase(old, fresh));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(old));
}

TEST_F(DbAdaption, AFailingTableLeavesTheNewFileUnchangedAndKeepsTheOld) {
  std::string old = UsedOld();
  std::string fresh = Shipped("new.db");
  // The two folders in the old vd_share now have no table to go to, which makes the run fail
  // partway.
  ExecSql(fresh, "drop table vd_share;");
  ASSERT_FALSE(AdaptDatabase(old, fresh));
  EXPECT_TRUE(std::filesystem::exists(old));
  // One transaction: the tables before the failing one got nothing either.
  EXPECT_TRUE(Rows(fresh, "select * from vd_user").empty());
  EXPECT_TRUE(Rows(fresh, "select * from vd_defshare").empty());
  // The share record table must not be left behind either; SQLite undoes a table's creation with
  // the rest of a transaction.
  EXPECT_FALSE(HasTable(fresh, "vd_share_file"));
}

// Reading and writing one file and then deleting it would lose everything: the same file under
// any name is refused and left as it was.
TEST_F(DbAdaption, TheSameFileTwiceIsRefused) {
  namespace fs = std::filesystem;
  std::string old = UsedOld();
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(old, dir_ / "link.db");
  // A relative link is resolved from its own folder, sub, so "../old.db" leads back to the same
  // file.
  fs::create_symlink("../old.db", dir_ / "sub/relative-link.db");
  // A hard link has no target to resolve: comparing resolved paths would miss it, and only the
  // file's identity (device and inode) shows that both names are one file.
  fs::create_hard_link(old, dir_ / "hard.db");
  const std::string before = ReadFile(old);
  // The other names appear as source and as destination, since deleting through either would lose
  // the data.
  const std::pair<std::string, std::string> cases[] = {
      {old, old},
      {old, dir_ / "./sub/../old.db"},
      {old, dir_ / "link.db"},
      {dir_ / "link.db", old},
      {old, dir_ / "sub/relative-link.db"},
      {dir_ / "hard.db", old},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from + " -> " + to);
    EXPECT_FALSE(AdaptDatabase(from, to));
    EXPECT_EQ(ReadFile(old), before);
    // exists follows symbolic links, so for link.db this also shows that the file behind it is
    // still there.
    EXPECT_TRUE(fs::exists(from));
    EXPECT_TRUE(fs::exists(to));
  }
  // Besides having the same bytes, the file still opens and gives both of its shared folders.
  EXPECT_EQ(Rows(old, "select path from vd_share order by rowid").size(), 2u);

  CmdTree tree;
  // The same refusal through the real program, which reports it as a printed -1.
  ProgramRun run = tree.Cmd({"E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7", "cmd_db_adaption", old, old});
  EXPECT_EQ(run.output, "-1\n");
  EXPECT_EQ(ReadFile(old), before);
}

}  // namespace
