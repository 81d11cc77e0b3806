// CSyncLogic against stand-ins of its programs, with rounds of a few milliseconds.
#include "gui/sync/sync_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "sync/sync_launch.h"
#include "tests/gui/sync/fake_sync_programs.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/temp_dir.h"

namespace {

bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SyncLogicTest : public testing::Test {
 protected:
  SyncLogicTest() {
    SyncSettings settings;
    settings.conf_dir = dir_ / "conf";
    settings.program_dir = dir_ / "bin";
    settings.round = std::chrono::milliseconds(2);
    CSyncLogic::SetSettings(settings);
    CSyncLogic::SetPrograms(programs_);
    // The warning goes into the same list as the program starts, which shows its place among them.
    // closed() must be called, because the worker does not go on until its box is closed.
    CSyncLogic::SetDupIpHandler([this](std::function<void()> closed) {
      programs_->Note("dup-ip");
      closed();
    });
    EXPECT_TRUE(CSyncLogic::SetNetKey("$1$pomtek$abcdefghijklmnopqrstuv"));
  }
  ~SyncLogicTest() override {
    // A test may end with stops set to fail. They have to work again here, or the worker would run
    // on into the next test, with the static state shared by both.
    programs_->stop_works = true;
    // The worker uses the handler, the settings and the programs, so it is ended before they are
    // taken away.
    CSyncLogic::StopSync();
    CSyncLogic::SetDupIpHandler({});
    CSyncLogic::SetSettings({});
    CSyncLogic::SetPrograms(nullptr);
  }

  TempDir dir_;
  std::shared_ptr<FakePrograms> programs_ = std::make_shared<FakePrograms>();
};

TEST_F(SyncLogicTest, RefusesAccountsAndPathsThatCouldChangeACommandLine) {
  // Each pair has just one bad half, an account or a path, so a refusal shows that this half was
  // checked. Besides the characters with a meaning to a shell, an empty account and a relative
  // path are refused.
  const std::pair<const char*, const char*> refused[] = {
      {"a&b@x.org", "/home/a/Sync"}, {"a@x.org", "/home/a/S&ync"}, {"a\"b@x.org", "/home/a"},
      {"a@x.org", "/home/\"a"},      {"a b@x.org", "/home/a"},     {"a\tb@x.org", "/home/a"},
      {"a@x.org", "/home/a\nb"},     {"a@x.org", "/home/%a%"},     {"a@x.org", "/home/a|b"},
      {"a@x.org", "/home/a<b"},      {"a@x.org", "/home/a>b"},     {"a@x.org", "/home/a^b"},
      {"", "/home/a"},               {"a@x.org", "relative"},
  };
  for (const auto& [account, path] : refused)
    EXPECT_FALSE(CSyncLogic::SetSyncParams("vdsync0", account, path, true)) << account << path;
  EXPECT_TRUE(CSyncLogic::SetSyncParams("vdsync0", "a@x.org", "/home/a/My Sync", true));
  EXPECT_FALSE(CSyncLogic::SetNetKey("with blank"));
  EXPECT_TRUE(programs_->Events().empty());
}

TEST_F(SyncLogicTest, StartsOnceAndStopsWhatRuns) {
  ASSERT_TRUE(CSyncLogic::SetSyncParams("vdsync0", "a@x.org", "/home/a/Sync", true));
  EXPECT_TRUE(CSyncLogic::StopSync());  // not running: nothing to do
  EXPECT_TRUE(programs_->Events().empty());

  ASSERT_TRUE(CSyncLogic::BuildNetBatch());
  EXPECT_EQ(programs_->Events(), std::vector<std::string>{"net a@x.org 172.10.10.1"});
  EXPECT_TRUE(CSyncLogic::StartSync());
  // A second start while one is running succeeds and changes nothing. The count of "sync" is still
  // 1 after the stop, so no second VardelSync was started.
  EXPECT_TRUE(CSyncLogic::StartSync());
  ASSERT_TRUE(WaitUntil([&] { return programs_->Count("sync") == 1; }));
  EXPECT_EQ(programs_->Events().back(), "sync -socket in /home/a/Sync");
  EXPECT_TRUE(CSyncLogic::IsRunning());

  ASSERT_TRUE(CSyncLogic::StopSync());
  EXPECT_FALSE(CSyncLogic::IsRunning());
  EXPECT_EQ(programs_->Count("sync"), 1u);
  EXPECT_EQ(programs_->Count("stop-net"), 1u);
  EXPECT_FALSE(programs_->sync);
}

TEST_F(SyncLogicTest, StopWhenBothProgramsAreGoneRunsNothingAndAFailedStopStaysOn) {
  ASSERT_TRUE(CSyncLogic::SetSyncParams("vdsync0", "a@x.org", "/home/a/Sync", false));
  ASSERT_TRUE(CSyncLogic::StartSync());
  // Waits until both programs are up, as StartSync may return before the worker has started them.
  ASSERT_TRUE(WaitUntil([&] { return programs_->sync && programs_->net; }));
  // Both gone: stopping runs no helper. The worker may restart them in between, so the stand-ins
  // refuse to come up again first.
  programs_->net_starts = false;
  programs_->sync_stays = false;
  programs_->sync = false;
  programs_->net = false;
  ASSERT_TRUE(CSyncLogic::StopSync());
  EXPECT_EQ(programs_->Count("stop-net"), 0u);

  programs_->net_starts = true;
  programs_->sync_stays = true;
  ASSERT_TRUE(CSyncLogic::StartSync());
  ASSERT_TRUE(WaitUntil([&] { return programs_->sync && programs_->net; }));
  programs_->stop_works = false;
  EXPECT_FALSE(CSyncLogic::StopSync());
  // After a failed stop the state must still be on, so that a later StopSync tries again and does
  // not take the work for done.
  EXPECT_TRUE(CSyncLogic::IsRunning());
  programs_->stop_works = true;
  EXPECT_TRUE(CSyncLogic::StopSync());
}

TEST_F(SyncLogicTest, TheWorkerRestartsTheProgramsAndWarnsAfterElevenMissedRounds) {
  ASSERT_TRUE(CSyncLogic::SetSyncParams("vdsync0", "a@x.org", "/home/a/Sync", false));
  programs_->sync_stays = false;
  ASSERT_TRUE(CSyncLogic::StartSync());
  ASSERT_TRUE(WaitUntil([&] { return programs_->Count("dup-ip") == 2; }));
  ASSERT_TRUE(CSyncLogic::StopSync());
  std::vector<std::string> events = programs_->Events();
  // The net joined once (it stays up); then ten starts, the box, and again eleven starts.
  ASSERT_GE(events.size(), 24u);
  EXPECT_EQ(events[0], "net a@x.org 172.10.10.2");
  for (size_t i = 1; i <= 10; ++i) EXPECT_TRUE(events[i].starts_with("sync -root")) << i;
  EXPECT_EQ(events[11], "dup-ip");
  for (size_t i = 12; i <= 22; ++i) EXPECT_TRUE(events[i].starts_with("sync -root")) << i;
  EXPECT_EQ(events[23], "dup-ip");

  // The secondary's command: forward slashes, the primary's server, newer wins, a copy kept.
  std::vector<std::string> args = CSyncLogic::SecondaryArgs("C:\\Users\\a\\Sync", "/P/conf");
  EXPECT_EQ(args, (std::vector<std::string>{
                      "-root", "C:/Users/a/Sync", "-root", "socket://172.10.10.1:8679/",
                      "-logfile", "/P/conf/trans.log", "-repeat", "15", "-silent", "-terse",
                      "-ignore", "Name {~$*.*,.SyncConfig}", "-prefer", "newer",
                      "-copyonconflict"}));

  // A net that went away is joined again by the next round.
  programs_->sync_stays = true;
  ASSERT_TRUE(CSyncLogic::StartSync());
  ASSERT_TRUE(WaitUntil([&] { return programs_->sync.load(); }));
  // The joins of the first half are in the list too, so the new one is measured against the count
  // so far.
  size_t joins = programs_->Count("net ");
  programs_->net = false;
  ASSERT_TRUE(WaitUntil([&] { return programs_->Count("net ") == joins + 1; }));
}

TEST_F(SyncLogicTest, APortTakenByAnotherProgramIsReportedAtOnce) {
  ASSERT_TRUE(CSyncLogic::SetSyncParams("vdsync0", "a@x.org", "/home/a/Sync", true));
  programs_->sync_stays = false;
  // This exit code turns the first failure into a warning at once; any later warning again needs
  // the full row of missed rounds.
  programs_->exit_code = kSyncExitCannotListen;
  ASSERT_TRUE(CSyncLogic::StartSync());
  ASSERT_TRUE(WaitUntil([&] { return programs_->Count("dup-ip") == 2; }));
  ASSERT_TRUE(CSyncLogic::StopSync());
  // The first start failed: the box comes before the second, then after the usual rounds.
  std::vector<std::string> events = programs_->Events();
  // One join, one start, a box, eleven starts and a box: 1 + 1 + 1 + 11 + 1 = 15 events, with the
  // boxes at places 2 and 14.
  ASSERT_GE(events.size(), 15u);
  EXPECT_EQ(events[1], "sync -socket in /home/a/Sync");
  EXPECT_EQ(events[2], "dup-ip");
  for (size_t i = 3; i <= 13; ++i) EXPECT_TRUE(events[i].starts_with("sync -socket")) << i;
  EXPECT_EQ(events[14], "dup-ip");
}

TEST_F(SyncLogicTest, ExportsTheLogInTheLanguageOrAHeaderAloneWithoutALog) {
  // The constructor only names this folder. It must exist before trans.log can be written into it
  // below.
  std::filesystem::create_directories(dir_ / "conf");
  FakeLanguages languages;
  // Only two texts are translated. The other headings stay English in the result, which shows that
  // each text falls back for itself.
  languages.Set("UI", "SETTING_SYNC_LOG_TIME", QStringLiteral("Zeit"));
  languages.Set("UI", "SETTING_SYNC_LOG_DOWNLOAD", QStringLiteral("Empfangen"));
  ASSERT_TRUE(CSyncLogic::ParseTransLog(dir_ / "empty.csv", &languages));
  std::ifstream empty(dir_ / "empty.csv", std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(empty), {}};
  // The file holds UTF-16, two bytes to a unit, so the number of units is half the number of
  // bytes.
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                               qsizetype(bytes.size() / 2)),
            QStringLiteral("Zeit,File Name,Operation\r\n"));

  // The source root begins with "//", the form of the other PC, so the copy counts as received and
  // gets the text "Empfangen". The time loses its hundredths: 10:32:33.32 on 17 Jul 2014 becomes
  // 2014/07/17 10:32:33.
  std::ofstream(dir_ / "conf/trans.log")
      << "started propagating changes at 10:32:33.32 on 17 Jul 2014\n"
         "[BGN] Copying a.txt from //vm//s to /l\n[END] Copying a.txt\n"
         "finished propagating changes at 10:32:33.32 on 17 Jul 2014, 0.1 s\n";
  ASSERT_TRUE(CSyncLogic::ParseTransLog(dir_ / "rows.csv", &languages));
  std::ifstream rows(dir_ / "rows.csv", std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(rows), {});
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                               qsizetype(bytes.size() / 2)),
            QStringLiteral("Zeit,File Name,Operation\r\n2014/07/17 10:32:33,a.txt,Empfangen\r\n"));
}

}  // namespace
