// Call-backs from other threads and requests run on the worker reach the GUI thread, in order.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gui/windows/ui_bridge.h"

namespace {

// Waits, running the GUI thread's events, until cond holds (or 10 s pass).
bool ProcessUntil(const std::function<bool()>& cond) {
  QDeadlineTimer deadline(10000);
  // The condition is tested before the deadline and before any events run, so one that already
  // holds returns at once and processes nothing.
  while (!cond() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  // Asks the condition again instead of reporting the deadline, so a change made by the last round
  // of events still counts as success.
  return cond();
}

}  // namespace

TEST(UIBridge, CallBacksFromOtherThreadsArriveOnTheGuiThread) {
  CUIBridge bridge;
  QThread* gui = QThread::currentThread();
  std::vector<std::string> seen;
  bool all_on_gui = true;
  auto note = [&](std::string what) {
    all_on_gui = all_on_gui && QThread::currentThread() == gui;
    seen.push_back(std::move(what));
  };
  // These connections name no receiver object, so each lambda runs in whichever thread emits the
  // signal. That is what lets note tell where the bridge emits: an emit straight from the push
  // thread would clear all_on_gui for good.
  QObject::connect(&bridge, &CUIBridge::NetworkDown, [&] { note("down"); });
  QObject::connect(&bridge, &CUIBridge::NetworkUp, [&] { note("up"); });
  QObject::connect(&bridge, &CUIBridge::ShareItem, [&](const std::string& f) { note(f); });
  QObject::connect(&bridge, &CUIBridge::ConnectRequestArrived,
                   [&](const ConnectRequest& r) { note("ask " + r.device_name); });

  std::thread push([&] {
    IUIDataCallBack& callbacks = bridge;
    callbacks.OnNetworkDown();
    callbacks.OnShareItem("/home/a");
    callbacks.OnConnectRequest(ConnectRequest{"phone", "", 7, 0});
    callbacks.OnNetworkUp();
  });
  // Joined before any events are processed, so the four calls must return without help from the
  // GUI thread; a call that waited for it would hang here.
  push.join();
  EXPECT_TRUE(seen.empty()) << "nothing runs before the GUI thread takes its events";
  ASSERT_TRUE(ProcessUntil([&] { return seen.size() == 4; }));
  EXPECT_TRUE(all_on_gui);
  EXPECT_EQ(seen, (std::vector<std::string>{"down", "/home/a", "ask phone", "up"}));
}

TEST(UIBridge, RequestsRunOnTheWorkerAndAnswerInOrder) {
  CUIBridge bridge;
  QThread* gui = QThread::currentThread();
  std::vector<std::string> seen;
  bool results_on_gui = true;
  QObject::connect(&bridge, &CUIBridge::ShareItem,
                   [&](const std::string& folder) { seen.push_back("item " + folder); });

  // The first request blocks until the test lets it go: the GUI thread goes on meanwhile.
  std::promise<void> release;
  // Shared, because the request keeps its own copy of the future and a plain std::future can't be
  // copied.
  std::shared_future<void> released = release.get_future().share();
  bool worker_off_gui = false;
  bridge.RunRequest(
      [&, released] {
        worker_off_gui = QThread::currentThread() != gui;
        released.wait();
        // Reported before the request returns, so "item /a" has to come ahead of "result 1".
        static_cast<IUIDataCallBack&>(bridge).OnShareItem("/a");  // as GetShare does
        return 1;
      },
      [&](int result) {
        results_on_gui = results_on_gui && QThread::currentThread() == gui;
        seen.push_back("result " + std::to_string(result));
      });
  bridge.RunRequest([] { return std::string("two"); }, [&](std::string result) {
    results_on_gui = results_on_gui && QThread::currentThread() == gui;
    seen.push_back("result " + result);
  });
  // Posted while the first request is still blocked, so it can only arrive if the GUI thread is
  // free.
  bool posted = false;
  bridge.Post([&] { posted = true; });
  ASSERT_TRUE(ProcessUntil([&] { return posted; })) << "the GUI thread is not held up";
  // Also shows that the second request's result hasn't overtaken the blocked first one.
  EXPECT_TRUE(seen.empty());

  release.set_value();
  ASSERT_TRUE(ProcessUntil([&] { return seen.size() == 3; }));
  EXPECT_TRUE(worker_off_gui);
  EXPECT_TRUE(results_on_gui);
  EXPECT_EQ(seen, (std::vector<std::string>{"item /a", "result 1", "result two"}));
}

// WaitIdle returns once every request queued before it has run, without turning the event
// loop: the results are still to come.
TEST(UIBridge, WaitIdleWaitsForTheQueuedRequests) {
  CUIBridge bridge;
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts only after the release, so a WaitIdle that returned early could leave ran below 2.
  bridge.RunRequest([&, released] { released.wait(); ++ran; }, [] {});
  bridge.RunRequest([&] { ++ran; }, [] {});
  // The release needs its own thread, since WaitIdle blocks this one until the first request has
  // finished.
  std::thread letter([&] { release.set_value(); });
  bridge.WaitIdle();
  letter.join();
  EXPECT_EQ(ran.load(), 2);
}
