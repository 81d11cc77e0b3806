/*
 * Sets each wired adapter to wake on a magic packet and records one step for each. SetWakeOnLan
 * lists the adapters, then asks NetworkManager about each: a managed one has its profile changed,
 * the others go to ethtool through the elevated runner. SummarizeWakeOnLan reduces the steps to
 * one outcome.
 */
#include "platform/wake_on_lan.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/process_run.h"
#include "platform/elevated_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr int kArphrdEther = 1;
constexpr int kNmUnmanaged = 10;  // NM_DEVICE_STATE_UNMANAGED

// An unreadable file gives an empty line, which matches no type number, so WiredAdapters leaves
// that device out.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The adapter's connection profile when NetworkManager manages it; nullopt when NetworkManager
// is missing, doesn't answer, doesn't manage it or has no profile on it.
std::optional<std::string> ManagedConnection(const std::string& nmcli, const std::string& adapter) {
  std::optional<ProcessResult> result =
      RunAndCapture({nmcli, "-g", "GENERAL.STATE,GENERAL.CONNECTION", "device", "show", adapter});
  if (!result || result->exit_code != 0) return std::nullopt;
  // The values come one to a line in the order asked, such as "100 (connected)" and then the
  // profile's name.
  std::istringstream lines(result->output);
  std::string state, connection;
  std::getline(lines, state);
  std::getline(lines, connection);
  int state_number = 0;
  try {
    // stoi reads the leading digits, so "10 (unmanaged)" gives 10 and is turned away below; text
    // without a number throws.
    state_number = std::stoi(state);
  } catch (...) {
    return std::nullopt;
  }
  if (state_number <= kNmUnmanaged || connection.empty() || connection == "--") return std::nullopt;
  return connection;
}

// The program file, empty when it is not there to be run.
std::string Executable(const std::string& name) {
  std::string path = ResolveSystemProgram(name);
  return !path.empty() && ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

std::vector<std::string> WiredAdapters(const std::string& net_class) {
  std::vector<std::string> adapters;
  std::error_code ec;
  // A folder that cannot be opened yields an empty list, the same as no adapters; SetWakeOnLan
  // therefore tests the folder itself.
  for (const fs::directory_entry& entry : fs::directory_iterator(net_class, ec)) {
    const fs::path dir = entry.path();
    std::error_code e;
    // Virtual devices (bridges, veth, tun) have no "device" link.
    if (!fs::exists(dir / "device", e) || fs::exists(dir / "wireless", e) ||
        fs::exists(dir / "phy80211", e))
      continue;
    if (FirstLine(dir / "type") != std::to_string(kArphrdEther)) continue;
    adapters.push_back(dir.filename().string());
  }
  std::sort(adapters.begin(), adapters.end());
  return adapters;
}

bool SetWakeOnLan(const WakeOnLanTools& tools, ElevatedRunner& runner,
                  std::vector<WakeOnLanStep>& steps) {
  steps.clear();
  std::error_code ec;
  if (!fs::is_directory(tools.net_class, ec)) return false;
  const std::string nmcli = Executable(tools.nmcli);
  const std::string ethtool = Executable(tools.ethtool);
  for (const std::string& adapter : WiredAdapters(tools.net_class)) {
    WakeOnLanStep step;
    step.adapter = adapter;
    std::optional<std::string> connection;
    if (!nmcli.empty()) connection = ManagedConnection(nmcli, adapter);
    if (connection) {
      step.kind = WakeOnLanStep::Kind::kNetworkManager;
      // This changes the saved profile. If it fails, ethtool is not tried: NetworkManager would
      // undo that setting at the next activation.
      std::optional<ProcessResult> result = RunAndCapture(
          {nmcli, "connection", "modify", *connection, "802-3-ethernet.wake-on-lan", "magic"});
      step.ok = result && result->exit_code == 0;
      if (!step.ok) step.reason = result ? result->output : "nmcli could not be started";
    } else if (ethtool.empty()) {
      // The kind stays kSkipped, which SummarizeWakeOnLan counts to tell kNoTool from kFailed.
      step.reason = "neither NetworkManager nor ethtool can set it";
    } else {
      step.kind = WakeOnLanStep::Kind::kEthtool;
      switch (runner.Run(ethtool, {"-s", adapter, "wol", "g"}, true)) {
        case ElevatedResult::kDone:
          step.ok = true;
          break;
        case ElevatedResult::kRefused: step.reason = "the user refused"; break;
        case ElevatedResult::kDenied: step.reason = "the right was denied"; break;
        case ElevatedResult::kNotFound: step.reason = "pkexec or ethtool cannot be started"; break;
      }
    }
    steps.push_back(std::move(step));
  }
  return true;
}

WakeOnLanOutcome SummarizeWakeOnLan(bool listed, const std::vector<WakeOnLanStep>& steps) {
  // The empty case must go first, or 0 set of 0 steps would pass for kDone.
  if (!listed || steps.empty()) return WakeOnLanOutcome::kNoAdapter;
  size_t set = 0, skipped = 0;
  for (const WakeOnLanStep& step : steps) {
    if (step.ok) ++set;
    else if (step.kind == WakeOnLanStep::Kind::kSkipped) ++skipped;
  }
  if (set == steps.size()) return WakeOnLanOutcome::kDone;
  if (set > 0) return WakeOnLanOutcome::kPartly;
  // With none set, one skipped and one failed adapter give 1 of 2 skipped, so kFailed; kNoTool
  // needs all of them skipped.
  return skipped == steps.size() ? WakeOnLanOutcome::kNoTool : WakeOnLanOutcome::kFailed;
}
