#include "service/transfer/trans_log.h"

#include "common/str_util.h"
#include "service/db/queued_writes.h"

namespace {

void QueueRow(const std::string& path, TransType type, int64_t size, bool unless_present,
              std::function<void()> committed) {
  if (size == 0) return;
  // Written by the database's writer thread: the thread that sent the transfer goes on serving
  // at once. Counting inside the transaction keeps two rows from both seeing 99.
  QueueDbWrite(
      "WriteTranLog",
      [path, type, size, unless_present, time = GetTimeString()](DbSession& db) {
        if (unless_present &&
            db.QueryInt("select count(*) from vd_trans where file=? and type=? and size=?", path,
                        static_cast<int>(type), size) > 0)
          return;
        if (db.QueryInt("select count(*) as num from vd_trans") >= 100)
          db.Exec(
              "delete from vd_trans where id in (select id from vd_trans order by id limit 50)");
        db.Exec("insert into vd_trans (type,status,file,size,time)values(?,?,?,?,?)",
                static_cast<int>(type), 0, path, size, time);
      },
      std::move(committed));
}

}  // namespace

void WriteTranLog(const std::string& path, TransType type, int64_t size,
                  std::function<void()> committed) {
  QueueRow(path, type, size, false, std::move(committed));
}

void WriteMissingTranLog(const std::string& path, TransType type, int64_t size,
                         std::function<void()> committed) {
  QueueRow(path, type, size, true, std::move(committed));
}
