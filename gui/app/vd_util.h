// CVDUtil: the GUI's stateless helpers under the names its windows use. Each forwards to the
// module of its topic: folders.h (folders and files), processes.h and gui_platform.h (system
// and processes), desktop.h, texts.h, password_hash.h; the local code set conversions are in
// common/local_text.h and the scripts in batch_script.h.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "common/charset.h"
#include "common/local_text.h"
#include "common/str_util.h"
#include "gui/app/batch_script.h"
#include "gui/app/desktop.h"
#include "gui/app/folders.h"
#include "gui/app/gui_platform.h"
#include "gui/app/password_hash.h"
#include "gui/app/processes.h"
#include "common/system_language.h"
#include "gui/app/texts.h"

class QObject;

class CVDUtil {
 public:
  // --- Folders and files. Paths use "/".
  static void SetProgramPath(const std::string& program_file) { ::SetProgramPath(program_file); }
  static std::string GetInstallDir(bool program_folder) { return InstallFolder(program_folder); }
  static std::string GetConfDir() { return ConfFolder(); }
  static std::string GetSystemDir() { return SystemFolder(); }
  static bool FileExists(const std::string& path) { return IsReadableFile(path); }
  static bool IsDirectory(const std::string& path) { return IsFolder(path); }
  static bool CreateFolder(const std::string& path) { return MakeFolder(path); }
  static bool WriteConfFile(const std::string& name, const std::string& text, int length = -1) {
    return ::WriteConfFile(name, text, length);
  }
  static bool DeleteConfFile(const std::string& name) { return ::DeleteConfFile(name); }
  static bool AppendTextLog(const std::string& text) { return ::AppendTextLog(text); }
  static bool IsAllowedFolder(const std::string& path) { return ::IsAllowedFolder(path); }
  // The name comes from the first platform, whose separator was "\\"; here it removes
  // trailing "/".
  static QString TrimTrailingBackslash(const QString& path) { return TrimTrailingSlashes(path); }
  static std::string ToSlashPath(const std::string& path) { return ::ToSlashPath(path); }

  // --- System and processes.
  // Always true: elevation here goes through a prompt, as it did there from Vista on with UAC.
  static bool IsVistaOrLater() { return true; }
  static bool IsUacEnabled() { return true; }
  static bool IsRunAsAdmin() { return RunsAsRoot(); }
  static bool IsUserAdmin() { return IsAdminUser(); }
  static bool IsServiceAutoStart() { return GuiServiceManager()->IsEnabled("Vardel"); }
  static bool IsProcessRunning(const std::string& name) {
    return GuiProcessTable()->IsRunning(name);
  }
  static bool KillProcess(const std::string& name) { return GuiProcessTable()->Kill(name); }
  // show is kept for callers written for a windowed system; a console program has no window.
  static std::string RunCmd(const std::vector<std::string>& argv, const std::string& work_dir = {},
                            bool wait = true, bool /*show*/ = false) {
    return RunConsoleProgram(argv, work_dir, wait);
  }
  static int RunElevated(const std::string& program, const std::vector<std::string>& params,
                         bool wait) {
    return RunElevatedProgram(program, params, wait);
  }
  // Nothing filters messages between our own processes here.
  static int AllowWindowMessage(unsigned /*message*/) { return 1; }
  static void PostMessageDelayed(QObject* window) { CloseWindowLater(window); }
  // force_ie only had a meaning on the first platform.
  static void OpenUrl(const std::string& address, bool /*force_ie*/ = false) {
    OpenAddress(address);
  }
  static bool IsNetworkAlive() { return GuiNetworkStatus()->IsAlive(); }

  // --- Texts.
  static std::string IntToString(int value) { return ::IntToString(value); }
  static std::string ReplaceAll(const std::string& text, const std::string& search,
                                const std::string& replacement) {
    return ReplaceUntilGone(text, search, replacement);
  }
  static QString GetBetween(const QString& text, const QString& first_marker,
                            const QString& second_marker) {
    return TextBetween(text, first_marker, second_marker);
  }
  // In the system's language, or the one given.
  static QString GetCategoryName(const QString& key) {
    return CategoryName(key, GetSystemLanguage());
  }
  static QString GetCategoryName(const QString& key, int language) {
    return CategoryName(key, language);
  }
  static bool IsValidEmail(const std::string& address) { return ::IsValidEmail(address); }
  static QString UrlEncode(const QString& text) { return PercentEncodeAll(text); }
  static QString AnsiToWString(const std::string& text) { return LocalToWide(text); }
  // From one code set to another, in the order of common's ConvertCharset; the text comes back
  // unchanged when the conversion cannot be opened or fails.
  static std::string ConvertCharset(const std::string& from_code_set,
                                    const std::string& to_code_set, const std::string& text) {
    return ::ConvertCharset(from_code_set, to_code_set, text);
  }

  // --- Password hash (MD5-crypt "$1$").
  static std::string GetCryptSalt() { return PasswordSalt(); }
  static std::optional<std::string> Md5Crypt(const std::string& password,
                                             const std::string& salt) {
    return ::Md5Crypt(password, salt);
  }
};
