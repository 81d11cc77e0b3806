#include "platform/hosted_network.h"

#include <sstream>

namespace {

constexpr std::chrono::milliseconds kNmcliTimeout{30000};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The fields of a terse (-t) line ("DEVICE:TYPE", "NAME:value"): split at every unescaped ':',
// with nmcli's backslash escapes undone.
std::vector<std::string> SplitTerse(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

class NmcliHostedNetwork : public HostedNetwork {
 public:
  NmcliHostedNetwork(CommandRunner run, std::string nmcli)
      : run_(std::move(run)), nmcli_(std::move(nmcli)) {}

  HotspotAbility Ability() override {
    auto devices = Run({"-t", "-f", "DEVICE,TYPE", "device"});
    if (!devices) return HotspotAbility::kNoTool;
    bool wifi = false;
    for (const std::string& line : Lines(*devices)) {
      const auto fields = SplitTerse(line);
      if (fields.size() < 2 || fields[1] != "wifi") continue;
      wifi = true;
      auto props = Run({"-t", "-f", "WIFI-PROPERTIES.AP", "device", "show", fields[0]});
      if (!props) continue;
      for (const std::string& prop : Lines(*props)) {
        const auto kv = SplitTerse(prop);
        if (kv.size() >= 2 && kv[0] == "WIFI-PROPERTIES.AP" && kv[1] == "yes")
          return HotspotAbility::kReady;
      }
    }
    return wifi ? HotspotAbility::kNoApSupport : HotspotAbility::kNoWifi;
  }

  bool Start(const std::string& key) override {
    // Our profile, made or brought back to our settings. It keeps no pass phrase (psk-flags 2,
    // not saved): NetworkManager asks for it at every start, so a changed key always counts.
    const std::vector<std::string> settings = {
        "connection.autoconnect", "no", "802-11-wireless.mode", "ap", "802-11-wireless.ssid",
        kHotspotSsid, "802-11-wireless.band", "bg", "ipv4.method", "shared", "ipv6.method",
        "ignore", "802-11-wireless-security.key-mgmt", "wpa-psk",
        "802-11-wireless-security.proto", "rsn", "802-11-wireless-security.pairwise", "ccmp",
        "802-11-wireless-security.group", "ccmp", "802-11-wireless-security.psk-flags", "2"};
    std::vector<std::string> modify = {"connection", "modify", kHotspotProfile};
    modify.insert(modify.end(), settings.begin(), settings.end());
    if (!Run(modify)) {
      std::vector<std::string> add = {"connection", "add", "type", "wifi", "con-name",
                                      kHotspotProfile};
      add.insert(add.end(), settings.begin(), settings.end());
      if (!Run(add)) return false;
    }
    // nmcli answers NetworkManager's request for the pass phrase from its passwd-file, here its
    // standard input: a memory file of ours, not a command line.
    return Run({"connection", "up", kHotspotProfile, "passwd-file", "/dev/stdin"},
               "802-11-wireless-security.psk:" + key + "\n")
        .has_value();
  }

  bool IsActive() override {
    auto state = Run({"-t", "-f", "GENERAL.STATE", "connection", "show", kHotspotProfile});
    if (!state) return false;
    for (const std::string& line : Lines(*state)) {
      const auto kv = SplitTerse(line);
      if (kv.size() >= 2 && kv[0] == "GENERAL.STATE" && kv[1] == "activated") return true;
    }
    return false;
  }

  void Stop() override { Run({"connection", "down", kHotspotProfile}); }

  void StopAtExit() override {
    const auto argv = Argv({"connection", "down", kHotspotProfile});
    if (!argv) return;
    if (run_)
      run_(*argv, {});
    else
      StartDetached(*argv);
  }

 private:
  // nmcli and its arguments: the name as it stands for a given runner, else the program found
  // in the system folders; nullopt when there is none.
  std::optional<std::vector<std::string>> Argv(std::vector<std::string> args) const {
    const std::string program = run_ ? nmcli_ : ResolveSystemProgram(nmcli_);
    if (!run_ && program.empty()) return std::nullopt;
    args.insert(args.begin(), program);
    return args;
  }

  // The output of a run that ended with exit code 0; nullopt otherwise or without nmcli.
  std::optional<std::string> Run(std::vector<std::string> args, const std::string& input = {}) {
    const auto argv = Argv(std::move(args));
    if (!argv) return std::nullopt;
    std::optional<ProcessResult> result;
    if (run_) {
      result = run_(*argv, input);
    } else {
      RunOptions options;
      options.timeout = kNmcliTimeout;
      options.errors_apart = true;
      options.input = input;
      result = RunAndCapture(*argv, options);
    }
    if (!result || result->exit_code != 0) return std::nullopt;
    return result->output;
  }

  CommandRunner run_;
  std::string nmcli_;
};

}  // namespace

std::unique_ptr<HostedNetwork> MakeNmcliHostedNetwork(CommandRunner run,
                                                      const std::string& nmcli) {
  return std::make_unique<NmcliHostedNetwork>(std::move(run), nmcli);
}
