// The service's SQLite database: one connection shared by every thread, one database mutex,
// and the write discipline (mutex, "begin transaction;", bound statements, "commit
// transaction;"; on an exception "rollback transaction;" and release).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

// What every database error raises (code, message), like the wrapper it stands for.
class SqliteException : public std::runtime_error {
 public:
  SqliteException(int code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Code of the errors the wrapper itself raises (no connection, unknown column, ...).
inline constexpr int kDbWrapperError = 1000;

// One prepared statement. Values are bound by position (from 1) and never become SQL text.
class DbStatement {
 public:
  DbStatement(sqlite3* db, std::string_view sql);
  ~DbStatement();
  DbStatement(DbStatement&& other) noexcept;
  DbStatement& operator=(DbStatement&&) = delete;
  DbStatement(const DbStatement&) = delete;
  DbStatement& operator=(const DbStatement&) = delete;

  void Bind(int index, std::string_view text);
  void Bind(int index, int64_t value);
  void Bind(int index, std::nullptr_t);
  template <typename... Args>
  void BindAll(const Args&... args) {
    int index = 0;
    (BindOne(++index, args), ...);
  }

  // True when a row is ready, false when the statement is done.
  bool Step();
  // Steps to the end.
  void Run();
  // Ready to run again with new values.
  void Reset();

  int ColumnCount() const;
  // NULL reads as "" and 0.
  std::string Text(int column) const;
  int64_t Int(int column) const;
  // By column name (for "select *"); an unknown name raises.
  std::string Text(std::string_view column) const { return Text(ColumnIndex(column)); }
  int64_t Int(std::string_view column) const { return Int(ColumnIndex(column)); }
  std::string Text(const char* column) const { return Text(ColumnIndex(column)); }
  int64_t Int(const char* column) const { return Int(ColumnIndex(column)); }

 private:
  int ColumnIndex(std::string_view name) const;
  [[noreturn]] void Raise(int code) const;
  template <typename T>
  void BindOne(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t>)
      Bind(index, nullptr);
    else if constexpr (std::is_integral_v<T>)
      Bind(index, static_cast<int64_t>(value));
    else
      Bind(index, std::string_view(value));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The shared connection as the helpers below hand it to their body.
class DbSession {
 public:
  explicit DbSession(sqlite3* db) : db_(db) {}
  DbStatement Prepare(std::string_view sql) { return DbStatement(db_, sql); }
  template <typename... Args>
  DbStatement Query(std::string_view sql, const Args&... args) {
    DbStatement statement(db_, sql);
    statement.BindAll(args...);
    return statement;
  }
  // Runs one statement with its bound values to the end.
  template <typename... Args>
  void Exec(std::string_view sql, const Args&... args) {
    Query(sql, args...).Run();
  }
  // The first column of the first row; 0 without a row.
  template <typename... Args>
  int64_t QueryInt(std::string_view sql, const Args&... args) {
    DbStatement statement = Query(sql, args...);
    return statement.Step() ? statement.Int(0) : 0;
  }
  int64_t LastInsertRowId() const;
  int Changes() const;
  // Whether a transaction is open on the connection (SQLite ends one itself after some errors).
  bool InTransaction() const;

 private:
  sqlite3* db_;
};

using DbBody = std::function<void(DbSession&)>;

// The write discipline every writer follows: take the database mutex, "begin transaction;",
// run body, "commit transaction;", release. Any exception rolls back ("rollback
// transaction;"), releases the mutex and is raised again.
void RunDbTransaction(const DbBody& body);
// RunDbTransaction for writers: a SqliteException is logged (DEBUG "sqlite get a exception
// code %d,msg %s", tag "CommLib", under the writer's name) and gives false.
bool DbWrite(const char* function, const DbBody& body);
// DbWrite for the queued writes (queued_writes.h), which only add transfer-log rows: their
// changes leave DbStamp as it was, and ReadDbStamp does not wait while one of them holds the
// database.
bool DbWriteQueued(const char* function, const DbBody& body);
// A read under the database mutex, without a transaction. Raises.
void RunDbRead(const DbBody& body);
// RunDbRead that logs a SqliteException as DbWrite does and gives false.
bool DbRead(const char* function, const DbBody& body);
// The DEBUG line of a caught database exception.
void LogDbException(const char* function, const SqliteException& e);

// Opens (read-write, create; busy time-out 60000 ms; a new file is made 0600). Raises
// SqliteException.
void OpenDatabase(const std::string& path);
// Closes when open; a close failure is caught and logged.
void CloseDatabase();
bool IsDatabaseOpen();

// What a reader compares to know whether the database may have changed since it last looked:
// commits of other connections (data_version), writes through this connection and a new
// connection each give another stamp. Equal stamps mean nothing was written in between, the
// transfer-log rows of the queued writes aside.
struct DbStamp {
  uint64_t connection = 0;    // counts openings
  int64_t data_version = 0;   // PRAGMA data_version: other connections' commits
  int64_t total_changes = 0;  // rows this connection changed
  uint64_t transactions = 0;  // this connection's transactions (also table changes)
  bool operator==(const DbStamp&) const = default;
};
// The stamp now, under the database mutex (while a queued write holds it: the stamp as it
// stood, a commit of another connection then shows at the next call); nullopt when no database
// is open or it cannot be read (a reader then reads afresh).
std::optional<DbStamp> ReadDbStamp();

// The table accessors and the shared-folder test complete the module's interface.
#include "service/db/db_accessors.h"
#include "service/db/shared_path.h"
