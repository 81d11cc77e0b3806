/*
 * Keeps the GUI's settings in one INI file and mirrors each key in a member. Getters go through
 * Read, which opens the file anew on each call; setters go through Write, which changes one key
 * and saves the whole file. Both hold the lock from start to end, so accesses through the same
 * object do not interleave. LastValue returns the mirrored member alone, and RestoreDefaults
 * supplies the files that Load insists on.
 */
#include "gui/app/vd_config.h"

#include "common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "gui/app/ini_file.h"
#include "gui/app/vd_util.h"

#ifndef VARDEL_UPDATE_URL
// A build that does not define the address gets an empty default for UpdateURL.
#define VARDEL_UPDATE_URL ""
#endif

namespace {

constexpr const char* kSection = "vd_config";
constexpr const char* kFileName = "vd_config.cfg";
constexpr size_t kMaxValue = 511;  // what a 512-byte read buffer holds

std::unique_ptr<CVDConfig> g_config;

// Cut to at most kMaxValue bytes without splitting a UTF-8 character.
std::string Bounded(std::string value) {
  if (value.size() <= kMaxValue) return value;
  // value[n] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
  // would fall inside a character, so n moves back to that character's lead byte. A three-byte
  // character at 510 to 512 moves n from 511 to 510 and is dropped whole.
  size_t n = kMaxValue;
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  value.resize(n);
  return value;
}

}  // namespace

CVDConfig* CVDConfig::GetInstance() {
  if (!g_config) g_config = std::make_unique<CVDConfig>();
  return g_config.get();
}

// Pointers taken from GetInstance earlier are dangling after this; a later GetInstance builds a
// new store and loads it again.
void CVDConfig::DestroyInstance() { g_config.reset(); }

CVDConfig::CVDConfig()
    : default_files_{"banner_ch.gif",    "banner_en.gif",    "banner_tw.gif",
                     "banner_ch@2x.gif", "banner_en@2x.gif", "banner_tw@2x.gif",
                     "HtmlDlg.htm",      kFileName} {
  // Load goes through default_files_, so it can run only after the initialiser list has filled it.
  loaded_ = Load();
}

CVDConfig::~CVDConfig() = default;

std::string CVDConfig::FilePath() { return CVDUtil::GetConfDir() + "/" + kFileName; }

// Stores the result in member as well as returning it, so a missing key leaves its default there
// for LastValue. The default passes through Bounded like a value from the file.
std::string CVDConfig::Read(const char* key, const char* default_value, std::string& member) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::optional<QString> value =
      IniFile::Load(FilePath()).Value(QString::fromLatin1(kSection), QString::fromLatin1(key));
  member = Bounded(value ? value->toStdString() : std::string(default_value));
  return member;
}

bool CVDConfig::Write(const char* key, const std::string& value, std::string& member) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Tested before the member changes, so a refused value leaves LastValue as it was.
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  // Set before the file is touched: when reading or saving then fails, Write returns false but
  // LastValue already gives the new value.
  member = value;
  std::string path = FilePath();
  // A file that cannot be read would be replaced by one holding this key alone.
  std::optional<IniFile> file = IniFile::Read(path);
  return file &&
         file->SetValue(QString::fromLatin1(kSection), QString::fromLatin1(key),
                        QString::fromStdString(value)) &&
         file->Save(path);
}

// LanguageFromSetting treats the default "-1" as a negative setting, which leaves the choice to
// the system's language.
std::string CVDConfig::GetLanguage() { return Read("Language", "-1", language_); }
std::string CVDConfig::GetRemPass() { return Read("RemPass", "false", rem_pass_); }
std::string CVDConfig::GetSyncOn() { return Read("SyncOn", "false", sync_on_); }
std::string CVDConfig::GetSyncPath() { return Read("SyncPath", "", sync_path_); }
std::string CVDConfig::GetSyncAsPrimary() {
  return Read("SyncAsPrimary", "false", sync_as_primary_);
}
std::string CVDConfig::GetGlobalLoggerOn() {
  return Read("GlobalLoggerOn", "true", global_logger_on_);
}
std::string CVDConfig::GetDebugOn() { return Read("DebugOn", "false", debug_on_); }
std::string CVDConfig::GetBannerHost() { return Read("BannerHost", "", banner_host_); }
std::string CVDConfig::GetWebHost() { return Read("WebHost", "", web_host_); }
std::string CVDConfig::GetBlogHost() { return Read("BlogHost", "", blog_host_); }
std::string CVDConfig::GetUpdateURL() { return Read("UpdateURL", VARDEL_UPDATE_URL, update_url_); }
std::string CVDConfig::GetCryptSalt() { return Read("CryptSalt", "pomtek", crypt_salt_); }
std::string CVDConfig::GetHotspotKey() { return Read("HotspotKey", kDefaultHotspotKey, hotspot_key_); }
std::string CVDConfig::GetRegisterCheck() {
  return Read("RegisterCheck", "5d41402abc4b2a76b9719d911017c592", register_check_);
}

bool CVDConfig::SetLanguage(const std::string& value) {
  return Write("Language", value, language_);
}
bool CVDConfig::SetRemPass(const std::string& value) { return Write("RemPass", value, rem_pass_); }
bool CVDConfig::SetSyncOn(const std::string& value) { return Write("SyncOn", value, sync_on_); }
bool CVDConfig::SetSyncPath(const std::string& value) {
  return Write("SyncPath", value, sync_path_);
}
bool CVDConfig::SetSyncAsPrimary(const std::string& value) {
  return Write("SyncAsPrimary", value, sync_as_primary_);
}

// Members start empty and are filled only by Read or Write. Load does not read UpdateURL, so
// kUpdateURL gives empty text until GetUpdateURL has run.
std::string CVDConfig::LastValue(ConfigKey key) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  switch (key) {
    case ConfigKey::kLanguage: return language_;
    case ConfigKey::kRemPass: return rem_pass_;
    case ConfigKey::kSyncAsPrimary: return sync_as_primary_;
    case ConfigKey::kSyncOn: return sync_on_;
    case ConfigKey::kSyncPath: return sync_path_;
    case ConfigKey::kGlobalLoggerOn: return global_logger_on_;
    case ConfigKey::kUpdateURL: return update_url_;
    case ConfigKey::kDebugOn: return debug_on_;
  }
  return {};
}

bool CVDConfig::Load() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The getters cannot report an unreadable file, so it is tested here first. On failure none of
  // them runs and the members stay as they are.
  if (!FilesExist() || !IniFile::Read(FilePath())) return false;
  // Called for their effect on the members; the returned texts are not needed. Each takes the lock
  // again, which works because it is recursive.
  GetLanguage();
  GetRemPass();
  GetSyncOn();
  GetSyncAsPrimary();
  GetSyncPath();
  GetGlobalLoggerOn();
  GetDebugOn();
  return true;
}

bool CVDConfig::FilesExist() {
  std::string folder = CVDUtil::GetConfDir();
  for (const std::string& name : default_files_)
    if (!CVDUtil::FileExists(folder + "/" + name)) return false;
  return true;
}

bool CVDConfig::DefaultsExist() {
  std::string folder = CVDUtil::GetInstallDir(true) + "/roaming";
  for (const std::string& name : default_files_)
    if (!CVDUtil::FileExists(folder + "/" + name)) return false;
  return true;
}

bool CVDConfig::RestoreDefaults() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Checked before anything is created, so an incomplete "roaming" folder leaves the configuration
  // folder untouched.
  if (!DefaultsExist()) return false;
  std::string folder = CVDUtil::GetConfDir();
  if (!CVDUtil::IsDirectory(folder)) CVDUtil::CreateFolder(folder);
  std::string roaming = CVDUtil::GetInstallDir(true) + "/roaming";
  for (const std::string& name : default_files_) {
    std::string target = folder + "/" + name;
    struct stat st;
    // lstat looks at a link itself, so even a link whose target is gone counts as present and is
    // not replaced.
    if (lstat(target.c_str(), &st) != 0) CopyFileByStream(roaming + "/" + name, target, true, 0600);
  }
  // The settings are not read here; a caller that wants the members filled calls Load afterwards.
  return FilesExist();
}
