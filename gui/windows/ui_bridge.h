// The GUI thread's door for everything that happens elsewhere. The request object calls its
// call-backs on its own threads (a phone's question on the push thread, network up and down from
// the network check); the bridge turns each into a signal emitted on the bridge's thread, so no
// window touches widgets off the GUI thread. Requests that wait for the service run one at a
// time on the bridge's worker, and their results come back on the bridge's thread in the order
// the requests were made, after the call-backs they caused.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "gui/link/ui_data.h"

class CUIBridge : public QObject, public IUIDataCallBack {
  Q_OBJECT
 public:
  explicit CUIBridge(QObject* parent = nullptr);
  // Waits for the request that runs; results not yet delivered are dropped. Whoever calls the
  // call-backs must have let go of the bridge before.
  ~CUIBridge() override;

  // IUIDataCallBack, from any thread.
  void OnShareItem(const std::string& folder) override;
  void OnTransLogItem(const TransLogItem& item) override;
  void OnPathItem(const std::string& entry) override;
  void OnConnectRequest(const ConnectRequest& request) override;
  void OnNetworkDown() override;
  void OnNetworkUp() override;

  // Blocks until every request queued so far has run on the worker (their results are still
  // delivered later, on the bridge's thread). For the end of a session, which must not leave
  // before its last requests are out.
  void WaitIdle();

  // Runs fn on the bridge's thread later; callable from any thread.
  void Post(std::function<void()> fn);

  // Runs work on the worker and then done(result) (done() for a void work) on the bridge's
  // thread.
  template <class Work, class Done>
  void RunRequest(Work work, Done done) {
    Enqueue([this, work = std::move(work), done = std::move(done)]() mutable {
      using Result = std::invoke_result_t<Work&>;
      if constexpr (std::is_void_v<Result>) {
        work();
        Post(std::move(done));
      } else {
        auto result = std::make_shared<Result>(work());
        Post([done = std::move(done), result]() mutable { done(std::move(*result)); });
      }
    });
  }

 signals:
  void ShareItem(const std::string& folder);
  void TransLogItemArrived(const TransLogItem& item);
  void PathItem(const std::string& entry);
  void ConnectRequestArrived(const ConnectRequest& request);
  void NetworkDown();
  void NetworkUp();

 private:
  void Enqueue(std::function<void()> task);
  void WorkerLoop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  bool running_ = false;  // the worker runs a task
  std::condition_variable idle_;
  std::thread worker_;  // started with the first request
};
