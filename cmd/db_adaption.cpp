/*
 * Moves user data between two SQLite files in two separate phases: ReadOld loads everything into a
 * CarriedData in memory and closes the old file, then WriteNew inserts it into the new one under a
 * transaction. SQLite failures travel as DbError up to AdaptDatabase, which turns them into false.
 * The old file is unlinked last, after the commit, so a failed read or write leaves it in place.
 */
#include "cmd/db_adaption.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/share_protocol.h"

namespace {

// How long SQLite keeps retrying a lock held by another connection before the call fails: up to
// one minute.
constexpr int kBusyTimeoutMs = 60000;

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

// Opens an existing file only: an absent file must not be created as an empty database.
DbHandle Open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can hand back a handle even when opening fails, and it must be closed too, so it gets
  // its owner before rc is checked. The error text is copied into the exception before unwinding
  // closes the handle.
  DbHandle db(raw);
  if (rc != SQLITE_OK) throw DbError(raw ? sqlite3_errmsg(raw) : "cannot open");
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

// Owns one prepared statement and turns SQLite's error codes into DbError. It borrows the
// connection, so it must be destroyed before the DbHandle it was made from.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
      throw DbError(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, const std::string& text) {
    // Parameter indexes start at 1, while the column indexes of Int start at 0. SQLITE_TRANSIENT
    // makes SQLite copy the text, so the caller's string need not outlive the call.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      throw DbError(sqlite3_errmsg(db_));
  }
  // True means a row is ready to be read, false that the statement has finished.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(sqlite3_errmsg(db_));
  }
  void Run() {
    while (Step()) {
    }
    sqlite3_reset(stmt_);
  }
  // NULL reads as an empty text; an unknown column raises.
  std::string Text(std::string_view column) const {
    for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
      if (column != sqlite3_column_name(stmt_, i)) continue;
      // The text is fetched before its byte count, because fetching may convert the value and the
      // count must describe the converted form. Passing the length keeps any zero bytes inside the
      // value.
      const unsigned char* text = sqlite3_column_text(stmt_, i);
      return text ? std::string(reinterpret_cast<const char*>(text),
                                static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
                  : std::string();
    }
    throw DbError("no column " + std::string(column));
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "exec failed";
    sqlite3_free(error);
    throw DbError(message);
  }
}

bool HasShareTable(sqlite3* db) {
  Statement count(db, "select count(*) from sqlite_master where type='table' and name=?");
  count.Bind(1, "vd_share_file");
  // count(*) yields one row even when nothing matches, so the value has to be tested as well as
  // the step.
  return count.Step() && count.Int(0) > 0;
}

// Values are carried by position: this order must match the column list of the insert in WriteNew,
// and the same holds for kShareFileColumns. Swapping two names here would put folders under the
// wrong category without an error.
constexpr std::array<const char*, 6> kDefShareColumns = {"def",     "def_pic", "def_music",
                                                         "def_video", "def_doc", "def_instant"};
constexpr std::array<const char*, 8> kShareFileColumns = {
    "sharePath", "shareMode", "shareTime",  "shareDescri",
    "shareTo",   "shareKey",  "shareStart", "shareFrom"};

struct CarriedData {
  std::array<std::string, 2> user;  // email, psw
  std::array<std::string, 6> defshare;
  std::vector<std::string> shares;
  std::vector<std::array<std::string, 8>> share_files;
};

CarriedData ReadOld(const std::string& path) {
  DbHandle db = Open(path);
  CarriedData data;
  {
    Statement user(db.get(), "select * from vd_user;");
    // Only the first row is taken. Without one the strings stay empty, and WriteNew still inserts
    // a row of empty texts; the default folders behave the same way.
    if (user.Step()) data.user = {user.Text("email"), user.Text("psw")};
  }
  {
    Statement def(db.get(), "select * from vd_defshare;");
    if (def.Step())
      for (size_t i = 0; i < kDefShareColumns.size(); ++i)
        data.defshare[i] = def.Text(kDefShareColumns[i]);
  }
  {
    Statement share(db.get(), "select * from vd_share;");
    while (share.Step()) data.shares.push_back(share.Text("path"));
  }
  // An old database may lack this table, which then counts as no records. The other three tables
  // are required: a missing one makes its select fail, and so the whole read.
  if (HasShareTable(db.get())) {
    Statement files(db.get(), "select * from vd_share_file;");
    while (files.Step()) {
      std::array<std::string, 8> row;
      for (size_t i = 0; i < kShareFileColumns.size(); ++i)
        row[i] = files.Text(kShareFileColumns[i]);
      data.share_files.push_back(std::move(row));
    }
  }
  return data;
}

template <size_t N>
void Insert(sqlite3* db, const char* sql, const std::array<std::string, N>& values) {
  Statement insert(db, sql);
  // Array element i goes to placeholder i + 1, so N must equal the number of question marks in
  // sql.
  for (size_t i = 0; i < N; ++i) insert.Bind(static_cast<int>(i + 1), values[i]);
  insert.Run();
}

// Everything in one transaction: a failure leaves the new file as it was.
void WriteNew(const std::string& path, const CarriedData& data) {
  DbHandle db = Open(path);
  // Begun outside the try block, since there is nothing to roll back if this fails.
  Exec(db.get(), "begin transaction;");
  try {
    Insert(db.get(), "insert into vd_user(email,psw)values(?,?)", data.user);
    Insert(db.get(),
           "insert into vd_defshare(def,def_pic,def_music,def_video,def_doc,def_instant)"
           "values(?,?,?,?,?,?)",
           data.defshare);
    for (const std::string& share : data.shares)
      Insert(db.get(), "insert into vd_share(path)values(?)", std::array{share});
    if (!data.share_files.empty()) {
      // The shipped database leaves the share table to the service; the records would be lost
      // without it.
      if (!HasShareTable(db.get())) Exec(db.get(), kCreateShareTableSql);
      for (const auto& row : data.share_files)
        Insert(db.get(),
               "insert into vd_share_file(sharePath,shareMode,shareTime,shareDescri,shareTo,"
               "shareKey,shareStart,shareFrom)values(?,?,?,?,?,?,?,?)",
               row);
    }
    Exec(db.get(), "commit transaction;");
  } catch (const DbError&) {
    // Called directly instead of through Exec, so that a failing rollback cannot replace the error
    // being rethrown.
    sqlite3_exec(db.get(), "rollback transaction;", nullptr, nullptr, nullptr);
    throw;
  }
}

// One file under two names (a link, a hard link, another spelling of the path): its rows would
// be doubled and then the file deleted.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file whatever its path. If either stat fails the answer
  // is false, and a missing new file is left to the access check in AdaptDatabase.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool AdaptDatabase(const std::string& old_file, const std::string& new_file) {
  if (access(old_file.c_str(), R_OK) != 0) return false;
  // Has to come before any reading or writing, as the final unlink would otherwise remove the only
  // copy.
  if (SameFile(old_file, new_file)) return false;
  CarriedData data;
  try {
    data = ReadOld(old_file);
  } catch (const DbError&) {
    return false;
  }
  if (access(new_file.c_str(), R_OK) != 0) return false;
  try {
    WriteNew(new_file, data);
  } catch (const DbError&) {
    return false;
  }
  return unlink(old_file.c_str()) == 0;
}
