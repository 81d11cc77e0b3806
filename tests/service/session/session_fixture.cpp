/*
 * Builds the surroundings the session tests run in and takes them down again. SetUp fills a fresh
 * database with the shipped settings, sets the process-wide values to fixed texts and numbers,
 * shortens the timers and opens a log file in the temporary folder. The helpers then replace the
 * account or the server list through SQL and read results back from that log. Because the globals
 * outlive a test, TearDown restores the timers and clears the server and phone time.
 */
#include "tests/support/bytes.h"
#include "tests/service/session/session_fixture.h"

#include <filesystem>

#include "service/state/globals.h"
#include "service/log/clog.h"
#include "service/session/session_state.h"

void SessionTest::SetUp() {
  DbTest::SetUp();
  Sql(ReadFile(VARDEL_SOURCE_DIR "/resources/rows.sql"));  // the shipped settings row
  std::filesystem::create_directories(dir_ / "bin");
  // The log folder has to exist before g_Log.Open at the end creates its file in it.
  std::filesystem::create_directories(dir_ / "log");
  g_InstallDir = dir_.Path();
  g_OsName = "Debian GNU/Linux 12 (bookworm)";
  g_MacText = "02-FC-00-00-00-01";
  g_LocalIp = "192.0.2.2";
  g_LocalPort = 15002;
  g_UpnpPort = 61618;
  g_DeviceType = 2;
  g_DefaultEncoding = "en";
  g_StopFlag = false;
  SetDeviceId("device-0001");
  SetCurrentServer({});
  SetLastHBTime("");
  SetLogOnRtn(4127);

  // The copy is taken before the first change below, since TearDown writes it back for the next
  // test.
  saved_times_ = g_ServiceTimes;
  g_ServiceTimes.server_connect = std::chrono::seconds(5);
  g_ServiceTimes.server_send = std::chrono::seconds(5);
  g_ServiceTimes.server_recv = std::chrono::seconds(5);
  g_ServiceTimes.stop_poll = std::chrono::milliseconds(20);

  g_Log.SetThreshold(kLogDebug);
  ASSERT_TRUE(g_Log.Open(dir_ / "log/Log.txt"));
}

void SessionTest::TearDown() {
  g_StopFlag = false;
  g_ServiceTimes = saved_times_;
  g_Log.Close();
  SetCurrentServer({});
  SetLastHBTime("");
  DbTest::TearDown();
}

// Replaces whatever account was there, so one row remains. Empty strings give a row with empty
// fields, which is not the same as no row.
void SessionTest::StoreAccount(const std::string& account, const std::string& password) {
  Sql("delete from vd_user; insert into vd_user (email, psw) values ('" + account + "', '" +
      password + "');");
}

// The old rows go first, so an empty list leaves the table empty.
void SessionTest::SetServerList(std::initializer_list<const FakeDeviceServer*> servers) {
  std::string sql = "delete from vd_svlist;";
  for (const FakeDeviceServer* server : servers)
    sql += "insert into vd_svlist (host, port) values ('" + server->Address() + "', " +
           std::to_string(server->Port()) + ");";
  Sql(sql);
}

std::string SessionTest::Log() const { return ReadFile(dir_ / "log/Log.txt"); }

// Counts occurrences in the whole log text. The search resumes one character after each hit, so a
// text found twice on one line counts twice.
int SessionTest::CountLog(const std::string& text) const {
  std::string log = Log();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// For {1, 2} against {1, 3, 4} the result is "offset 1: 2 instead of 3 (sizes 2/3)". If one vector
// is the start of the other, the shorter one shows as "end".
std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return "same";
  auto byte = [](const Bytes& b, size_t i) {
    return i < b.size() ? std::to_string(b[i]) : std::string("end");
  };
  return "offset " + std::to_string(at) + ": " + byte(actual, at) + " instead of " +
         byte(expected, at) + " (sizes " + std::to_string(actual.size()) + "/" +
         std::to_string(expected.size()) + ")";
}
