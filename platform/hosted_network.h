// The Wi-Fi hotspot: this PC as an access point for the user's phone. Only our own connection
// profile is ever brought up or down; the user's other connections are never touched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process_run.h"

enum class HotspotAbility {
  kNoTool,       // no network manager to ask
  kNoWifi,       // no Wi-Fi device at all
  kNoApSupport,  // Wi-Fi devices, none able to be an access point
  kReady,
};

class HostedNetwork {
 public:
  virtual ~HostedNetwork() = default;
  virtual HotspotAbility Ability() = 0;
  // Brings the hotspot up with that WPA2 pass phrase; false when a command failed. The pass
  // phrase is on no command line (any local user reads those).
  virtual bool Start(const std::string& key) = 0;
  // Whether our profile is active now.
  virtual bool IsActive() = 0;
  // Brings our profile down and waits for it; nothing when there is no tool.
  virtual void Stop() = 0;
  // The same at the program's end, without waiting for it.
  virtual void StopAtExit() = 0;
};

inline constexpr const char* kHotspotProfile = "vardel-hotspot";
inline constexpr const char* kHotspotSsid = "vardel";

// Runs an argument vector to its end with input on its standard input (nothing when empty);
// nullopt when it could not be started.
using CommandRunner = std::function<std::optional<ProcessResult>(
    const std::vector<std::string>& argv, const std::string& input)>;

// Over NetworkManager's nmcli (a bare name taken from the system folders, or a path). Without
// a runner the commands run as child processes; tests give their own.
std::unique_ptr<HostedNetwork> MakeNmcliHostedNetwork(CommandRunner run = {},
                                                      const std::string& nmcli = "nmcli");
