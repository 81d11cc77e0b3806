// The request object as the share windows use it: the account's shares from a list, the share
// requests recorded and answered from flags; the e-mail request can be held to show the wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "gui/link/null_ui_data.h"
#include "gui/link/ui_data.h"

class FakeShareUi final : public NullUIData {
 public:
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  int GetLogOnStatus() override { return 1; }
  void GetLocalShares(std::list<ShareRecord>& shares) override {
    ++reloads;
    shares = local_shares;
  }
  bool AddShare(const ShareRecord& record, std::string* code) override {
    added.push_back(record);
    if (code != nullptr) *code = next_code;
    return add_ok;
  }
  bool ModifyShare(const ShareRecord& record) override {
    modified.push_back(record);
    return modify_ok;
  }
  int ShareByEmail(const ShareRecord& record) override {
    std::unique_lock lock(lock_);
    emailed.push_back(record);
    released_.wait(lock, [this] { return !hold_email; });
    return email_result;
  }
  void ReleaseEmail() {
    std::lock_guard lock(lock_);
    hold_email = false;
    released_.notify_all();
  }
  std::vector<ShareRecord> Emailed() {
    std::lock_guard lock(lock_);
    return emailed;
  }

  std::atomic<int> refs{0};
  int reloads = 0;
  std::list<ShareRecord> local_shares;
  std::vector<ShareRecord> added;
  std::vector<ShareRecord> modified;
  std::string next_code = "AB12CD34EF";
  bool add_ok = true;
  bool modify_ok = true;
  bool hold_email = false;  // guarded by lock_ once a send runs
  int email_result = kEmailSent;

 private:
  std::mutex lock_;
  std::condition_variable released_;
  std::vector<ShareRecord> emailed;
};
