// Wake-up over the network: every wired adapter is set to wake on a "magic packet". Where
// NetworkManager manages the adapter, its connection profile gets the setting (it would
// otherwise put its own back on the next activation); elsewhere ethtool sets it on the device,
// as root through the elevated runner.
#pragma once

#include <string>
#include <vector>

class ElevatedRunner;

struct WakeOnLanTools {
  std::string nmcli = "nmcli";      // a bare name is taken from the system folders
  std::string ethtool = "ethtool";
  std::string net_class = "/sys/class/net";
};

struct WakeOnLanStep {
  enum class Kind {
    kNetworkManager,  // the connection profile was changed, or the change was tried
    kEthtool,         // ethtool ran as root, or running it was tried
    kSkipped,         // no tool could do it; reason says why
  };
  std::string adapter;
  Kind kind = Kind::kSkipped;
  bool ok = false;
  std::string reason;  // what failed or was missing
};

// The wired adapters: Ethernet devices backed by hardware, wireless ones left out; sorted.
std::vector<std::string> WiredAdapters(const std::string& net_class);

// One step per wired adapter. False only when the adapters cannot be listed at all.
bool SetWakeOnLan(const WakeOnLanTools& tools, ElevatedRunner& runner,
                  std::vector<WakeOnLanStep>& steps);

// What a preparation came to, as the user is told it.
enum class WakeOnLanOutcome {
  kDone,       // every wired adapter was set
  kPartly,     // some were set, others not
  kNoAdapter,  // no wired adapter (or the adapters could not be listed)
  kNoTool,     // neither NetworkManager nor ethtool could set any of them
  kFailed,     // a tool was tried on each, and none was set
};
// listed and steps as SetWakeOnLan gave them.
WakeOnLanOutcome SummarizeWakeOnLan(bool listed, const std::vector<WakeOnLanStep>& steps);
