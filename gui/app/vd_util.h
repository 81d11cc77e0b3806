// The GUI's stateless helpers: folders of the installation, elevation and process tests, console
// and elevated program runs, small files in the configuration folder, the e-mail test, URL
// encoding, the password hash and the text conversions between the local code set, UTF-8 and
// wide text (QString).
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_text.h"

class QObject;

// Language numbers of the configuration, the language files and the skins.
inline constexpr int kLangChineseSimplified = 0;
inline constexpr int kLangEnglish = 1;
inline constexpr int kLangChineseTrad = 2;

// Language of a locale name such as "zh_CN.UTF-8": zh_CN and zh_SG simplified Chinese, zh_TW,
// zh_HK and zh_MO traditional Chinese, anything else English.
int LanguageFromLocale(std::string_view locale);
// The system's language, from the locale of the environment (LC_ALL, LC_MESSAGES, LANG).
int GetSystemLanguage();

// nullopt for text that is not valid UTF-8.
std::optional<QString> Utf8ToWide(std::string_view text);
std::string WideToUtf8(const QString& text);

class CVDUtil {
 public:
  // --- Folders and files. Paths use "/".
  // The program file whose folder the other folders derive from; empty (the default) means
  // the running program (/proc/self/exe). Tests point it into their own tree.
  static void SetProgramPath(const std::string& program_file);
  // The folder of the program file with program_folder, else its parent (the installation).
  static std::string GetInstallDir(bool program_folder);
  static std::string GetConfDir();  // installation folder + "/conf"
  static std::string GetSystemDir();
  static bool FileExists(const std::string& path);
  static bool IsDirectory(const std::string& path);
  static bool CreateFolder(const std::string& path);
  // Replaces configuration folder + "/" + name with the text (length -1: all of it), 0600;
  // true when the whole text was written.
  static bool WriteConfFile(const std::string& name, const std::string& text, int length = -1);
  // True when configuration folder + "/" + name is gone afterwards.
  static bool DeleteConfFile(const std::string& name);
  // Appends to configuration folder + "/Vardel.log" under a process-wide lock; false when the
  // file cannot be opened or the text was not stored whole.
  static bool AppendTextLog(const std::string& text);
  // False for the root folder and for anything inside the system's own folders (usr, etc,
  // var, opt, boot and the like), where user data must not be synchronised.
  static bool IsAllowedFolder(const std::string& path);
  // Removes trailing "/" (the root "/" stays).
  static QString TrimTrailingBackslash(const QString& path);
  static std::string ToSlashPath(const std::string& path);  // every "\\" becomes "/"

  // --- System and processes.
  static bool IsVistaOrLater();   // always true: elevation goes through a prompt (pkexec)
  static bool IsUacEnabled();     // always true, for the same reason
  static bool IsRunAsAdmin();     // effective user root; computed once
  static bool IsUserAdmin();      // root, or a member of "sudo", "wheel" or "admin"
  static bool IsServiceAutoStart();  // the service manager starts "Vardel" by itself
  // A process (not a zombie) whose program name equals name, ignoring case.
  static bool IsProcessRunning(const std::string& name);
  // Kills (SIGKILL) the processes of that name that belong to our own user and waits briefly
  // for them to go; true when none of that name runs any more.
  static bool KillProcess(const std::string& name);
  // Runs argv (argv[0] taken from the system folders unless it holds "/") and returns its
  // output with standard error merged; "ERROR" when it cannot be started, and also without
  // wait (the program then runs on with its output discarded). show is kept for callers
  // written for a windowed system; a console program here has no window.
  static std::string RunCmd(const std::vector<std::string>& argv, const std::string& work_dir = {},
                            bool wait = true, bool show = false);
  // Runs program with params as root (pkexec). 0 when started (and, with wait, when it
  // has ended), 1223 when the user refused the prompt, 5 when pkexec could not obtain the
  // right, 2 when pkexec or the program cannot be found or started.
  static int RunElevated(const std::string& program, const std::vector<std::string>& params,
                         bool wait);
  // Nothing filters messages between our own processes here; always 1.
  static int AllowWindowMessage(unsigned message);
  // Calls the window's close() 5000 ms later in its own thread; nothing for a null window or
  // one destroyed meanwhile.
  static void PostMessageDelayed(QObject* window);
  // Opens the address in the user's browser; blanks and double quotes are percent-encoded
  // first. force_ie only had a meaning on the first platform.
  static void OpenUrl(const std::string& address, bool force_ie = false);
  // Whether the machine has a network: an up, non-loopback adapter with an address.
  static bool IsNetworkAlive();

  // --- Texts.
  static std::string IntToString(int value);
  // Replaces the first occurrence of search again and again until none is left, so a run of
  // doubled separators collapses to one. A replacement that holds search (which would never
  // end) gets a single left-to-right pass instead.
  static std::string ReplaceAll(const std::string& text, const std::string& search,
                                const std::string& replacement);
  // The text between the end of the first first_marker and the next second_marker; else empty.
  static QString GetBetween(const QString& text, const QString& first_marker,
                            const QString& second_marker);
  // Folder names of the media categories ("PICTURE", "MUSIC", "VIDEO", "DOCUMENT",
  // "INSTANT") in the system's language; "null" for any other key.
  static QString GetCategoryName(const QString& key);
  static QString GetCategoryName(const QString& key, int language);
  static bool IsValidEmail(const std::string& address);
  // UTF-8 bytes of the text, every byte as "%" and two lower-case hex digits.
  static QString UrlEncode(const QString& text);
  static QString AnsiToWString(const std::string& text);
  // iconv from one code set to another; the text comes back unchanged when the conversion
  // cannot be opened or fails.
  static std::string ConvertCharset(const std::string& to_code_set,
                                    const std::string& from_code_set, const std::string& text);

  // --- Password hash (MD5-crypt "$1$").
  static std::string GetCryptSalt();  // the "CryptSalt" setting, "pomtek" unless changed
  // "$1$" + salt + "$" + 22 characters; nullopt when the hash cannot be made.
  static std::optional<std::string> Md5Crypt(const std::string& password, const std::string& salt);
};

// A shell script written into the configuration folder and run.
class CBatchScript {
 public:
  explicit CBatchScript(std::string file_name) : file_name_(std::move(file_name)) {}
  std::string& Text() { return text_; }
  const std::string& FileName() const { return file_name_; }
  // Writes the script and runs it with /bin/sh, waiting for it; 0 when it was written and run,
  // -1 when the file could not be written or the shell not started.
  int Run();
  // Writes the script and runs it as root (pkexec /bin/sh, waiting); the result of
  // CVDUtil::RunElevated, or -1 when the file could not be written.
  int RunElevated();

 private:
  std::string text_;
  std::string file_name_;
};
