#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "common/process_run.h"
#include "platform/service_manager.h"

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A value inside double quotes on an ExecStart line: systemd expands "%" and "$" there.
std::string QuoteForUnit(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// A one-line value on a unit line outside quotes, where systemd expands "%".
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// "active", "activating", "deactivating" and "reloading" all mean a process may still run.
bool StateRuns(const std::string& state) {
  return !state.starts_with("inactive") && !state.starts_with("failed") &&
         !state.starts_with("unknown") && !state.empty();
}

// A word that "is-active" prints for a unit; anything else (a complaint that no bus or manager
// answers) is no state at all.
bool KnownState(const std::string& state) {
  for (const char* known : {"active", "reloading", "inactive", "failed", "activating",
                            "deactivating", "maintenance", "refreshing", "unknown"})
    if (state == known) return true;
  return false;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// How long systemctl may take: a look, or a start or stop (bounded by the unit's own 60 s).
constexpr std::chrono::seconds kQueryTimeout{15};
constexpr std::chrono::seconds kJobTimeout{90};

// "enabled" or "enabled-runtime"; "static", "linked" and the like do not start by themselves.
bool StateEnabled(const std::string& state) { return state.starts_with("enabled"); }

// The value of "key=value" among the lines of text; empty when missing.
std::string ShownValue(const std::string& text, const std::string& key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size() + 1, key + "=") == 0)
      return text.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 1;
  }
  return {};
}

class SystemdManager : public ServiceManager {
 public:
  explicit SystemdManager(bool user) : user_(user) {
    std::string config = EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/root") + "/.config");
    unit_dir_ = EnvOr("VARDEL_UNIT_DIR", user_ ? config + "/systemd/user" : "/etc/systemd/system");
    systemctl_ = EnvOr("VARDEL_SYSTEMCTL", "systemctl");
  }

  bool IsInstalled(const std::string& name) override {
    std::error_code ec;
    return std::filesystem::exists(UnitPath(name), ec);
  }

  bool IsEnabled(const std::string& name) override {
    std::optional<ProcessResult> result = Run(SystemctlArgv({"is-enabled", name + ".service"}));
    return result && result->exit_code == 0 && StateEnabled(FirstLine(result->output));
  }

  bool Install(const std::string& name, const std::string& program,
               const std::string& description) override {
    if (program.find('\n') != std::string::npos || description.find('\n') != std::string::npos)
      return false;
    std::error_code ec;
    std::filesystem::create_directories(unit_dir_, ec);
    std::string path = UnitPath(name);
    {
      std::ofstream unit(path, std::ios::trunc);
      unit << "[Unit]\n"
           << "Description=" << EscapeSpecifiers(description) << "\n"
           << "Wants=network-online.target\n"
           << "After=network-online.target\n\n"
           << "[Service]\n"
           << "Type=notify\n"
           << "ExecStart=" << QuoteForUnit(program) << " \"-r\" " << QuoteForUnit(name) << "\n"
           << "TimeoutStartSec=60\n"
           << "TimeoutStopSec=60\n\n"
           << "[Install]\n"
           << "WantedBy=" << (user_ ? "default.target" : "multi-user.target") << "\n";
      unit.flush();
      if (!unit) {
        std::filesystem::remove(path, ec);
        return false;
      }
    }
    if (!Systemctl({"daemon-reload"}) || !Systemctl({"enable", name + ".service"})) {
      std::filesystem::remove(path, ec);
      Systemctl({"daemon-reload"});
      return false;
    }
    return true;
  }

  bool Uninstall(const std::string& name) override {
    if (!IsInstalled(name)) return false;
    Systemctl({"disable", name + ".service"});
    std::error_code ec;
    if (!std::filesystem::remove(UnitPath(name), ec)) return false;
    Systemctl({"daemon-reload"});
    return true;
  }

  bool IsActive(const std::string& name) override { return QueryActive(name).value_or(false); }

  std::optional<bool> QueryActive(const std::string& name) override {
    std::optional<ProcessResult> result = Run(SystemctlArgv({"is-active", name + ".service"}));
    if (!result || result->timed_out) return std::nullopt;
    // 0 for a running unit, 3 (4 for a unit it does not know) for any other state; other codes
    // mean the manager could not be asked, whatever was printed.
    const int code = result->exit_code;
    const std::string state = FirstLine(result->output);
    if ((code != 0 && code != 3 && code != 4) || !KnownState(state)) return std::nullopt;
    return StateRuns(state);
  }

  bool Start(const std::string& name) override {
    return Systemctl({"start", name + ".service"}, kJobTimeout);
  }
  bool Enable(const std::string& name) override { return Systemctl({"enable", name + ".service"}); }
  bool Disable(const std::string& name) override {
    return Systemctl({"disable", name + ".service"});
  }

  SystemUnit ReadSystemUnit(const std::string& name) override {
    if (!user_) return {};
    // Without "--user": the machine's manager, which answers reads from any user.
    std::optional<ProcessResult> result =
        Run({systemctl_, "show", "--property=LoadState,ActiveState,UnitFileState",
             name + ".service"});
    if (!result || result->exit_code != 0) return {};
    const std::string load = ShownValue(result->output, "LoadState");
    SystemUnit unit;
    unit.installed = !load.empty() && load != "not-found";
    if (!unit.installed) return unit;
    unit.active = StateRuns(ShownValue(result->output, "ActiveState"));
    unit.enabled = StateEnabled(ShownValue(result->output, "UnitFileState"));
    return unit;
  }

  bool Stop(const std::string& name) override {
    // systemctl waits for the stop job to finish (the unit's TimeoutStopSec bounds it).
    Systemctl({"stop", name + ".service"}, kJobTimeout);
    return !IsActive(name);
  }

  void NotifyReady() override { sd_notify(0, "READY=1"); }
  void NotifyStopping() override { sd_notify(0, "STOPPING=1"); }

 private:
  std::string UnitPath(const std::string& name) const { return unit_dir_ + "/" + name + ".service"; }

  std::vector<std::string> SystemctlArgv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {systemctl_};
    if (user_) argv.push_back("--user");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Standard error apart: only standard output answers.
  static std::optional<ProcessResult> Run(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout = kQueryTimeout) {
    RunOptions options;
    options.timeout = timeout;
    options.errors_apart = true;
    return RunAndCapture(argv, options);
  }

  bool Systemctl(const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = kQueryTimeout) const {
    std::optional<ProcessResult> result = Run(SystemctlArgv(args), timeout);
    return result && !result->timed_out && result->exit_code == 0;
  }

  bool user_;
  std::string unit_dir_;
  std::string systemctl_;
};

}  // namespace

bool IsValidServiceName(const std::string& name) {
  // A leading "-" would read as an option to systemctl.
  if (name.empty() || name.size() > 49 || name[0] == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return name != "." && name != "..";
}

bool StartServiceProgram(const std::string& program) {
  return StartDetached({program}, {}, /*own_session=*/true);
}

std::unique_ptr<ServiceManager> MakeServiceManager() {
  return std::make_unique<SystemdManager>(geteuid() != 0);
}

std::unique_ptr<ServiceManager> MakeUserServiceManager() {
  return std::make_unique<SystemdManager>(true);
}
