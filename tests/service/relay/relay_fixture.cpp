/*
 * Sets up and puts back the process-wide state a relay test relies on, and holds the futures of
 * service tasks started on their own threads. Teardown waits for those tasks before it clears the
 * hooks and restores the timer values they may be using.
 */
#include "tests/service/relay/relay_fixture.h"

#include "service/state/globals.h"
#include "service/session/session.h"
#include "service/transfer/download.h"
#include "service/transport/link.h"

using namespace std::chrono_literals;

void RunningTasks::Run(void (*task)()) { done_.push_back(std::async(std::launch::async, task)); }

bool RunningTasks::Stop() {
  g_StopFlag = true;
  bool ended = true;
  // The wait stands left of && so that each task is waited for even after an earlier one has timed
  // out.
  for (auto& done : done_) ended = done.wait_for(30s) == std::future_status::ready && ended;
  done_.clear();
  g_StopFlag = false;
  return ended;
}

void RelayTest::SetUp() {
  SessionTest::SetUp();
  saved_transfer_times_ = g_TransferTimes;
  SetLogOnRtn(0);
  SetCurrentServer({server_.Address(), server_.Port()});
  g_ServiceTimes.relay_retry = 50ms;
}

void RelayTest::TearDown() {
  EXPECT_TRUE(tasks_.Stop());
  SetServerChangeListener({});
  SetLinkSender(LinkKind::kRelay, {});
  SetDrainHookSetter(LinkKind::kRelay, {});
  SetRelayDownloadStarter({});
  g_TransferTimes = saved_transfer_times_;
  SetDownloadReadv(nullptr);
  SessionTest::TearDown();
}
