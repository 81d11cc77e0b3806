// Fakes of every platform layer the GUI calls, in use while the object lives.
#pragma once

#include <map>
#include <memory>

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

struct FakeGuiPlatform {
  FakeGuiPlatform() {
    SetGuiPlatform({service_manager, elevated_runner, desktop_opener, process_table,
                    login_session, network_status, registry});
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
};
