/*
 * Stores and reads the service's small tables: account, server, log and port settings, shared
 * folders, transfer log and password. Writers replace a table's content by deleting and inserting
 * within one transaction, so a failure brings the old rows back. Readers run their query through
 * DbRead, which logs a database error instead of raising it, so what the caller then sees depends
 * on what was put in the output beforehand. The two transfer-log functions first flush the queued
 * writes, because rows may still be waiting there.
 */
#include "service/db/db_accessors.h"

#include <algorithm>
#include <array>

#include "service/db/database.h"
#include "service/db/queued_writes.h"
#include "service/state/globals.h"
#include "service/log/clog.h"

namespace {

// The vd_defshare columns in the order of DefaultShareDirs and of the 260-byte fields.
constexpr std::string_view kDefColumns[6] = {"def",       "def_pic", "def_music",
                                             "def_video", "def_doc", "def_instant"};

// Lets loops treat the six members as an array. The order must match kDefColumns and the encoded
// fields, or folders would change places without an error. The index is not checked and must be
// below 6.
std::string* DefField(DefaultShareDirs& dirs, size_t index) {
  std::string* fields[6] = {&dirs.def,       &dirs.def_pic, &dirs.def_music,
                            &dirs.def_video, &dirs.def_doc, &dirs.def_instant};
  return fields[index];
}

}  // namespace

int ClearLogOnInfo() {
  return DbWrite(__func__, [](DbSession& db) { db.Exec("delete from vd_user"); }) ? 0 : -1;
}

// The delete before the insert keeps a single account in the table, which GetUsernfo relies on by
// reading just the first row.
int WriteLogOnInfo(const LogOnInfo& info) {
  return DbWrite(__func__,
                 [&](DbSession& db) {
                   db.Exec("delete from vd_user");
                   db.Exec("insert into vd_user (email, psw) values (?,?)", info.user, info.psw);
                 })
             ? 0
             : -1;
}

void GetUsernfo(std::string& account, std::string& password) {
  account.clear();
  password.clear();
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_user;");
    if (!row.Step()) return;
    // Both columns are read before either output is set: if the second one raises, the caller gets
    // two empty strings, not an account without its password.
    std::string email = row.Text("email");
    std::string psw = row.Text("psw");
    account = std::move(email);
    password = std::move(psw);
  });
}

void GetP2PServerInfo(std::string& host, uint16_t& port) {
  // Cleared first, so a missing row or a failed read gives an empty host and port 0.
  host.clear();
  port = 0;
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_conf");
    if (!row.Step()) return;
    std::string text = row.Text("p2phost");
    auto number = static_cast<uint16_t>(row.Int("p2pport"));
    host = std::move(text);
    port = number;
  });
}

// Rows go straight into the list, so a read that fails midway returns -1 with the rows read so far
// still in it.
int getSVList(std::vector<ServerEntry>& list) {
  list.clear();
  bool ok = DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_svlist");
    while (row.Step())
      list.push_back({row.Text("host"), static_cast<uint16_t>(row.Int("port"))});
  });
  return ok ? 0 : -1;
}

// Unlike the readers above, this does not clear its outputs: without a row, or after an error, the
// caller's values stand and serve as defaults. Both change together or not at all.
void ParseLogConf(int& console, int& priority) {
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_conf");
    if (!row.Step()) return;
    int c = static_cast<int>(row.Int("log_console"));
    int p = static_cast<int>(row.Int("log_priority"));
    console = c;
    priority = p;
  });
}

void ParseLocalPort() {
  DbRead(__func__, [](DbSession& db) {
    DbStatement row = db.Query("select * from vd_conf");
    // Without a row g_LocalPort keeps its present value.
    if (row.Step()) g_LocalPort = static_cast<uint16_t>(row.Int("localport"));
  });
}

int SetDefaultDir(const DefaultShareDirs& dirs) {
  return DbWrite(__func__,
                 [&](DbSession& db) {
                   db.Exec("delete from vd_defshare");
                   db.Exec("insert into vd_defshare(def,def_pic,def_music,def_video,def_doc,"
                           "def_instant)values(?,?,?,?,?,?)",
                           dirs.def, dirs.def_pic, dirs.def_music, dirs.def_video, dirs.def_doc,
                           dirs.def_instant);
                 })
             ? 0
             : -1;
}

int SetDefaultDir(std::span<const uint8_t, kDefShareInfoSize> fields) {
  DefShareInfo read = *DecodeDefShareInfo(fields);
  DefaultShareDirs dirs;
  for (size_t i = 0; i < kDefShareFields; ++i) *DefField(dirs, i) = std::move(read[i]);
  return SetDefaultDir(dirs);
}

void ParseDefaultDir(DefaultShareDirs& dirs) {
  dirs = {};
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_defshare");
    if (!row.Step()) return;
    // Filled apart from dirs, so an error at a later column leaves all six folders empty instead
    // of a mixture.
    DefaultShareDirs read;
    for (size_t i = 0; i < 6; ++i) *DefField(read, i) = row.Text(kDefColumns[i]);
    dirs = std::move(read);
  });
}

// The whole buffer is overwritten in every case; when nothing is stored, it receives the encoding
// of six empty names.
void ParseDefaultDirToBuffers(std::span<uint8_t, kDefShareInfoSize> fields) {
  DefaultShareDirs dirs;
  ParseDefaultDir(dirs);
  DefShareInfo write;
  for (size_t i = 0; i < kDefShareFields; ++i) write[i] = *DefField(dirs, i);
  std::array<uint8_t, kDefShareInfoSize> bytes = EncodeDefShareInfo(write);
  std::copy(bytes.begin(), bytes.end(), fields.begin());
}

void GetDefaultDirList(std::vector<std::string>& list) {
  list.clear();
  DefaultShareDirs dirs;
  ParseDefaultDir(dirs);
  // The order here is that of the resulting list, not of the columns. A folder used for several
  // kinds appears once, at its first place. Empty names count too: with no stored row the list
  // holds one empty string.
  for (const std::string* dir : {&dirs.def, &dirs.def_doc, &dirs.def_music, &dirs.def_pic,
                                 &dirs.def_video, &dirs.def_instant}) {
    if (std::find(list.begin(), list.end(), *dir) == list.end()) list.push_back(*dir);
  }
}

int SetShareInfo(const std::vector<std::string>& paths) {
  return DbWrite(__func__,
                 [&](DbSession& db) {
                   db.Exec("delete from vd_share");
                   // Prepared once and run again for each path. An empty paths vector just leaves
                   // the table empty.
                   DbStatement insert = db.Prepare("insert into vd_share(path) values (?)");
                   for (const std::string& path : paths) {
                     insert.Bind(1, path);
                     insert.Run();
                     // SQLite refuses to bind to a statement that has been stepped and not reset,
                     // so without this the second path would raise and roll everything back.
                     insert.Reset();
                   }
                 })
             ? 0
             : -1;
}

void ParseShareInfo(std::vector<std::string>& list) {
  list.clear();
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_share");
    while (row.Step()) list.push_back(row.Text("path"));
  });
}

// Failure gives 1 here, not the -1 of the other writers.
int ClearLog() {
  // Rows queued before are cleared too (on the writer, they are written already).
  FlushQueuedDbWrites();
  return DbWrite(__func__, [](DbSession& db) { db.Exec("delete from vd_trans"); }) ? 0 : 1;
}

void GetTransLog(std::vector<TransLogRow>& list) {
  list.clear();
  // The rows of transfers that have just ended may still be queued (on the writer, the rows
  // queued before the reader's own task are written already).
  FlushQueuedDbWrites();
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_trans");
    while (row.Step()) {
      list.push_back({static_cast<uint16_t>(row.Int("type")),
                      static_cast<uint16_t>(row.Int("status")), row.Int("size"),
                      row.Text("time"), row.Text("file")});
    }
  });
}

// An empty result can mean no row, a NULL or empty column, or a failed read; the caller cannot
// tell them apart.
std::string GetPsw() {
  std::string psw;
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_psw");
    if (row.Step()) psw = row.Text("psw");
  });
  return psw;
}

int SetPsw(const std::string& psw) {
  return DbWrite(__func__,
                 [&](DbSession& db) {
                   db.Exec("delete from vd_psw");
                   db.Exec("insert into vd_psw (psw) values (?)", psw);
                 })
             ? 0
             : -1;
}

// Can be called repeatedly, as an existing table is left alone. It uses RunDbTransaction because
// DbWrite would reduce the exception to false, while this returns its code: SQLite's own, or
// kDbWrapperError when, for example, no database is open.
int CreateSVListTable() {
  try {
    RunDbTransaction([](DbSession& db) {
      // The check and the creation share one transaction, so they succeed or fail together.
      int64_t count = db.QueryInt(
          "select count(*) from sqlite_master where type='table' and name=?", "vd_svlist");
      if (count <= 0)
        db.Exec("CREATE TABLE [vd_svlist] ( [host] VARCHAR(250)  NULL, [port] INTEGER  NULL);");
    });
  } catch (const SqliteException& e) {
    VLOG_INFO(kTagCommLib, "CreateSVListTable function error:%s.", e.what());
    return e.Code();
  }
  return 0;
}
