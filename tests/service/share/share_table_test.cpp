// The share table at start-up: created when missing, made anew when it has fewer than eight
// columns, kept otherwise.
#include <gtest/gtest.h>

#include <string>

#include "service/share/share_table.h"
#include "tests/service/session/session_fixture.h"

namespace {

// Starts each test without vd_share_file, whatever the base fixture's SetUp left there; it must
// run after that SetUp, since Sql and Value work on the database prepared by it.
class ShareTableTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    Sql("drop table vd_share_file;");
  }
  std::string Schema() { return Value("select sql from sqlite_master where name='vd_share_file'"); }
};

TEST_F(ShareTableTest, OldOrMissingTablesAreMadeWithTheExactStatement) {
  // The schema keeps the statement with its first two words in upper case and without its ";".
  std::string exact = kCreateShareTableSql;
  // The cut below counts on this prefix: 13 characters go from the front and one from the end,
  // hence size() - 14.
  ASSERT_EQ(exact.rfind("create table ", 0), 0u);
  exact = "CREATE TABLE " + exact.substr(13, exact.size() - 14);
  struct Case {
    const char* what;
    std::string setup;
    int rows_lost;
  };
  const Case cases[] = {
      {"missing", "", 0},
      {"three columns with two rows",
       "create table vd_share_file(sharePath char(256),shareMode char(4),shareTime char(20));"
       "insert into vd_share_file values ('/a','0','1'),('/b','1','2');",
       2},
      {"seven columns, empty",
       "create table vd_share_file(a,b,c,d,e,f,g);", 0},
  };
  for (const Case& c : cases) {
    // "if exists" is needed because the first case begins with no table, while later ones find the
    // table made by the case before.
    Sql("drop table if exists vd_share_file;" + c.setup);
    EXPECT_EQ(Share_CreateShareTable(), 0) << c.what;
    EXPECT_EQ(Schema(), exact) << c.what;
    EXPECT_EQ(Value("select count(*) from vd_share_file"), "0") << c.what;
    // A case that loses nothing must not log "0 rows lost" either, so zero expects no line at all.
    EXPECT_EQ(CountLog(std::to_string(c.rows_lost) + " rows lost"), c.rows_lost ? 1 : 0) << c.what;
  }
  // Counted over all three cases together: only the table with two rows may warn.
  EXPECT_EQ(CountLog("[WARNING]"), 1);
}

TEST_F(ShareTableTest, ATableOfEightColumnsKeepsItsRows) {
  Sql(kCreateShareTableSql);
  Sql("insert into vd_share_file values ('/a','0','1','d','','KEY','2013-01-01','me@x.org');");
  EXPECT_EQ(Share_CreateShareTable(), 0);
  EXPECT_EQ(Value("select shareKey from vd_share_file"), "KEY");
  EXPECT_EQ(CountLog("[WARNING]"), 0);
}

}  // namespace
