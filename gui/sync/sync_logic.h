// CSyncLogic: folder synchronisation between the two PCs of one account. The PCs meet in a
// virtual LAN made by n2n's edge (the primary 172.10.10.1, the secondary 172.10.10.2);
// VardelSync (unison) serves the primary's folder and keeps the secondary's in step with it.
// One worker thread keeps both running while synchronisation is on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/sync_helper.h"

class ILanguages;

// What the control runs. The real one starts the programs of the installation; tests use
// stand-ins.
class SyncPrograms {
 public:
  virtual ~SyncPrograms() = default;
  virtual bool TunPresent() = 0;  // the kernel's tun/tap device is there
  virtual bool LoadTun() = 0;     // through the root helper; true when the device is there after
  // VardelSyncNet -c account -a address, the key in its environment; waits for it. True when it
  // joined; why not is logged.
  virtual bool StartNet(const std::string& account, const std::string& key,
                        const std::string& address) = 0;
  virtual bool NetRunning() = 0;  // our edge, by the helper's pid file
  virtual bool StopNet() = 0;     // through the root helper; true when no edge of ours runs
  // VardelSync with args in work_dir and the pair's key in its environment, not waited for.
  virtual bool StartSync(const std::vector<std::string>& args, const std::string& work_dir,
                         const std::string& key) = 0;
  virtual bool SyncRunning() = 0;
  // The exit code of the VardelSync started last once it ended by itself; nullopt while it runs
  // and after StopSync.
  virtual std::optional<int> SyncExitCode() = 0;
  // Ends the VardelSync started last, and one of ours that an earlier run of the program left
  // (by its pid file), if they run.
  virtual void StopSync() = 0;
};

// Where the programs are and how long a round lasts: the real values, or a test's.
struct SyncSettings {
  std::string conf_dir;     // VardelSync and its pid file, trans.log and unison's archive
  std::string program_dir;  // VardelSyncNet and VardelSyncHelper
  std::string run_dir = HelperPaths().run_dir;  // the helper's pid file of edge
  std::chrono::milliseconds round{5000};
  int miss_limit = 10;  // rounds without VardelSync before the box (the box comes at the next)
  std::chrono::seconds net_timeout{180};  // VardelSyncNet, a password prompt included
  int repeat_s = 15;  // the secondary's rounds of unison ("-repeat")
};

class CSyncLogic {
 public:
  static bool InstallDriver();
  static bool FindTapAdapter(std::string& adapter_name);
  // Stores the values; false (nothing stored) when the account or the path holds a character
  // that could change a command line (a quote, a line break, % & | < > ^), or the account a
  // blank or a tab, or the path is not absolute.
  static bool SetSyncParams(const std::string& adapter_name, const std::string& account,
                            const std::string& sync_path, bool primary);
  // The virtual network's key: the account's password hash, the same on both PCs. False when
  // it is not one.
  static bool SetNetKey(const std::string& key);
  static bool BuildNetBatch();
  static bool StartSync();
  static bool StopSync();
  static bool ParseTransLog(const std::string& csv_name, ILanguages* languages);

  // Ends what a previous run of the program left: VardelSync and our edge (each by its pid
  // file). At start and at the end of the program.
  static bool EndLeftovers();
  static bool IsRunning();

  // The worker's call when VardelSync did not stay up for miss_limit + 1 rounds. It runs on the
  // worker thread (without the sync lock) and must only hand the box over to the GUI thread;
  // closed() is called once the box is gone. The worker runs no round before that (or before
  // synchronisation is stopped), so one such box at most is ever open.
  using DupIpHandler = std::function<void(std::function<void()> closed)>;
  static void SetDupIpHandler(DupIpHandler handler);

  // Tests: stand-ins and shorter rounds; nullptr / {} gives the real ones back.
  static void SetPrograms(std::shared_ptr<SyncPrograms> programs);
  static void SetSettings(const SyncSettings& settings);
  static SyncSettings Settings();

  // The two command lines of VardelSync (for the log and the tests).
  static std::vector<std::string> PrimaryArgs();
  static std::vector<std::string> SecondaryArgs(const std::string& sync_path,
                                                const std::string& conf_dir, int repeat_s = 15);

 private:
  static void Worker(std::string path, bool primary);
};

// The real programs of the installation under settings.
std::shared_ptr<SyncPrograms> MakeSyncPrograms(const SyncSettings& settings);
