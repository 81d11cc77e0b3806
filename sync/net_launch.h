// VardelSyncNet -c ACCOUNT -a IP: joins this PC to the sync pair's virtual LAN. It turns the
// account into the community, reads the supernode from the setting "SyncNetHost" and has the
// helper start edge as root through pkexec; the key (the account's password hash) comes in
// N2N_KEY and goes on to the helper through a pipe, never on a command line.
#pragma once

#include <string>
#include <vector>

struct NetLaunchSettings {
  std::string config_file;  // P/conf/vd_config.cfg
  std::string helper;       // P/bin/VardelSyncHelper
  std::string pkexec = "/usr/bin/pkexec";
};

// Exit codes: 0 joined; 2 bad arguments or no key; 3 no supernode set; 4 the helper or pkexec
// could not be started; else the helper's own code (1 failed), or pkexec's (126, 127).
int RunSyncNet(const std::vector<std::string>& args, const std::string& key,
               const NetLaunchSettings& settings, std::string& err);
