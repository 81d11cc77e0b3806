// The GUI's settings: one process-wide store over "vd_config.cfg" (section "vd_config") in the
// configuration folder. It keeps the last value read or written of each key, serialises file
// access with one lock, and restores the configuration folder's default files from the
// "roaming" folder beside the program when they are missing.
#pragma once

#include <mutex>
#include <string>
#include <vector>

enum class ConfigKey { kLanguage, kRemPass, kSyncAsPrimary, kSyncOn, kSyncPath, kGlobalLoggerOn,
                       kUpdateURL, kDebugOn };

class CVDConfig {
 public:
  // Created (and loaded) on first use; DestroyInstance ends it at program exit.
  static CVDConfig* GetInstance();
  static void DestroyInstance();

  CVDConfig();  // loads; IsLoaded tells the result
  ~CVDConfig();
  CVDConfig(const CVDConfig&) = delete;
  CVDConfig& operator=(const CVDConfig&) = delete;

  bool IsLoaded() const { return loaded_; }

  // Getters read the key from the file (a missing key gives its default; a value is at most
  // 511 bytes) and return it. Every access takes the lock; it is recursive, so a caller that
  // already holds it (as Load does) may call them too.
  std::string GetLanguage();        // default "-1"
  std::string GetRemPass();         // "false"
  std::string GetSyncOn();          // "false"
  std::string GetSyncPath();        // ""
  std::string GetSyncAsPrimary();   // "false"
  std::string GetGlobalLoggerOn();  // "true"
  std::string GetDebugOn();         // "false"
  std::string GetUpdateURL();       // the build setting
  std::string GetCryptSalt();       // "pomtek": salt of the password hash
  std::string GetHotspotKey();      // kDefaultHotspotKey: pass phrase of the Wi-Fi hotspot
  static constexpr const char* kDefaultHotspotKey = "58203947";
  // The token by which the registration service knows this client (32 lowercase hex digits).
  std::string GetRegisterCheck();
  std::string GetBannerHost();      // "": the banner shows the local page
  // "WebHost": the product's web host of registration, the e-mail share and the pages of the
  // tray menu ("host[:port]" or an address); "": none.
  std::string GetWebHost();
  // "BlogHost": the product's blog host, where the tray's feedback page ("/book") lives; "": none.
  std::string GetBlogHost();

  // Setters keep the value and write it to the file. False when the value holds a line break
  // (it would add lines to the file), or the file is there but cannot be read (it is then left
  // as it is), or it cannot be written.
  bool SetLanguage(const std::string& value);
  bool SetRemPass(const std::string& value);
  bool SetSyncOn(const std::string& value);
  bool SetSyncPath(const std::string& value);
  bool SetSyncAsPrimary(const std::string& value);

  // The value last read or written, without touching the file.
  std::string LastValue(ConfigKey key);

  // False when a default file is missing from the configuration folder or vd_config.cfg cannot
  // be read; else reads Language, RemPass, SyncOn, SyncAsPrimary, SyncPath, GlobalLoggerOn and
  // DebugOn.
  bool Load();
  bool FilesExist();     // every default file is in the configuration folder
  bool DefaultsExist();  // every default file is in the program folder's "roaming" folder
  // Copies the missing default files from "roaming", never over an existing file; the result
  // is FilesExist afterwards (false at once when the defaults are not all there).
  bool RestoreDefaults();

  std::recursive_mutex& Lock() { return lock_; }
  const std::vector<std::string>& DefaultFiles() const { return default_files_; }
  static std::string FilePath();  // configuration folder + "/vd_config.cfg"

 private:
  std::string Read(const char* key, const char* default_value, std::string& member);
  bool Write(const char* key, const std::string& value, std::string& member);

  bool loaded_ = false;
  std::string language_;
  std::string rem_pass_;
  std::string sync_as_primary_;
  std::string sync_on_;
  std::string sync_path_;
  std::string global_logger_on_;
  std::string update_url_;
  std::string crypt_salt_;
  std::string hotspot_key_;
  std::string register_check_;
  std::string banner_host_;
  std::string web_host_;
  std::string blog_host_;
  std::string debug_on_;
  std::recursive_mutex lock_;
  std::vector<std::string> default_files_;
};
