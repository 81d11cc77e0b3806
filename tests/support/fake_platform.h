// Fakes of the platform layers: they record what they are asked and answer as the test set
// them. Safe to call from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop_opener.h"
#include "platform/elevated_runner.h"
#include "platform/login_session.h"
#include "platform/network_status.h"
#include "platform/process_table.h"
#include "platform/service_manager.h"

// Installed, enabled and running services by name; a disabled one stays installed.
class FakeServiceManager : public ServiceManager {
 public:
  // Installed and starting by itself.
  void SetEnabled(const std::string& name) {
    // One lock covers both sets, so no other thread sees a service installed but not yet enabled.
    std::lock_guard guard(lock_);
    installed_.insert(name);
    enabled_.insert(name);
  }
  bool IsInstalled(const std::string& name) override {
    std::lock_guard guard(lock_);
    return installed_.count(name) > 0;
  }
  bool IsEnabled(const std::string& name) override {
    std::lock_guard guard(lock_);
    return enabled_.count(name) > 0;
  }
  // SetEnabled takes lock_ itself; holding it here as well would deadlock, since std::mutex is not
  // recursive. Enable and Start leave the locking to their helpers in the same way.
  bool Install(const std::string& name, const std::string&, const std::string&) override {
    SetEnabled(name);
    return true;
  }
  // Needs no earlier Install: a name never installed becomes active too, and IsInstalled still
  // says false for it.
  bool Start(const std::string& name) override {
    SetActive(name);
    return true;
  }
  bool Enable(const std::string& name) override {
    SetEnabled(name);
    return true;
  }
  bool Disable(const std::string& name) override {
    std::lock_guard guard(lock_);
    // Only the start-up mark goes: installed_ and active_ keep the name, so a running service runs
    // on.
    enabled_.erase(name);
    return true;
  }
  SystemUnit ReadSystemUnit(const std::string&) override { return {}; }
  // True only if the name was installed, so a second Uninstall returns false. active_ is
  // untouched: a running service stays active until Stop.
  bool Uninstall(const std::string& name) override {
    std::lock_guard guard(lock_);
    enabled_.erase(name);
    return installed_.erase(name) > 0;
  }
  bool IsActive(const std::string& name) override {
    std::lock_guard guard(lock_);
    return active_.count(name) > 0;
  }
  // False: no manager answers (a desktop without a user manager).
  std::atomic<bool> answers{true};
  std::optional<bool> QueryActive(const std::string& name) override {
    // nullopt rather than false lets a caller tell an unknown state from a stopped service.
    if (!answers) return std::nullopt;
    return IsActive(name);
  }
  bool Stop(const std::string& name) override {
    std::lock_guard guard(lock_);
    // Noted even when the service was not active, so Stops() lists requests and not changes of
    // state.
    stops_.push_back(name);
    active_.erase(name);
    return true;
  }
  void SetActive(const std::string& name) {
    std::lock_guard guard(lock_);
    active_.insert(name);
  }
  // The names Stop was asked for, in order.
  std::vector<std::string> Stops() {
    std::lock_guard guard(lock_);
    return stops_;
  }
  void NotifyReady() override {}
  void NotifyStopping() override {}

 private:
  std::mutex lock_;
  std::set<std::string> installed_;
  std::set<std::string> enabled_;
  std::set<std::string> active_;
  std::vector<std::string> stops_;
};

class FakeElevatedRunner : public ElevatedRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> params;
    bool wait = false;
  };
  // Run returns this value until the test sets another; it is atomic so that the test can change
  // it without taking lock_.
  std::atomic<ElevatedResult> result{ElevatedResult::kDone};

  ElevatedResult Run(const std::string& program, const std::vector<std::string>& params,
                     bool wait) override {
    std::lock_guard guard(lock_);
    // Recorded whatever result holds, so a run that the test makes fail still shows in Calls().
    calls_.push_back({program, params, wait});
    return result;
  }
  std::vector<Call> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<Call> calls_;
};

class FakeDesktopOpener : public DesktopOpener {
 public:
  bool Open(const std::string& target) override {
    std::lock_guard guard(lock_);
    opened_.push_back(target);
    // Nothing is opened; the target is kept and success reported.
    return true;
  }
  std::vector<std::string> Opened() {
    std::lock_guard guard(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> opened_;
};

// Program names compare ignoring case, as the real table does.
class FakeProcessTable : public ProcessTable {
 public:
  void Start(const std::string& name) {
    std::lock_guard guard(lock_);
    // A set of lowered names: starting "Tool" and "TOOL" leaves one entry, which a single Kill
    // removes.
    running_.insert(Lower(name));
  }
  bool IsRunning(const std::string& name) override {
    std::lock_guard guard(lock_);
    return running_.count(Lower(name)) > 0;
  }
  bool Kill(const std::string& name) override {
    std::lock_guard guard(lock_);
    running_.erase(Lower(name));
    // True as well when no such program was running.
    return true;
  }

 private:
  static std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }
  std::mutex lock_;
  std::set<std::string> running_;
};

class FakeLoginSession : public LoginSession {
 public:
  std::atomic<uint32_t> id{0};
  uint32_t ActiveSessionId() override { return id; }
};

class FakeNetworkStatus : public NetworkStatus {
 public:
  std::atomic<bool> alive{true};
  bool IsAlive() override { return alive; }
};
