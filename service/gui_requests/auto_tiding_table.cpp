/*
 * Stores the photo-sorting switch as text in the AutoTiding table. Each function runs its SQL
 * inside RunDbTransaction and turns an SqliteException into a log line and -1, so no
 * SqliteException from there reaches the caller.
 */
#include "service/gui_requests/auto_tiding_table.h"

#include "service/db/database.h"
#include "service/log/clog.h"

int CreateAutoTidingTable() {
  try {
    RunDbTransaction([](DbSession& db) {
      // An existing table is left alone, so a status already set to "1" survives another call.
      if (db.QueryInt("select count(*) from sqlite_master where type='table' and name=?",
                      "AutoTiding") >= 1)
        return;
      db.Exec("create table AutoTiding(TidingName char(128),TidingStatus char(4));");
      db.Exec("insert into AutoTiding (TidingName, TidingStatus) values (?, ?)", kTidingByDate,
              "0");
    });
  } catch (const SqliteException& e) {
    VLOG_INFO(kTagClient, "CreateAutoTidingTable function error:%s.", e.what());
    return -1;
  }
  return 0;
}

int SetTidingStatusByType(const std::string& name, const std::string& status) {
  try {
    RunDbTransaction([&](DbSession& db) {
      // Updates only: a name without a row changes nothing and still gives 0.
      db.Exec("update AutoTiding set TidingStatus=? where TidingName=?", status, name);
    });
  } catch (const SqliteException& e) {
    VLOG_INFO(kTagClient, "SetTidingStatusByType function error:%s.", e.what());
    return -1;
  }
  return 0;
}

int GetTidingStatusByType(const std::string& name, std::string& status) {
  // Read into a local first, so the caller's status keeps its old value when the database fails.
  std::string read = "0";
  try {
    RunDbTransaction([&](DbSession& db) {
      DbStatement row = db.Query("select TidingStatus from AutoTiding where TidingName=?", name);
      if (row.Step()) read = row.Text(0);
    });
  } catch (const SqliteException& e) {
    VLOG_INFO(kTagClient, "GetTidingStatusByType function error:%s.", e.what());
    return -1;
  }
  status = read;
  return 0;
}
