// The share list read straight from the service's database.
#include "gui/link/share_record.h"

#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "gui/app/vd_util.h"
#include "tests/support/temp_dir.h"

namespace {

// Row fills these eight columns by position, so a change of their order or number must be made
// there too.
constexpr const char* kShareTable =
    "create table vd_share_file(sharePath char(256),shareMode char(4),shareTime char(20),"
    "shareDescri char(128),shareTo char(32),shareKey char(20),shareStart char(20),"
    "shareFrom char(32));";

// An installation tree whose etc/Vardel.db is made from the service's own schema.
class ShareListTest : public ::testing::Test {
 protected:
  // The program path selects the installation tree, here the temporary one. Closing the database
  // before and after each test keeps a handle from another tree out of use.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "etc");
    CVDUtil::SetProgramPath(dir_ / "bin/Vardel");
    CloseShareDatabase();
  }
  void TearDown() override {
    CloseShareDatabase();
    CVDUtil::SetProgramPath("");
  }
  std::string Db() const { return dir_ / "etc/Vardel.db"; }
  void MakeDb(bool with_share_table = true) {
    Sql(ReadFile(VARDEL_SOURCE_DIR "/resources/schema.sql"));
    if (with_share_table) Sql(kShareTable);
  }
  // Works on a connection of its own, which also creates the file when there is none. The message
  // is copied before sqlite frees it, and the connection is closed before the last check, because
  // a failed ASSERT returns at once.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  // One share row; values go through the statement text, so quotes are doubled here.
  void Row(const std::string& path, const std::string& mode, const std::string& time,
           const std::string& description, const std::string& to, const std::string& key,
           const std::string& from) {
    auto q = [](std::string text) {
      // The search resumes two characters on, past the inserted quote and the original: in it's
      // the quote is at 2, the text becomes it''s and the search goes on at 4. From at + 1 it
      // would find the same quote for ever.
      for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2))
        text.insert(at, 1, '\'');
      return "'" + text + "'";
    };
    Sql("insert into vd_share_file values(" + q(path) + "," + q(mode) + "," + q(time) + "," +
        q(description) + "," + q(to) + "," + q(key) + ",'2024-01-02'," + q(from) + ");");
  }

  TempDir dir_;
};

}  // namespace

// The photos rows must give one record: the first row supplies time and description, the public
// row the key, the private rows the friends. The list is in path order, not insertion order.
TEST_F(ShareListTest, RowsOfAFolderMergeIntoOneRecord) {
  MakeDb();
  Sql("insert into vd_user values('me@x.com','hash');");
  // Private to b, then public, then private to a: one record of mode 2.
  Row("/data/photos", "1", "7", "first text", "b@x.com", "", "me@x.com");
  Row("/data/photos", "0", "8", "later text", "", "KEY42", "me@x.com");
  Row("/data/photos", "1", "9", "", "a@x.com", "", "me@x.com");
  Row("/data/docs", "0", "soon", "docs", "", "KEY7", "me@x.com");
  Row("/data/music", "1", "3", "", "c@x.com", "", "me@x.com");
  Row("/data/theirs", "0", "1", "", "", "KEY9", "other@x.com");

  std::list<ShareRecord> shares;
  LoadShareList(shares);
  ASSERT_EQ(shares.size(), 3u);
  auto it = shares.begin();
  EXPECT_EQ(it->path, "/data/docs");
  EXPECT_EQ(it->mode, 0);
  EXPECT_EQ(it->share_key, "KEY7");
  EXPECT_EQ(it->time, 0);  // not a number
  EXPECT_TRUE(it->friends.empty());
  ++it;
  EXPECT_EQ(it->path, "/data/music");
  EXPECT_EQ(it->mode, 1);
  EXPECT_EQ(it->friends, (std::map<std::string, int>{{"c@x.com", 0}}));
  ++it;
  EXPECT_EQ(it->path, "/data/photos");
  EXPECT_EQ(it->mode, 2);
  EXPECT_EQ(it->share_key, "KEY42");
  EXPECT_EQ(it->friends, (std::map<std::string, int>{{"a@x.com", 0}, {"b@x.com", 0}}));
  EXPECT_EQ(it->description, "first text");
  EXPECT_EQ(it->time, 7);
}

TEST_F(ShareListTest, FoldersAreLookedUpForTheCurrentUserOnly) {
  MakeDb();
  Sql("insert into vd_user values('me@x.com','hash');");
  Row("/data/it's mine", "0", "1", "", "", "K1", "me@x.com");
  Row("/data/theirs", "0", "1", "", "", "K2", "other@x.com");
  // The last path would add a condition that is true for every row if it were pasted into the
  // statement unescaped.
  struct Case {
    const char* path;
    bool shared;
  } cases[] = {
      {"/data/it's mine", true},
      {"/data/theirs", false},
      {"/data/none", false},
      {"/data/it' or '1'='1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ShareRecord record;
    record.path = c.path;
    EXPECT_EQ(IsPathShared(record), c.shared);
  }
}

// vd_user stays empty here, so there is no current user to match.
TEST_F(ShareListTest, WithoutAUserOnlyRowsWithoutSharerAreListed) {
  MakeDb();
  Row("/data/orphan", "0", "1", "", "", "K1", "");
  Row("/data/owned", "0", "1", "", "", "K2", "me@x.com");
  std::list<ShareRecord> shares;
  LoadShareList(shares);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares.front().path, "/data/orphan");
}

// A database that cannot be read must not pass for one without shares: the list is empty, yet
// IsPathShared answers true.
TEST_F(ShareListTest, UnreadableDatabaseGivesNoListAndCountsAsShared) {
  struct Case {
    const char* name;
    bool make_db;
    bool with_share_table;
  } cases[] = {{"missing file", false, false}, {"no share table", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed and closed so that the next read opens the path afresh, not a handle to the deleted
    // file.
    std::filesystem::remove(Db());
    CloseShareDatabase();
    if (c.make_db) MakeDb(c.with_share_table);
    // Starts with one record, so an empty list proves that LoadShareList clears it even when the
    // read fails.
    std::list<ShareRecord> shares(1);
    LoadShareList(shares);
    EXPECT_TRUE(shares.empty());
    ShareRecord record;
    record.path = "/data/x";
    EXPECT_TRUE(IsPathShared(record));
    EXPECT_EQ(std::filesystem::exists(Db()), c.make_db);  // never created by the reader
  }
}
