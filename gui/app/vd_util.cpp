/*
 * Supplies the GUI with helpers for locale, folders, configuration files, processes, texts and
 * password hashing, and runs shell scripts from the configuration folder. Folder answers start
 * from one program path, either the override or the running executable: the install folder is
 * derived from it, and the configuration folder from that. Nothing derived is cached, so changing
 * the override moves later reads and writes, and it has to be set before the first of them.
 * Services, processes, elevation and the desktop are reached through the platform objects. Scripts
 * are first written as configuration files, then handed to /bin/sh.
 */
#include "gui/app/vd_util.h"

#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/process_run.h"
#include "common/str_util.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"


namespace {

std::mutex g_path_mutex;
std::string g_program_path;  // empty: the running program

std::mutex g_text_log_mutex;

std::string ProgramFile() {
  {
    std::lock_guard<std::mutex> guard(g_path_mutex);
    if (!g_program_path.empty()) return g_program_path;
  }
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the text is built from the length it returns; a failure
  // gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

// Tests the groups this process runs with, not the member list of the group database, so a user
// added to a group counts only after a new login.
bool InGroup(const char* name) {
  struct group* g = getgrnam(name);
  if (!g) return false;
  // getgroups need not list the effective group, hence the separate test.
  if (getegid() == g->gr_gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The second call fails with -1 if the list has outgrown the buffer meanwhile; that counts as
  // not being a member.
  count = getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, g->gr_gid) !=
                          groups.begin() + count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Languages and code sets

int LanguageFromLocale(std::string_view locale) {
  // Cuts off code set and modifier: "zh_CN.UTF-8" becomes "zh_CN". Without either,
  // find_first_not_of is not involved and the whole name is kept.
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  if (name == "zh_CN" || name == "zh_SG") return kLangChineseSimplified;
  if (name == "zh_TW" || name == "zh_HK" || name == "zh_MO") return kLangChineseTrad;
  return kLangEnglish;
}

// The first variable that is set and not empty decides, even when it means English: LC_ALL=C hides
// LANG=zh_CN.
int GetSystemLanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LanguageFromLocale(value);
  }
  return kLangEnglish;
}

std::optional<QString> Utf8ToWide(std::string_view text) {
  QStringDecoder decode(QStringDecoder::Utf8);
  // The decoder works only when its result is turned into a QString, so hasError must be asked
  // after this line. Malformed input gives no value instead of replacement characters.
  QString out = decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decode.hasError()) return std::nullopt;
  return out;
}

std::string WideToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// ---------------------------------------------------------------------------------------------
// Folders and files

void CVDUtil::SetProgramPath(const std::string& program_file) {
  std::lock_guard<std::mutex> guard(g_path_mutex);
  g_program_path = program_file;
}

// For "/opt/app/bin/gui" the program folder is "/opt/app/bin" and the install folder "/opt/app",
// which puts the configuration in "/opt/app/conf".
std::string CVDUtil::GetInstallDir(bool program_folder) {
  std::string folder = GetParentPath(ProgramFile());
  return program_folder ? folder : GetParentPath(folder);
}

std::string CVDUtil::GetConfDir() { return GetInstallDir(false) + "/conf"; }

std::string CVDUtil::GetSystemDir() { return "/usr/bin"; }

// True only for what this process can open for reading. A folder opens read-only too, so fstat has
// to rule it out.
bool CVDUtil::FileExists(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

bool CVDUtil::IsDirectory(const std::string& path) { return CheckDirExists(path) == 0; }

// Makes the last level only; a missing parent or an existing folder gives false.
bool CVDUtil::CreateFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

// A negative length writes the whole text, and one beyond its end is cut to the text's size. The
// mode 0600 applies only when the file is created.
bool CVDUtil::WriteConfFile(const std::string& name, const std::string& text, int length) {
  size_t size = length < 0 ? text.size() : std::min(text.size(), static_cast<size_t>(length));
  std::string path = GetConfDir() + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), size);
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) ok = false;
  return ok;
}

bool CVDUtil::DeleteConfFile(const std::string& name) {
  std::string path = GetConfDir() + "/" + name;
  // The result of unlink is ignored: what counts is whether the path is still there, so a file
  // that never existed counts as deleted.
  unlink(path.c_str());
  return CheckPathExists(path) != 0;
}

bool CVDUtil::AppendTextLog(const std::string& text) {
  // Keeps the entries of different threads whole, as WriteAll may need several writes for one
  // text.
  std::lock_guard<std::mutex> guard(g_text_log_mutex);
  std::string path = GetConfDir() + "/Vardel.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

bool CVDUtil::IsAllowedFolder(const std::string& path) {
  // The counterparts of the first platform's system folders: programs, their data, the
  // system's own configuration and the kernel's views.
  static const char* const kSystemFolders[] = {"bin",  "boot", "dev",  "etc",  "lib", "lib32",
                                               "lib64", "libx32", "opt", "proc", "run", "sbin",
                                               "sys",  "usr",  "var"};
  // Only the first component is compared, and as a whole: "/usr/local/x" gives "usr" and is
  // refused, while "/library" passes although it begins with "lib".
  size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return false;  // "" or the root
  std::string first = path.substr(start, path.find('/', start) - start);
  return std::none_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                      [&](const char* name) { return first == name; });
}

QString CVDUtil::TrimTrailingBackslash(const QString& path) {
  // The size test keeps the root: "//" ends as "/", and "a//" as "a".
  QString out = path;
  while (out.size() > 1 && out.endsWith(u'/')) out.chop(1);
  return out;
}

std::string CVDUtil::ToSlashPath(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// ---------------------------------------------------------------------------------------------
// System and processes

bool CVDUtil::IsVistaOrLater() { return true; }

bool CVDUtil::IsUacEnabled() { return true; }

bool CVDUtil::IsRunAsAdmin() {
  // Asked once and kept for the life of the process.
  static const bool elevated = geteuid() == 0;
  return elevated;
}

// Tells whether the user belongs to a customary administrator group, which can be true while
// IsRunAsAdmin is false.
bool CVDUtil::IsUserAdmin() {
  return geteuid() == 0 || InGroup("sudo") || InGroup("wheel") || InGroup("admin");
}

bool CVDUtil::IsServiceAutoStart() { return GuiServiceManager()->IsEnabled("Vardel"); }

bool CVDUtil::IsProcessRunning(const std::string& name) {
  return GuiProcessTable()->IsRunning(name);
}

bool CVDUtil::KillProcess(const std::string& name) { return GuiProcessTable()->Kill(name); }

// Without wait the answer is "ERROR" whether or not the start worked. With wait it is the
// program's output, or "ERROR" when no result could be had.
std::string CVDUtil::RunCmd(const std::vector<std::string>& argv, const std::string& work_dir,
                            bool wait, bool /*show*/) {
  if (!wait) {
    StartDetached(argv, work_dir);
    return "ERROR";
  }
  std::optional<ProcessResult> result = RunAndCapture(argv, work_dir);
  return result ? result->output : std::string("ERROR");
}

int CVDUtil::RunElevated(const std::string& program, const std::vector<std::string>& params,
                         bool wait) {
  // The first platform's error numbers, which the callers test.
  switch (GuiElevatedRunner()->Run(program, params, wait)) {
    case ElevatedResult::kDone: return 0;
    case ElevatedResult::kRefused: return 1223;
    case ElevatedResult::kDenied: return 5;
    case ElevatedResult::kNotFound: break;
  }
  // Reached for kNotFound and for a value the switch does not list.
  return 2;
}

int CVDUtil::AllowWindowMessage(unsigned /*message*/) { return 1; }

// Returns at once. The five seconds start when the window's thread takes up the queued call, so
// that thread must run an event loop.
void CVDUtil::PostMessageDelayed(QObject* window) {
  if (!window) return;
  // The timer must live in the window's thread; the window as context drops it if the window
  // goes first.
  QMetaObject::invokeMethod(
      window,
      [window] {
        // "close" is looked up by name, so the object must have it as a slot or invokable method.
        QTimer::singleShot(5000, window, [window] { QMetaObject::invokeMethod(window, "close"); });
      },
      Qt::QueuedConnection);
}

void CVDUtil::OpenUrl(const std::string& address, bool /*force_ie*/) {
  // Only blanks and double quotes are encoded; a "%20" already in the address stays as it is.
  std::string url = ::ReplaceAll(::ReplaceAll(address, " ", "%20"), "\"", "%22");
  if (CVDConfig::GetInstance()->GetDebugOn() == "true")
    CVDLog::GetInstance()->Write(kGuiLogTag, kGuiLogInfo, "CVDUtil::OpenUrl", __LINE__,
                                 "Open URL: %s", ("xdg-open " + url).c_str());
  GuiDesktopOpener()->Open(url);
}

bool CVDUtil::IsNetworkAlive() { return GuiNetworkStatus()->IsAlive(); }

// ---------------------------------------------------------------------------------------------
// Texts

std::string CVDUtil::IntToString(int value) { return ::IntToString(value); }

// Replaces until no occurrence is left: "a////b" with "//" to "/" goes through "a///b" and "a//b"
// to "a/b", where a single pass would stop at "a//b".
std::string CVDUtil::ReplaceAll(const std::string& text, const std::string& search,
                                const std::string& replacement) {
  // A replacement holding the search text would be found again for ever: one pass then.
  if (search.empty() || replacement.find(search) != std::string::npos)
    return ::ReplaceAll(text, search, replacement);
  std::string out = text;
  size_t from = 0;
  for (size_t at; (at = out.find(search, from)) != std::string::npos;) {
    out.replace(at, search.size(), replacement);
    // The text before the replaced part is unchanged and held no occurrence, so the next one
    // can only start where it overlaps the replacement; no need to rescan from the beginning.
    from = at >= search.size() - 1 ? at - (search.size() - 1) : 0;
  }
  return out;
}

QString CVDUtil::GetBetween(const QString& text, const QString& first_marker,
                            const QString& second_marker) {
  qsizetype first = text.indexOf(first_marker);
  if (first < 0) return {};
  qsizetype start = first + first_marker.size();
  qsizetype second = text.indexOf(second_marker);
  // Also catches a missing second marker, since -1 is below any start. For "id=42;" with "id=" and
  // ";", start is 3 and second is 5, which gives "42".
  if (second < start) return {};
  return text.mid(start, second - start);
}

QString CVDUtil::GetCategoryName(const QString& key) {
  return GetCategoryName(key, GetSystemLanguage());
}

// Keys are case-sensitive. Any language but simplified Chinese gets the English name, and an
// unknown key gives the word "null", not a null QString.
QString CVDUtil::GetCategoryName(const QString& key, int language) {
  struct Category {
    const char* key;
    const char* chinese;
    const char* english;
  };
  static const Category kCategories[] = {
      {"PICTURE", "照片", "Photos"},  {"MUSIC", "音乐", "Music"},     {"VIDEO", "视频", "Videos"},
      {"DOCUMENT", "文档", "Files"}, {"INSTANT", "即拍即传", "Album"},
  };
  for (const Category& c : kCategories)
    if (key == QLatin1String(c.key))
      return QString::fromUtf8(language == kLangChineseSimplified ? c.chinese : c.english);
  return QStringLiteral("null");
}

// The whole address must match. The domain is one label, an ending of two or three letters and
// optionally two more: ".com" and ".com.cn" fit, ".info" does not.
bool CVDUtil::IsValidEmail(const std::string& address) {
  static const std::regex pattern(
      "([0-9A-Za-z\\-_\\.]+)@([0-9A-Za-z\\-_]+\\.[A-Za-z]{2,3}(\\.[A-Za-z]{2})?)");
  return std::regex_match(address, pattern);
}

// Encodes every UTF-8 byte, letters and digits included, with lower-case hex digits: "a" becomes
// "%61" and "é" becomes "%c3%a9".
QString CVDUtil::UrlEncode(const QString& text) {
  static const char kHex[] = "0123456789abcdef";
  QByteArray bytes = text.toUtf8();
  QString out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up would give a negative index.
    auto b = static_cast<unsigned char>(c);
    out += u'%';
    out += QLatin1Char(kHex[b >> 4]);
    out += QLatin1Char(kHex[b & 15]);
  }
  return out;
}

QString CVDUtil::AnsiToWString(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string CVDUtil::ConvertCharset(const std::string& to_code_set,
                                    const std::string& from_code_set, const std::string& text) {
  return ::ConvertCharset(from_code_set, to_code_set, text);
}

// ---------------------------------------------------------------------------------------------
// Password hash

std::string CVDUtil::GetCryptSalt() { return CVDConfig::GetInstance()->GetCryptSalt(); }

std::optional<std::string> CVDUtil::Md5Crypt(const std::string& password,
                                             const std::string& salt) {
  // crypt_r keeps its working state and the returned text in this block, so the hash must be
  // copied before the block is freed. It is large, hence the heap.
  auto data = std::make_unique<struct crypt_data>();
  std::string setting = "$1$" + salt + "$";
  const char* hash = crypt_r(password.c_str(), setting.c_str(), data.get());
  // libcrypt answers a failure with null or a text starting with "*".
  if (!hash || hash[0] != '$') return std::nullopt;
  std::string out(hash);
  if (out.size() > 63) out.resize(63);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Scripts

int CBatchScript::Run() {
  if (!CVDUtil::WriteConfFile(file_name_, text_)) return -1;
  // As an argument of the shell the file needs no execute permission, which its mode 0600 does not
  // give.
  std::optional<ProcessResult> result =
      RunAndCapture({"/bin/sh", CVDUtil::GetConfDir() + "/" + file_name_});
  // Gives what the script started a moment to come up before the caller goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return result ? 0 : -1;
}

// Waits for the script and returns the codes of CVDUtil::RunElevated, or -1 when the file could
// not be written.
int CBatchScript::RunElevated() {
  if (!CVDUtil::WriteConfFile(file_name_, text_)) return -1;
  return CVDUtil::RunElevated("/bin/sh", {CVDUtil::GetConfDir() + "/" + file_name_}, true);
}
