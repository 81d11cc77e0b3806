/*
 * Answers questions about the current user's shares from an SQLite file, over one connection that
 * the whole process shares. Both readers take the lock, open the connection if needed, look up the
 * user and then query that user's rows, holding the lock throughout. They treat failure
 * differently: the list stays empty, but a path counts as shared.
 */
#include "gui/link/share_record.h"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gui/app/vd_util.h"

namespace {

// The mutex guards the pointer; functions with Locked in their name expect the caller to hold it
// already.
struct DbState {
  std::mutex lock;
  sqlite3* db = nullptr;
};

DbState& State() {
  static DbState state;
  return state;
}

void CloseLocked(DbState& state) {
  if (state.db) sqlite3_close_v2(state.db);
  state.db = nullptr;
}

std::string DatabasePath() {
  std::string install = CVDUtil::GetInstallDir(false);
  return install.empty() ? std::string() : install + "/etc/Vardel.db";
}

// The process-wide connection, opened read-only on first need; a missing file is not created
// and the open is tried again next time.
sqlite3* OpenLocked(DbState& state) {
  if (state.db) return state.db;
  std::string path = DatabasePath();
  if (path.empty()) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, and it must still be closed.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // A query waits up to 60 seconds for a database lock held elsewhere. The process-wide mutex is
  // held meanwhile, so other readers wait too.
  sqlite3_busy_timeout(db, 60000);
  state.db = db;
  return db;
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return Stmt(stmt);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  // Fetch the text before asking for its byte count: the first call may convert the value, and the
  // count then fits the converted text. NULL becomes "".
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

// The current user: email of the first row of vd_user, "" when NULL or no row.
std::optional<std::string> CurrentUser(sqlite3* db) {
  Stmt stmt = Prepare(db, "select email from vd_user limit 1");
  if (!stmt) return std::nullopt;
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return ColumnText(stmt.get(), 0);
  // No row is a valid answer, "", and the share query then runs with it; only a failing step gives
  // nullopt.
  if (rc == SQLITE_DONE) return std::string();
  return std::nullopt;
}

struct ShareRow {
  std::string path, mode, time, description, to, key;
};

std::optional<std::vector<ShareRow>> ReadShareRows(sqlite3* db, const std::string& user) {
  Stmt stmt = Prepare(db,
                      "select sharePath, shareMode, shareTime, shareDescri, shareTo, shareKey, "
                      "shareStart, shareFrom from vd_share_file where shareFrom = ?");
  if (!stmt ||
      sqlite3_bind_text(stmt.get(), 1, user.data(), static_cast<int>(user.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    return std::nullopt;
  std::vector<ShareRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    rows.push_back({ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1),
                    ColumnText(stmt.get(), 2), ColumnText(stmt.get(), 3),
                    ColumnText(stmt.get(), 4), ColumnText(stmt.get(), 5)});
  }
  // The loop also ends on an error; the rows read so far are dropped so that a partial list is not
  // taken for a complete one.
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

}  // namespace

void LoadShareList(std::list<ShareRecord>& shares) {
  shares.clear();
  DbState& state = State();
  std::lock_guard lock(state.lock);
  sqlite3* db = OpenLocked(state);
  if (!db) return;
  std::optional<std::string> user = CurrentUser(db);
  if (!user) return;
  std::optional<std::vector<ShareRow>> rows = ReadShareRows(db, *user);
  if (!rows) return;

  std::map<std::string, ShareRecord> by_path;
  for (const ShareRow& row : *rows) {
    // Only the exact text "0" is public; "1", an empty text or anything else counts as private.
    uint16_t row_mode = row.mode == "0" ? kShareModePublic : kShareModePrivate;
    auto [it, first] = by_path.try_emplace(row.path);
    ShareRecord& record = it->second;
    if (first) {
      record.mode = row_mode;
      record.share_key = row.key;
      record.path = row.path;
      record.description = row.description;
      // Text that is not a number gives 0 here, not the field's default.
      record.time = std::atoi(row.time.c_str());
    } else {
      // Rows "0" then "1" for one folder turn mode 0 into 2, and further rows leave it at 2.
      // Description and time stay those of the first row.
      if (record.mode != kShareModeBoth && record.mode != row_mode) record.mode = kShareModeBoth;
      // A public row's key replaces the one kept so far, so a private row's key survives only in a
      // folder without public rows.
      if (row_mode == kShareModePublic) record.share_key = row.key;
    }
    // Emplacing an account that is already there changes nothing, so repeated rows leave one
    // entry.
    if (row_mode == kShareModePrivate) record.friends.emplace(row.to, 0);
  }
  for (auto& [path, record] : by_path) shares.push_back(std::move(record));
}

bool IsPathShared(const ShareRecord& record) {
  DbState& state = State();
  std::lock_guard lock(state.lock);
  sqlite3* db = OpenLocked(state);
  if (!db) return true;
  std::optional<std::string> user = CurrentUser(db);
  if (!user) return true;
  Stmt stmt = Prepare(db, "select 1 from vd_share_file where sharePath = ? and shareFrom = ?");
  if (!stmt ||
      sqlite3_bind_text(stmt.get(), 1, record.path.data(), static_cast<int>(record.path.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(stmt.get(), 2, user->data(), static_cast<int>(user->size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    return true;
  int rc = sqlite3_step(stmt.get());
  return rc != SQLITE_DONE;  // a row, or a failing query
}

void CloseShareDatabase() {
  DbState& state = State();
  std::lock_guard lock(state.lock);
  CloseLocked(state);
}
