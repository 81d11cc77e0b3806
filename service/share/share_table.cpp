/*
 * Keeps the share records in the SQLite table vd_share_file. A new share first goes through
 * Share_IsTheSameShare, which redates known rows and reports what is missing; once the server has
 * accepted, Share_InsertRecord adds just that. A cancellation asks Share_HasRecord first and calls
 * Share_DelRecord after the server's answer. Only Share_CreateShareTable creates the table, so it
 * has to run before the others can find or store anything. Public rows are identified by key and
 * private ones by receiver, and the queries branch on the mode for that reason.
 */
#include "service/share/share_table.h"

#include "common/str_util.h"
#include "service/db/database.h"
#include "service/log/clog.h"

namespace {

// The mode is bound as text in every query here, so writers and readers must both go through this
// function to compare alike.
std::string ModeText(uint16_t mode) { return std::to_string(mode); }

// Takes its own copy because StrToUpper changes the characters in place.
std::string UpperAscii(std::string text) {
  StrToUpper(text.data());
  return text;
}

// A transaction whose database error is logged INFO with its message, as the share writers do.
bool ShareWrite(const char* function, const char* format, const DbBody& body) {
  // The format must hold exactly one %s, which takes the database's message. Only SqliteException
  // becomes false; other exceptions pass on to the caller.
  try {
    RunDbTransaction(body);
    return true;
  } catch (const SqliteException& e) {
    VLOG_AS(function, kTagClient, kLogInfo, format, e.what());
    return false;
  }
}

// Columns are read by name, so their order in the table does not matter, but the order of this
// list must match the fields of ShareFileInfo.
ShareFileInfo ReadRow(const DbStatement& row) {
  return {row.Text("sharePath"),   row.Text("shareMode"), row.Text("shareTime"),
          row.Text("shareDescri"), row.Text("shareTo"),   row.Text("shareKey"),
          row.Text("shareStart"),  row.Text("shareFrom")};
}

}  // namespace

int Share_CreateShareTable() {
  const char* kError = "Create vd_share_file function error:%s.";
  // The result is not checked: if the table could not be created, the read that follows fails and
  // returns -1.
  ShareWrite(__func__, kError, [](DbSession& db) {
    if (db.QueryInt("select count(*) from sqlite_master where type='table' and name=?",
                    "vd_share_file") < 1)
      db.Exec(kCreateShareTableSql);
  });

  // Set only when there is a row to look at. An empty table therefore leaves 0 and is made anew
  // below, which loses no rows.
  int columns = 0;
  // A table that cannot be read is left alone: dropping it could lose every share.
  if (!ShareWrite(__func__, kError, [&](DbSession& db) {
        DbStatement all = db.Prepare("select * from vd_share_file");
        if (all.Step()) columns = all.ColumnCount();
      }))
    return -1;
  // Extra columns are accepted. A table with 7 columns and 3 rows goes on to be replaced, with 3
  // rows reported lost.
  if (columns >= kShareFileColumns) return 0;

  int64_t lost = 0;
  // Count, drop and create share one transaction, so a failed create does not leave the service
  // without its old table.
  if (!ShareWrite(__func__, kError, [&](DbSession& db) {
        lost = db.QueryInt("select count(*) from vd_share_file");
        db.Exec("drop table vd_share_file;");
        db.Exec(kCreateShareTableSql);
      }))
    return -1;
  if (lost > 0)
    VLOG_WARNING(kTagClient, "vd_share_file had %d columns and was made anew: %lld rows lost.",
                 columns, static_cast<long long>(lost));
  return 0;
}

// A database error gives the same -1 as a missing row, so a cancellation stops there and does not
// reach the server.
int Share_HasRecord(const std::string& path, const std::string& account, uint16_t mode) {
  bool found = false;
  try {
    RunDbRead([&](DbSession& db) {
      found = db.QueryInt("select count(*) from vd_share_file where sharePath=? and shareMode=? "
                          "and shareFrom=?",
                          path, ModeText(mode), account) > 0;
    });
  } catch (const SqliteException& e) {
    VLOG_INFO(kTagClient, "Share_HasRecord::error occured:%s.", e.what());
    return -1;
  }
  return found ? 0 : -1;
}

int Share_DelRecord(const std::string& path, uint16_t mode, const std::vector<std::string>& friends) {
  bool done = ShareWrite(__func__, "%s", [&](DbSession& db) {
    // Public shares have no receivers, so the friends list is ignored in this mode.
    if (mode == kShareModePublic) {
      db.Exec("delete from vd_share_file where sharePath=? and shareMode=?", path,
              ModeText(kShareModePublic));
      return;
    }
    // Only private rows: a public row's empty receiver must not match an empty friend slot.
    DbStatement remove = db.Prepare(
        "delete from vd_share_file where sharePath=? and shareTo=? and shareMode<>?");
    // One prepared statement serves all friends and must be reset before it is bound again. A
    // friend without a row deletes nothing and is no error, so an empty list also returns 0.
    for (const std::string& friend_account : friends) {
      remove.BindAll(path, friend_account, ModeText(kShareModePublic));
      remove.Run();
      remove.Reset();
    }
  });
  return done ? 0 : -1;
}

// Does not look for existing rows; the caller passes only the friends that Share_IsTheSameShare
// found to be new.
int Share_InsertRecord(const ShareRequestHead& head, const std::string& key,
                       const std::vector<std::string>& friends, const std::string& account) {
  // Taken once before the transaction, so all rows of one share carry the same date even around
  // midnight.
  const std::string today = GetDateString();
  const char* kInsert =
      "insert into vd_share_file (sharePath, shareMode, shareTime, shareDescri, shareTo, "
      "shareKey, shareStart, shareFrom) values (?,?,?,?,?,?,?,?)";
  bool done = ShareWrite(__func__, "%s", [&](DbSession& db) {
    // A public row has an empty receiver and a key, a private row a receiver and an empty key. The
    // lookups in Share_GetShareList depend on this split.
    if (head.mode == kShareModePublic) {
      db.Exec(kInsert, head.path, ModeText(head.mode), std::to_string(head.time),
              head.description, "", UpperAscii(key), today, account);
      return;
    }
    DbStatement insert = db.Prepare(kInsert);
    for (const std::string& friend_account : friends) {
      insert.BindAll(head.path, ModeText(head.mode), std::to_string(head.time), head.description,
                     friend_account, "", today, account);
      insert.Run();
      insert.Reset();
    }
  });
  return done ? 0 : -1;
}

SameShare Share_IsTheSameShare(const ShareRequestHead& head,
                               const std::vector<std::string>& friends, const std::string& account) {
  SameShare same;
  const std::string today = GetDateString();
  const std::string mode = ModeText(head.mode);
  bool done = DbWrite(__func__, [&](DbSession& db) {
    // Starting from empty inside the body keeps friends from being listed twice should the body be
    // run again.
    same = {};
    if (head.mode == kShareModePublic) {
      DbStatement row = db.Query(
          "select rowid, shareKey from vd_share_file where shareMode=? and sharePath=? and "
          "shareFrom=?",
          mode, head.path, account);
      if (!row.Step()) return;
      int64_t rowid = row.Int(0);
      // This is the key as stored, in upper case, and Share answers with it without asking the
      // server for a new one.
      same.key = row.Text(1);
      same.exists = true;
      db.Exec("update vd_share_file set shareStart=? where rowid=?", today, rowid);
      return;
    }
    // For friends A and B where only A has a row, A's row is dated today and new_friends becomes
    // {B}. If both have rows the list stays empty, and Share then answers success without
    // contacting the server.
    for (const std::string& friend_account : friends) {
      DbStatement row = db.Query(
          "select rowid from vd_share_file where shareMode=? and sharePath=? and shareTo=? and "
          "shareFrom=?",
          mode, head.path, friend_account, account);
      if (!row.Step()) {
        same.new_friends.push_back(friend_account);
        continue;
      }
      int64_t rowid = row.Int(0);
      db.Exec("update vd_share_file set shareStart=? where rowid=?", today, rowid);
    }
  });
  if (!done) {
    // Partial findings are dropped, so an incomplete friend list cannot be taken for the full
    // answer.
    same = {};
    same.failed = true;
  }
  return same;
}

// The key is compared exactly as given. Since keys are stored in upper case, the caller must
// convert a public key first, as Share_GetShareListReQuest does.
std::vector<std::string> Share_GetShareList(uint16_t mode, const std::string& key_or_friend,
                                            const std::string& account) {
  std::vector<std::string> paths;
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row =
        mode == kShareModePublic
            ? db.Query("select sharePath from vd_share_file where shareMode=? and shareKey=? and "
                       "shareFrom=?",
                       ModeText(mode), key_or_friend, account)
            : db.Query("select sharePath from vd_share_file where shareMode=? and shareTo=? and "
                       "shareFrom=?",
                       ModeText(mode), key_or_friend, account);
    while (row.Step()) paths.push_back(row.Text(0));
  });
  return paths;
}

std::vector<ShareFileInfo> Share_GetAllShareList(uint16_t mode, const std::string& account) {
  std::vector<ShareFileInfo> rows;
  DbRead(__func__, [&](DbSession& db) {
    // In the mode for all shares the account plays no part, so rows shared by other accounts are
    // returned too.
    DbStatement row = mode == kShareModeAll
                          ? db.Query("select * from vd_share_file")
                          : db.Query("select * from vd_share_file where shareMode=? and shareFrom=?",
                                     ModeText(mode), account);
    while (row.Step()) rows.push_back(ReadRow(row));
  });
  return rows;
}
