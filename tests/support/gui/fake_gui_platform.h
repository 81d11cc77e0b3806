// Fakes of every platform layer the GUI calls, in use while the object lives.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/app/gui_platform.h"
#include "tests/support/fake_platform.h"

// The registry in memory: values set directly, and a switch that makes the key fail to open.
class FakeRegistry : public Registry {
 public:
  bool opens = true;
  std::map<QString, uint32_t> values;

  bool Open() override { return opens; }
  std::optional<uint32_t> ReadDword(const QString& name) override {
    auto it = values.find(name);
    if (!opens || it == values.end()) return std::nullopt;
    return it->second;
  }
  bool WriteDword(const QString& name, uint32_t value) override {
    if (!opens) return false;
    values[name] = value;
    return true;
  }
};

// nmcli as a table of answers by argument vector (without the program). Not installed, every
// run fails to start; installed, a vector without an answer exits with 10. What each run got on
// its standard input is kept beside its call.
class FakeNmcli {
 public:
  void SetInstalled(bool on) {
    std::lock_guard guard(lock_);
    installed_ = on;
  }
  void Answer(const std::vector<std::string>& args, int exit_code, const std::string& output) {
    std::lock_guard guard(lock_);
    answers_[args] = {exit_code, output};
  }
  std::optional<ProcessResult> Run(const std::vector<std::string>& argv, const std::string& input) {
    std::lock_guard guard(lock_);
    calls_.push_back(argv);
    inputs_.push_back(input);
    if (!installed_) return std::nullopt;
    ProcessResult result;
    auto it = answers_.find(std::vector<std::string>(argv.begin() + 1, argv.end()));
    result.exit_code = it == answers_.end() ? 10 : it->second.first;
    if (it != answers_.end()) result.output = it->second.second;
    return result;
  }
  std::vector<std::vector<std::string>> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::vector<std::string> Inputs() {
    std::lock_guard guard(lock_);
    return inputs_;
  }
  void ClearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
    inputs_.clear();
  }

 private:
  std::mutex lock_;
  bool installed_ = false;
  std::map<std::vector<std::string>, std::pair<int, std::string>> answers_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<std::string> inputs_;
};

struct FakeGuiPlatform {
  FakeGuiPlatform() {
    SetGuiPlatform({service_manager, elevated_runner, desktop_opener, process_table,
                    login_session, network_status, registry, hosted_network});
  }
  ~FakeGuiPlatform() { SetGuiPlatform({}); }
  FakeGuiPlatform(const FakeGuiPlatform&) = delete;
  FakeGuiPlatform& operator=(const FakeGuiPlatform&) = delete;

  std::shared_ptr<FakeServiceManager> service_manager = std::make_shared<FakeServiceManager>();
  std::shared_ptr<FakeElevatedRunner> elevated_runner = std::make_shared<FakeElevatedRunner>();
  std::shared_ptr<FakeDesktopOpener> desktop_opener = std::make_shared<FakeDesktopOpener>();
  std::shared_ptr<FakeProcessTable> process_table = std::make_shared<FakeProcessTable>();
  std::shared_ptr<FakeLoginSession> login_session = std::make_shared<FakeLoginSession>();
  std::shared_ptr<FakeNetworkStatus> network_status = std::make_shared<FakeNetworkStatus>();
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::shared_ptr<FakeNmcli> nmcli = std::make_shared<FakeNmcli>();
  std::shared_ptr<HostedNetwork> hosted_network = MakeNmcliHostedNetwork(
      [n = nmcli](const std::vector<std::string>& argv, const std::string& input) {
        return n->Run(argv, input);
      });
};
