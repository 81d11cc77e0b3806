#include "gui/sync/sync_logic.h"

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "gui/app/folders.h"
#include "gui/app/languages.h"
#include "gui/app/vd_log.h"
#include "gui/sync/trans_log.h"
#include "sync/sync_launch.h"
#include "sync/sync_rules.h"

namespace {

struct SyncState {
  std::mutex lock;  // the sync lock
  std::condition_variable wake;
  bool running = false;
  std::string account;
  std::string key;
  std::string sync_path;
  bool primary = false;
  std::thread worker;
  std::shared_ptr<SyncPrograms> programs;
  std::optional<SyncSettings> settings;  // the real ones until a test sets its own
  CSyncLogic::DupIpHandler dup_ip;
  uint64_t box = 0;  // the worker's box that is open, 0 when none; each box has its own number
  uint64_t last_box = 0;
};

SyncState& State() {
  static SyncState state;
  return state;
}

SyncSettings RealSettings() {
  SyncSettings settings;
  settings.conf_dir = ConfFolder();
  settings.program_dir = InstallFolder(true);
  return settings;
}

// Call with the lock held.
SyncSettings& CurrentSettings(SyncState& s) {
  if (!s.settings) s.settings = RealSettings();
  return *s.settings;
}

std::shared_ptr<SyncPrograms> Programs(SyncState& s) {
  if (!s.programs) s.programs = MakeSyncPrograms(CurrentSettings(s));
  return s.programs;
}

// The programs, for a caller that runs them without holding the lock.
std::shared_ptr<SyncPrograms> LockedPrograms() {
  std::lock_guard guard(State().lock);
  return Programs(State());
}

bool Refused(const std::string& text) {
  return text.find_first_of("\"\r\n%&|<>^") != std::string::npos;
}

std::string JoinCommand(const std::vector<std::string>& args) {
  std::string line = "VardelSync";
  for (const std::string& a : args) line += " \"" + a + "\"";
  return line;
}

}  // namespace

bool CSyncLogic::InstallDriver() {
  CVDLog::GetInstance()->Write(kGuiLogTag, 600, "CSyncLogic::InstallDriver", __LINE__, "%s",
                               "VardelSyncHelper load-tun");
  return LockedPrograms()->LoadTun();
}

bool CSyncLogic::FindTapAdapter(std::string& adapter_name) {
  if (!LockedPrograms()->TunPresent()) return false;
  adapter_name = kSyncDevice;
  return true;
}

// The adapter is always kSyncDevice: nothing keeps its name.
bool CSyncLogic::SetSyncParams(const std::string& /*adapter_name*/, const std::string& account,
                               const std::string& sync_path, bool primary) {
  if (account.empty() || Refused(account) || Refused(sync_path) ||
      account.find_first_of(" \t") != std::string::npos || !sync_path.starts_with("/"))
    return false;
  SyncState& s = State();
  std::lock_guard guard(s.lock);
  s.account = account;
  s.sync_path = sync_path;
  s.primary = primary;
  return true;
}

bool CSyncLogic::SetNetKey(const std::string& key) {
  if (!IsNetKey(key)) return false;
  std::lock_guard guard(State().lock);
  State().key = key;
  return true;
}

namespace {

// The network step: the synchronisation program goes first (it cannot work without the net),
// then VardelSyncNet joins the virtual LAN (the helper ends an edge left from before). Called
// with the lock held.
bool NetStep(SyncState& s) {
  std::shared_ptr<SyncPrograms> programs = Programs(s);
  programs->StopSync();
  return programs->StartNet(s.account, s.key,
                            RoleAddress(s.primary ? SyncRole::kPrimary : SyncRole::kSecondary));
}

}  // namespace

bool CSyncLogic::BuildNetBatch() {
  SyncState& s = State();
  std::lock_guard guard(s.lock);
  return NetStep(s);
}

std::vector<std::string> CSyncLogic::PrimaryArgs() {
  return {"-socket", std::to_string(kSyncPort)};
}

std::vector<std::string> CSyncLogic::SecondaryArgs(const std::string& sync_path,
                                                   const std::string& conf_dir, int repeat_s) {
  std::string root = sync_path;
  for (char& c : root)
    if (c == '\\') c = '/';
  const std::string primary =
      std::string("socket://") + kSyncPrimaryAddress + ":" + std::to_string(kSyncPort) + "/";
  // A file changed on both PCs is never left out for ever: the newer one wins, the other is
  // kept beside it as a copy.
  return {"-root", root, "-root", primary, "-logfile", conf_dir + "/trans.log", "-repeat",
          std::to_string(repeat_s), "-silent", "-terse", "-ignore", "Name {~$*.*,.SyncConfig}",
          "-prefer", "newer", "-copyonconflict"};
}

bool CSyncLogic::StartSync() {
  SyncState& s = State();
  std::lock_guard guard(s.lock);
  if (s.running) return true;
  s.running = true;
  if (s.worker.joinable()) s.worker.join();  // a worker that ended on its own
  s.worker = std::thread(&CSyncLogic::Worker, s.sync_path, s.primary);
  return true;
}

void CSyncLogic::Worker(std::string path, bool primary) {
  SyncState& s = State();
  const char* function = primary ? "CSyncLogic::primary_thread" : "CSyncLogic::secondary_thread";
  int misses = 0;
  bool port_was_taken = false;
  std::unique_lock guard(s.lock);
  while (s.running) {
    std::shared_ptr<SyncPrograms> programs = Programs(s);
    const SyncSettings settings = CurrentSettings(s);
    if (!programs->NetRunning()) NetStep(s);
    if (programs->SyncRunning()) {
      misses = 0;
      port_was_taken = false;
    } else {
      // A server that cannot listen serves nobody: the page hears of it at once, not a minute
      // later, and again after the usual rounds while it lasts; the log says it once.
      const bool port_taken = primary && programs->SyncExitCode() == kSyncExitCannotListen;
      if (port_taken && !port_was_taken)
        CVDLog::GetInstance()->Write(kGuiLogTag, 400, function, __LINE__,
                                     "VardelSync cannot listen: port %d of %s is taken by "
                                     "another program",
                                     kSyncPort, kSyncPrimaryAddress);
      if (misses >= settings.miss_limit || (port_taken && !port_was_taken)) {
        misses = 0;
        if (s.dup_ip) {
          // The box is the GUI thread's: the lock is not held while it is handed over and open,
          // so that a stop can end the wait.
          CSyncLogic::DupIpHandler handler = s.dup_ip;
          const uint64_t box = s.box = ++s.last_box;
          guard.unlock();
          handler([box] {
            SyncState& state = State();
            {
              std::lock_guard closed_guard(state.lock);
              if (state.box != box) return;  // a box of a worker that has already ended
              state.box = 0;
            }
            state.wake.notify_all();
          });
          guard.lock();
          s.wake.wait(guard, [&] { return !s.running || s.box != box; });
          s.box = 0;
          if (!s.running) break;
        }
      } else {
        ++misses;
      }
      port_was_taken = port_taken;
      std::vector<std::string> args =
          primary ? PrimaryArgs() : SecondaryArgs(path, settings.conf_dir, settings.repeat_s);
      // The primary serves the folder it is started in; the secondary's paths are absolute.
      const std::string& work_dir = primary ? path : settings.conf_dir;
      CVDLog::GetInstance()->Write(kGuiLogTag, 600, function, __LINE__, "%s",
                                   JoinCommand(args).c_str());
      programs->StartSync(args, work_dir, s.key);
    }
    s.wake.wait_for(guard, settings.round, [&] { return !s.running; });
  }
}

bool CSyncLogic::StopSync() {
  SyncState& s = State();
  std::thread worker;
  std::shared_ptr<SyncPrograms> programs;
  {
    std::lock_guard guard(s.lock);
    if (!s.running) return true;
    s.running = false;
    worker = std::move(s.worker);
    programs = Programs(s);
  }
  s.wake.notify_all();
  if (worker.joinable()) worker.join();
  bool stopped = true;
  if (programs->SyncRunning() || programs->NetRunning()) {
    programs->StopSync();
    stopped = programs->StopNet() && !programs->SyncRunning();
  }
  if (!stopped) {
    std::lock_guard guard(s.lock);
    s.running = true;  // shown as still on; the next stop tries again
    return false;
  }
  return true;
}

bool CSyncLogic::EndLeftovers() {
  std::shared_ptr<SyncPrograms> programs = LockedPrograms();
  programs->StopSync();
  return !programs->NetRunning() || programs->StopNet();
}

bool CSyncLogic::IsRunning() {
  std::lock_guard guard(State().lock);
  return State().running;
}

void CSyncLogic::SetDupIpHandler(DupIpHandler handler) {
  std::lock_guard guard(State().lock);
  State().dup_ip = std::move(handler);
}

void CSyncLogic::SetPrograms(std::shared_ptr<SyncPrograms> programs) {
  std::lock_guard guard(State().lock);
  State().programs = std::move(programs);
}

void CSyncLogic::SetSettings(const SyncSettings& settings) {
  std::lock_guard guard(State().lock);
  State().settings = settings;
  State().programs.reset();
}

SyncSettings CSyncLogic::Settings() {
  std::lock_guard guard(State().lock);
  return CurrentSettings(State());
}

bool CSyncLogic::ParseTransLog(const std::string& csv_name, ILanguages* languages) {
  std::vector<TransLogRow> rows;
  {
    std::ifstream log(Settings().conf_dir + "/trans.log", std::ios::binary);
    if (log) rows = ReadTransLog(log);
  }
  TransLogTexts texts;
  if (languages != nullptr) {
    auto text = [&](const char* key, QString& out) {
      QString value = languages->GetText("UI", key);
      if (!value.isEmpty()) out = value;
    };
    text("SETTING_SYNC_LOG_TIME", texts.time);
    text("SETTING_SYNC_LOG_FILENAME", texts.file_name);
    text("SETTING_SYNC_LOG_OPERATION", texts.operation);
    text("SETTING_SYNC_LOG_DOWNLOAD", texts.download);
    text("SETTING_SYNC_LOG_UPLOAD", texts.upload);
    text("SETTING_SYNC_LOG_DELETE", texts.remove);
    text("SETTING_SYNC_LOG_OTHER", texts.other);
    text("SETTING_SYNC_LOG_CONFLICT", texts.conflict);
  }
  return WriteTransLogCsv(csv_name, rows, texts, GetTextLanguage());
}
