#include "service/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "service/db/queued_writes.h"
#include "service/log/clog.h"

namespace {

// One connection for the whole process. The mutex orders every use of it; it is recursive so
// that a read made inside a writer's body on the same thread does not deadlock.
std::recursive_mutex g_DbMutex;
sqlite3* g_Db = nullptr;
// Whether the owner of g_DbMutex has a transaction open; read and written under the mutex.
bool g_InTransaction = false;
// Parts of DbStamp kept here, under the mutex.
uint64_t g_Openings = 0;
uint64_t g_Transactions = 0;
// Prepared once per connection: readers ask for the data version on every request.
sqlite3_stmt* g_DataVersion = nullptr;
// The queued writes only add transfer-log rows, which no reader of the stamp looks at: their
// transactions and changes are left out of it, and while one of them holds the mutex (a commit
// on a slow disk) ReadDbStamp gives the stamp as it stood, instead of waiting. Counted under
// g_DbMutex; the flag is set only while the queued writer holds it.
uint64_t g_QueuedTransactions = 0;
int64_t g_QueuedChanges = 0;
std::atomic<bool> g_QueuedWriterHolds{false};
// The stamp as last read, or as left by the last transaction; nullopt when unknown.
std::mutex g_LastStampMutex;
std::optional<DbStamp> g_LastStamp;

constexpr int kBusyTimeoutMs = 60000;

sqlite3* RequireOpen() {
  if (!g_Db) throw SqliteException(kDbWrapperError, "database not open");
  return g_Db;
}

void ExecPlain(sqlite3* db, const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  std::string message = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  throw SqliteException(rc, message);
}

void FinalizeStamp() {
  sqlite3_finalize(g_DataVersion);
  g_DataVersion = nullptr;
  std::lock_guard lock(g_LastStampMutex);
  g_LastStamp.reset();
}

// The stamp now, read under g_DbMutex (held by the caller), and kept as the last one.
std::optional<DbStamp> StampHeld() {
  std::optional<DbStamp> stamp;
  if (g_Db && (g_DataVersion || sqlite3_prepare_v2(g_Db, "PRAGMA data_version", -1,
                                                   &g_DataVersion, nullptr) == SQLITE_OK)) {
    if (sqlite3_step(g_DataVersion) == SQLITE_ROW)
      stamp = DbStamp{g_Openings, sqlite3_column_int64(g_DataVersion, 0),
                      sqlite3_total_changes64(g_Db) - g_QueuedChanges,
                      g_Transactions - g_QueuedTransactions};
    sqlite3_reset(g_DataVersion);
  }
  std::lock_guard lock(g_LastStampMutex);
  g_LastStamp = stamp;
  return stamp;
}

void Rollback(sqlite3* db) {
  // SQLite may already have ended the transaction itself (e.g. after a full disk).
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "rollback transaction;", nullptr, nullptr, nullptr);
}

}  // namespace

// ---- DbStatement

DbStatement::DbStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (!db_) throw SqliteException(kDbWrapperError, "database not open");
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  if (rc != SQLITE_OK) Raise(rc);
  if (!stmt_) throw SqliteException(kDbWrapperError, "empty statement");
  // One statement per object: nothing may follow that would run unbound.
  for (const char* end = sql.data() + sql.size(); tail && tail < end; ++tail) {
    if (!std::isspace(static_cast<unsigned char>(*tail))) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw SqliteException(kDbWrapperError, "more than one statement");
    }
  }
}

DbStatement::~DbStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

DbStatement::DbStatement(DbStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

void DbStatement::Raise(int code) const { throw SqliteException(code, sqlite3_errmsg(db_)); }

void DbStatement::Bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) Raise(rc);
}

void DbStatement::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) Raise(rc);
}

void DbStatement::Bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) Raise(rc);
}

bool DbStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Raise(rc);
}

void DbStatement::Run() {
  while (Step()) {
  }
}

void DbStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int DbStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string DbStatement::Text(int column) const {
  if (column < 0 || column >= ColumnCount())
    throw SqliteException(kDbWrapperError, "Invalid field index requested");
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t DbStatement::Int(int column) const {
  if (column < 0 || column >= ColumnCount())
    throw SqliteException(kDbWrapperError, "Invalid field index requested");
  return sqlite3_column_int64(stmt_, column);
}

int DbStatement::ColumnIndex(std::string_view name) const {
  for (int i = 0, n = ColumnCount(); i < n; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column && name == column) return i;
  }
  throw SqliteException(kDbWrapperError, "Invalid field name requested");
}

// ---- DbSession

int64_t DbSession::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int DbSession::Changes() const { return sqlite3_changes(db_); }

bool DbSession::InTransaction() const { return !sqlite3_get_autocommit(db_); }

// ---- Discipline

namespace {

void RunTransaction(const DbBody& body, bool queued) {
  std::lock_guard lock(g_DbMutex);
  sqlite3* db = RequireOpen();
  // A transaction begun inside another would have its failure roll back the outer one.
  if (g_InTransaction) throw SqliteException(kDbWrapperError, "transaction already open");
  g_InTransaction = true;
  // Counted whatever the outcome: a failed transaction may still have changed a table.
  ++g_Transactions;
  const int64_t changes_before = sqlite3_total_changes64(db);
  if (queued) {
    ++g_QueuedTransactions;
    g_QueuedWriterHolds = true;
  }
  auto done = [&] {
    g_InTransaction = false;
    if (queued) {
      g_QueuedChanges += sqlite3_total_changes64(db) - changes_before;
      g_QueuedWriterHolds = false;
    } else {
      // What this changed is in the next stamp; readers that do not wait use that one.
      StampHeld();
    }
  };
  try {
    ExecPlain(db, "begin transaction;");
    DbSession session(db);
    body(session);
    ExecPlain(db, "commit transaction;");
  } catch (...) {
    Rollback(db);
    done();
    throw;
  }
  done();
}

bool Write(const char* function, const DbBody& body, bool queued) {
  try {
    RunTransaction(body, queued);
    return true;
  } catch (const SqliteException& e) {
    LogDbException(function, e);
    return false;
  }
}

}  // namespace

void RunDbTransaction(const DbBody& body) { RunTransaction(body, false); }

bool DbWrite(const char* function, const DbBody& body) { return Write(function, body, false); }

bool DbWriteQueued(const char* function, const DbBody& body) {
  return Write(function, body, true);
}

void RunDbRead(const DbBody& body) {
  std::lock_guard lock(g_DbMutex);
  DbSession session(RequireOpen());
  body(session);
}

bool DbRead(const char* function, const DbBody& body) {
  try {
    RunDbRead(body);
    return true;
  } catch (const SqliteException& e) {
    LogDbException(function, e);
    return false;
  }
}

void LogDbException(const char* function, const SqliteException& e) {
  VLOG_AS(function, kTagCommLib, kLogDebug, "sqlite get a exception code %d,msg %s",
          e.Code(), e.what());
}

// ---- Connection

void OpenDatabase(const std::string& path) {
  // Queued writes belong to the database open when they were queued.
  FlushQueuedDbWrites();
  std::lock_guard lock(g_DbMutex);
  FinalizeStamp();
  ++g_Openings;
  if (g_Db) {
    sqlite3_close_v2(g_Db);
    g_Db = nullptr;
  }
  // The file holds the account and the local password: only its owner may read it. SQLite
  // gives its journal the same mode.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw SqliteException(rc, message);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  g_Db = db;
  g_InTransaction = false;
}

void CloseDatabase() {
  FlushQueuedDbWrites();
  std::lock_guard lock(g_DbMutex);
  FinalizeStamp();
  ++g_Openings;
  if (!g_Db) return;
  if (sqlite3_close(g_Db) != SQLITE_OK) {
    LogDbException(__func__, SqliteException(kDbWrapperError, "Unable to close database"));
    // Let SQLite finish the close once whatever still holds the connection lets go.
    sqlite3_close_v2(g_Db);
  }
  g_Db = nullptr;
}

bool IsDatabaseOpen() {
  std::lock_guard lock(g_DbMutex);
  return g_Db != nullptr;
}

std::optional<DbStamp> ReadDbStamp() {
  std::unique_lock lock(g_DbMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A queued write changes nothing the stamp stands for: no need to wait for its commit.
    if (g_QueuedWriterHolds) {
      std::lock_guard last(g_LastStampMutex);
      if (g_LastStamp) return g_LastStamp;
    }
    lock.lock();
  }
  return StampHeld();
}
