/*
 * Creates the tables on separate connections before opening the file as the service's, so the
 * service finds its schema complete; Value opens and closes a connection for each query.
 */
#include "tests/service/db/db_fixture.h"

#include <sqlite3.h>

#include <filesystem>

#include "service/db/database.h"
#include "service/state/globals.h"
#include "tests/support/install_tree.h"

void DbTest::SetUp() {
  std::filesystem::create_directories(dir_ / "etc");
  Sql(ReadFile(VARDEL_SOURCE_DIR "/resources/schema.sql"));
  Sql(kCreateShareFileTable);
  g_DefaultEncoding = "en";
  g_LocalPort = 0;
  OpenDatabase(DbPath());
}

void DbTest::TearDown() {
  CloseDatabase();
  g_DefaultEncoding = "en";
}

void DbTest::Sql(const std::string& sql) { ExecSql(DbPath(), sql); }

std::string DbTest::Value(const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  EXPECT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // Waits up to ten seconds for a lock held by another connection instead of reporting a busy
  // database at once.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  if (st && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    value = text ? reinterpret_cast<const char*>(text) : "<null>";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}
