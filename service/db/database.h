// The service's SQLite database: one connection shared by every thread, one database mutex,
// and the write discipline (mutex, "begin transaction;", bound statements, "commit
// transaction;"; on an exception "rollback transaction;" and release).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// What every database error raises (code, message), like the wrapper it stands for.
class SqliteException : public std::runtime_error {
 public:
  SqliteException(int code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Opens (read-write, create; busy time-out 60000 ms). Raises SqliteException.
void OpenDatabase(const std::string& path);
// Closes when open; a close failure is caught and logged.
void CloseDatabase();
bool IsDatabaseOpen();

// vd_conf readers used by the start-up.
void ParseLogConf(int& console, int& priority);
void ParseLocalPort();  // sets g_LocalPort from localport when a row exists
int CreateSVListTable();
void RemoveRenameLeftovers();
