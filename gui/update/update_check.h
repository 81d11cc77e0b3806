// The update check: fetches the update information page and its signature, compares the version
// it names with the program's own, asks the user through a notice, downloads the installer into
// the user's data folder (no further than the page's size) and proves it (MD5 of the page, then
// the maker's Ed25519 signature). The main window hears of it only through IUpdateCallback and
// runs the installer at exit.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/md5.h"
#include "gui/update/installer_signature.h"
#include "common/update_transfer.h"

class ILanguages;

// All four are called on the checker's worker thread; an implementation posts the work to its
// own thread and returns at once.
class IUpdateCallback {
 public:
  virtual ~IUpdateCallback() = default;
  virtual void OnUpdateReady() = 0;       // after OnUpdateDownloaded was acknowledged
  virtual void OnNoUpdate() = 0;          // a check the user asked for found nothing newer
  virtual void OnUpdateAvailable() = 0;   // call ShowUpdateNotice on the window's thread
  virtual void OnUpdateDownloaded() = 0;  // record it, then SetEvent
};

// The parsed page; a check goes on only when all four are non-empty.
struct UpdateInfo {
  std::string down;
  std::string version;
  std::string size;
  std::string md5;
  bool Complete() const {
    return !down.empty() && !version.empty() && !size.empty() && !md5.empty();
  }
};

// Reads "version", "down", "md5" and "size" from the page (in effect a JSON object of four
// strings, in any order); "\/" in the address becomes "/".
UpdateInfo ParseUpdateInfo(std::string_view page);
// Whether page names a later version than current: up to four dot-separated numbers each.
bool IsNewerVersion(std::string_view current, std::string_view page);
// The page's "size" (a display text such as "10 MB" or "1.5 KiB") in bytes; nullopt when it is
// not a number with a unit.
std::optional<uint64_t> SizeFromText(std::string_view text);
// How much of the installer is read before the download is given up: the page's size plus 10 %
// and 1 MiB, or 512 MiB when the size cannot be read.
uint64_t DownloadLimit(std::string_view size_text);

// RFC 1321 MD5, as the check computes it over the installer.
class CMD5 {
 public:
  void Update(const void* bytes, size_t count);
  // Reads the stream to its end in pieces of 1024 bytes; a stream that did not open adds nothing.
  void UpdateFromFile(std::istream& stream);
  void Final();
  std::string HexDigest();  // 32 lower-case hexadecimal digits; finishes the digest once

 private:
  Md5State state_;
  std::string hex_;
};

struct UpdateSettings {
  std::string page_url;         // "UpdateURL"; empty: no check at all
  std::string current_version;  // "%d.%d.%d.%d"
  std::string folder;           // where the version file and the installer live
  std::string key_path;         // the maker's public key (PEM)
  std::chrono::milliseconds first_delay{10000};
  std::chrono::milliseconds on_demand_hold{5000};
  // The pause after an automatic round: 30 minutes plus 0 to 8639 times 10 s.
  std::function<std::chrono::milliseconds()> next_interval;
  UpdateTransferLimits limits;
};

// The program's own version, the data folder ($XDG_DATA_HOME/Vardel) and the installed key
// (installation folder + "/share/vardel/update-key.pem"), with the given page.
UpdateSettings DefaultUpdateSettings(const std::string& page_url);

class CUpdateCheck {
 public:
  static constexpr int kNoticeDeclined = 2;  // IDCANCEL

  CUpdateCheck(ILanguages* languages, UpdateSettings settings);
  // Stops the workers (a transfer in flight is ended, a wait for the user is given up) and
  // waits for them; nothing runs on the checker afterwards.
  ~CUpdateCheck();
  CUpdateCheck(const CUpdateCheck&) = delete;
  CUpdateCheck& operator=(const CUpdateCheck&) = delete;

  void SetCallback(IUpdateCallback* callback) { callback_ = callback; }
  // The transfer state asked before an automatic round (nullopt: the request object cannot
  // be had); a round is skipped while files move (states 3 and 4).
  void SetTransferState(std::function<std::optional<int>()> query) {
    transfer_state_ = std::move(query);
  }
  // Runs the notice modally with the new version text and returns its result; by default the
  // notice dialog. Tests replace it.
  void SetNoticeRunner(std::function<int(const QString&)> runner) {
    notice_runner_ = std::move(runner);
  }

  bool Busy();
  // The automatic worker: the first check after first_delay, then one per interval.
  void StartAutomatic();
  // One check the user asked for; false (and nothing started) while a check runs.
  bool StartOnDemand();
  // On the window's thread, for OnUpdateAvailable: runs the notice and wakes the worker.
  void ShowUpdateNotice();
  // The window's acknowledgement of OnUpdateDownloaded.
  void SetEvent();
  // The version of the last page that named another version.
  std::string NewVersion();
  void Stop();

  // The pieces of one check.
  void CheckUpdate(int automatic);
  // The page counts only with the maker's signature of its exact bytes at page_url + ".sig":
  // it binds the version to the installer's digest.
  std::optional<UpdateInfo> FetchUpdateInfo();
  void ProcessUpdateInfo(const UpdateInfo& info, int automatic);
  bool IsNoticeWanted();
  int DownloadUpdate(const std::string& down, const std::string& md5, const std::string& size);
  int DownloadToFile(const std::string& path, const std::string& url, uint64_t max_bytes);
  // The file must match md5 (any case) and carry the maker's signature; a file that fails
  // either is deleted.
  bool VerifyInstaller(const std::string& md5, const std::string& path,
                       const std::string& signature);

  std::string VersionFilePath() const { return settings_.folder + "/VardelUpdateVerSion.ini"; }
  std::string InstallerPath() const { return InstallerPathIn(settings_.folder); }
  static std::string InstallerPathIn(const std::string& folder) { return folder + "/Vardel"; }
  // The signature kept beside the installer for the check at exit.
  static std::string SignaturePathOf(const std::string& installer) { return installer + ".sig"; }
  // The check right before the installer runs: the file as it is now against its kept
  // signature. A file that fails is deleted with its signature.
  static bool VerifyInstallerForRun(const std::string& installer, const std::string& key_path);

 private:
  void UpdateThread(int automatic);
  void RunAutomatic();
  void RunOnDemand();
  bool SleepFor(std::chrono::milliseconds time);  // false when stopped
  bool WaitEvent();                               // false when stopped
  void ResetEvent();
  void ClearBusy();
  void TellNoPage();  // logged once
  bool HasKey();      // logged once when not
  bool Stopping();

  ILanguages* languages_;
  UpdateSettings settings_;
  IUpdateCallback* callback_ = nullptr;
  std::function<std::optional<int>()> transfer_state_;
  std::function<int(const QString&)> notice_runner_;
  UpdateTransfer transfer_;

  std::mutex lock_;  // the event, busy, alive and the new version
  std::condition_variable wake_;
  bool event_ = false;
  bool busy_ = false;
  bool alive_ = true;
  int notice_result_ = 1;
  std::string new_version_;
  bool told_no_key_ = false;
  bool told_no_page_ = false;

  std::thread automatic_thread_;
  std::thread demand_thread_;
};
