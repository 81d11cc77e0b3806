/*
 * Carries work between threads in both directions. A call-back copies its argument into a lambda
 * that Post queues for the bridge's thread, where the signal is emitted; requests go through
 * Enqueue to one worker thread. The two sides share tasks_, stop_ and running_, which are touched
 * only under lock_.
 */
#include "gui/windows/ui_bridge.h"

#include <QMetaObject>

CUIBridge::CUIBridge(QObject* parent) : QObject(parent) {}

CUIBridge::~CUIBridge() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
    // Requests still queued are dropped without running; join below waits for the one in progress.
    tasks_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void CUIBridge::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CUIBridge::OnShareItem(const std::string& folder) {
  Post([this, folder] { emit ShareItem(folder); });
}

void CUIBridge::OnTransLogItem(const TransLogItem& item) {
  Post([this, item] { emit TransLogItemArrived(item); });
}

void CUIBridge::OnPathItem(const std::string& entry) {
  Post([this, entry] { emit PathItem(entry); });
}

void CUIBridge::OnConnectRequest(const ConnectRequest& request) {
  Post([this, request] { emit ConnectRequestArrived(request); });
}

void CUIBridge::OnNetworkDown() {
  Post([this] { emit NetworkDown(); });
}

void CUIBridge::OnNetworkUp() {
  Post([this] { emit NetworkUp(); });
}

void CUIBridge::Enqueue(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    if (stop_) return;
    tasks_.push_back(std::move(task));
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerLoop(); });
  }
  wake_.notify_one();
}

void CUIBridge::WaitIdle() {
  std::unique_lock guard(lock_);
  idle_.wait(guard, [this] { return stop_ || (tasks_.empty() && !running_); });
}

void CUIBridge::WorkerLoop() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stop_ || !tasks_.empty(); });
    if (stop_) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    // The task runs unlocked, so others can queue more meanwhile; running_ keeps WaitIdle waiting
    // even when the queue is empty.
    guard.unlock();
    task();
    guard.lock();
    running_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}
