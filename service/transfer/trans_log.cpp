#include "service/transfer/trans_log.h"

#include "common/str_util.h"
#include "service/db/database.h"

void WriteTranLog(const std::string& path, TransType type, int64_t size) {
  if (size == 0) return;
  // Counting inside the transaction keeps two transfers that end together from both seeing 99.
  DbWrite("WriteTranLog", [&](DbSession& db) {
    if (db.QueryInt("select count(*) as num from vd_trans") >= 100)
      db.Exec("delete from vd_trans where id in (select id from vd_trans order by id limit 50)");
    db.Exec("insert into vd_trans (type,status,file,size,time)values(?,?,?,?,?)",
            static_cast<int>(type), 0, path, size, GetTimeString());
  });
}
