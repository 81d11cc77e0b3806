/*
 * Looks for a newer program version and fetches its installer, on one worker thread for timed
 * rounds and one for checks the user asks for. A round reads the signed page, compares versions,
 * may ask the user, then downloads and proves the installer. busy_ lets one round run at a time.
 * When the window must answer, the worker clears event_, makes the callback and sleeps until
 * SetEvent or Stop sets it. lock_ guards these flags and wake_ announces their changes, so lock_
 * must be free during callbacks, transfers and the modal notice.
 */
#include "gui/update/update_check.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "common/str_util.h"
#include "gui/app/folders.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"
#include "gui/update/update_dlgs.h"
#include "vardel_version.h"

namespace {

// Used as the limit for fetching and reading signatures; it must agree with the size the signature
// check demands.
constexpr size_t kSignatureSize = 64;

// A plain text search, not a JSON parser: the value must follow its colon without a space, and
// escapes stay as they are. In {"version":"1.2"} the colon is at 10, so the value runs from 12 up
// to the quote at 15. A missing key gives an empty string, a missing closing quote the rest of the
// page.
std::string ValueAfterKey(std::string_view page, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t at = page.find(quoted);
  if (at == std::string_view::npos) return {};
  const size_t colon = page.find(":\"", at);
  if (colon == std::string_view::npos) return {};
  const size_t start = colon + 2;
  const size_t end = page.find('"', start);
  return std::string(page.substr(start, end == std::string_view::npos ? end : end - start));
}

// Up to four numbers, each the leading digits of its part (atoi: none counts as 0).
std::array<long, 4> VersionNumbers(std::string_view text) {
  // Parts that are absent stay 0 and a fifth part is ignored: "2.1.rc" gives 2, 1, 0, 0.
  std::array<long, 4> numbers{};
  size_t part = 0;
  size_t pos = 0;
  while (part < numbers.size()) {
    const size_t dot = text.find('.', pos);
    const std::string piece(text.substr(pos, dot == std::string_view::npos ? dot : dot - pos));
    numbers[part++] = std::atol(piece.c_str());
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return numbers;
}

std::string DataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is passed over, as the XDG base directory rules ask.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return base + "/Vardel";
}

// The folder, private to the user; its parents as the desktop makes them.
bool MakePrivateFolder(const std::string& folder) {
  // Results are ignored for the parents, since most exist already; a parent that could not be made
  // shows up as a failure of the last mkdir.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1))
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused even when it
  // leads to a directory.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // An existing folder open to others is narrowed: 0755 & 0077 leaves 0055, so chmod is called,
  // and its failure fails the whole call.
  return (info.st_mode & 0077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// Writes beside the target and renames at the end, so a reader of path finds the old content or
// the complete new one. The mode is set while the file is still empty, before any byte could be
// read by others.
bool WritePrivateFile(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".part";
  std::FILE* file = std::fopen(temp.c_str(), "wbe");
  if (file == nullptr) return false;
  ::fchmod(::fileno(file), 0600);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fflush(file) == 0 && ok;
  // The call stands before "&& ok" so that the file is closed even after a failed write. Closing
  // can itself report a write error, so it counts too.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is read so that an overlong file is noticed: with limit 64, a
  // longer file yields 65 bytes and fails the signature's size test instead of passing as its
  // first 64.
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool SameHex(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The installer and its signature go together, so that no signature stays behind for a later file.
// A file that is not there is no error.
void DeleteInstaller(const std::string& path) {
  std::remove(path.c_str());
  std::remove(CUpdateCheck::SignaturePathOf(path).c_str());
}

}  // namespace

UpdateInfo ParseUpdateInfo(std::string_view page) {
  UpdateInfo info;
  info.version = ValueAfterKey(page, "version");
  info.down = ValueAfterKey(page, "down");
  // The search resumes at the slash just put in, which cannot match again by itself, so the loop
  // moves on: "a\/b\/c" becomes "a/b/c".
  for (size_t at = info.down.find("\\/"); at != std::string::npos; at = info.down.find("\\/", at))
    info.down.replace(at, 2, "/");
  info.md5 = ValueAfterKey(page, "md5");
  info.size = ValueAfterKey(page, "size");
  return info;
}

bool IsNewerVersion(std::string_view current, std::string_view page) {
  if (current.empty() || page.empty()) return false;
  const auto mine = VersionNumbers(current);
  const auto theirs = VersionNumbers(page);
  // The first differing part decides, as a number: 1.10 is newer than 1.9. "1.2" and "1.2.0" are
  // equal, so neither is newer.
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i] != theirs[i]) return theirs[i] > mine[i];
  return false;
}

std::optional<uint64_t> SizeFromText(std::string_view size_text) {
  const std::string text = TrimString(size_text);
  double number = 0;
  // from_chars does not depend on the locale, so the decimal point is a dot everywhere. It also
  // accepts "inf" and "nan", which the next test turns away.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number,
                                            std::chars_format::fixed);
  if (error != std::errc() || !std::isfinite(number) || number < 0) return std::nullopt;
  std::string unit = TrimLeft(std::string_view(end, text.data() + text.size() - end));
  StrToUpper(unit.data());
  static const struct {
    const char* name;
    double bytes;
  } kUnits[] = {{"B", 1.0},          {"BYTE", 1.0},        {"BYTES", 1.0},
                {"K", 1024.0},       {"KB", 1024.0},       {"KIB", 1024.0},
                {"M", 1048576.0},    {"MB", 1048576.0},    {"MIB", 1048576.0},
                {"G", 1073741824.0}, {"GB", 1073741824.0}, {"GIB", 1073741824.0}};
  for (const auto& known : kUnits) {
    if (unit != known.name) continue;
    const double bytes = number * known.bytes;
    // The bound also keeps the sum in DownloadLimit within 64 bits.
    if (bytes >= 0x1p62) return std::nullopt;  // no installer is that big
    // Rounded up so that part of a byte is not lost: "0.1 KB" is 102.4 and gives 103.
    return static_cast<uint64_t>(std::ceil(bytes));
  }
  return std::nullopt;  // a bare number says nothing of its unit
}

uint64_t DownloadLimit(std::string_view size_text) {
  constexpr uint64_t kMiB = 1024 * 1024;
  const std::optional<uint64_t> size = SizeFromText(size_text);
  if (!size) return 512 * kMiB;
  // For "10 MB" this is 10485760 + 1048576 + 1048576 = 12582912 bytes. The margin allows for a
  // size that was rounded for display.
  return *size + *size / 10 + kMiB;
}

void CMD5::Update(const void* bytes, size_t count) { state_.Update(bytes, count); }

void CMD5::UpdateFromFile(std::istream& stream) {
  char piece[1024];
  while (stream) {
    stream.read(piece, sizeof piece);
    // The last read usually comes up short and fails the stream, yet its bytes count: 2500 bytes
    // arrive as 1024, 1024 and 452.
    if (stream.gcount() > 0) Update(piece, static_cast<size_t>(stream.gcount()));
  }
}

void CMD5::Final() {
  // A filled hex_ marks the digest as finished. Bytes passed to Update afterwards no longer change
  // what HexDigest returns.
  if (hex_.empty()) hex_ = MD5HexDigest(state_);
}

std::string CMD5::HexDigest() {
  Final();
  return hex_;
}

UpdateSettings DefaultUpdateSettings(const std::string& page_url) {
  UpdateSettings settings;
  settings.page_url = page_url;
  settings.current_version = VARDEL_VERSION;
  settings.folder = DataFolder();
  settings.key_path = InstallFolder(false) + "/share/vardel/update-key.pem";
  return settings;
}

// transfer_ takes its limits from settings_, not from the moved-from parameter; this works because
// settings_ is declared before it.
CUpdateCheck::CUpdateCheck(ILanguages* languages, UpdateSettings settings)
    : languages_(languages), settings_(std::move(settings)), transfer_(settings_.limits) {
  if (languages_ != nullptr) languages_->AddRef();
  if (!settings_.next_interval) {
    settings_.next_interval = [] {
      static std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
      // The longest pause is 1800000 + 8639 * 10000 = 88190000 ms, about 24.5 hours. The spread
      // keeps many running programs from asking at the same moment.
      return std::chrono::milliseconds(1800000 + (random() % 8640) * 10000);
    };
  }
  notice_runner_ = [this](const QString& version) {
    CUpdateNoticeDlg notice(languages_);
    notice.SetNewVersion(version);
    return notice.DoModal();
  };
}

CUpdateCheck::~CUpdateCheck() {
  // The workers must be joined before the reference to languages_ is given back and the members go
  // away.
  Stop();
  if (languages_ != nullptr) languages_->Release();
}

// Ends both workers for good, since alive_ is not set again. The flags change first, so a woken
// worker sees the stop; then the transfer is ended, as a join could otherwise last as long as the
// download. It may be called twice, but not from a worker, which would join itself.
void CUpdateCheck::Stop() {
  {
    std::lock_guard guard(lock_);
    alive_ = false;
    event_ = true;  // a worker waiting for the user returns
  }
  wake_.notify_all();
  transfer_.Stop();
  if (automatic_thread_.joinable()) automatic_thread_.join();
  if (demand_thread_.joinable()) demand_thread_.join();
}

bool CUpdateCheck::Stopping() {
  std::lock_guard guard(lock_);
  return !alive_;
}

bool CUpdateCheck::Busy() {
  std::lock_guard guard(lock_);
  return busy_;
}

void CUpdateCheck::StartAutomatic() {
  if (automatic_thread_.joinable() || Stopping()) return;
  if (settings_.page_url.empty()) {
    TellNoPage();
    return;
  }
  automatic_thread_ = std::thread([this] { UpdateThread(1); });
}

bool CUpdateCheck::StartOnDemand() {
  {
    std::lock_guard guard(lock_);
    if (busy_ || !alive_) return false;
    // Claimed here and not in the new thread, so that a second request is refused even before the
    // thread runs. RunOnDemand gives it back.
    busy_ = true;
  }
  // The previous on-demand worker has cleared the busy flag: it is at its end.
  if (demand_thread_.joinable()) demand_thread_.join();
  demand_thread_ = std::thread([this] { UpdateThread(0); });
  return true;
}

void CUpdateCheck::UpdateThread(int automatic) {
  if (automatic == 1)
    RunAutomatic();
  else
    RunOnDemand();
}

void CUpdateCheck::RunAutomatic() {
  if (!SleepFor(settings_.first_delay)) return;
  for (;;) {
    const std::chrono::milliseconds interval = settings_.next_interval();
    {
      std::unique_lock lock(lock_);
      // Waits for an on-demand check to finish, then claims busy_ under the same lock, so the two
      // workers cannot both take it.
      wake_.wait(lock, [this] { return !busy_ || !alive_; });
      if (!alive_) return;
      busy_ = true;
    }
    std::optional<int> state = transfer_state_ ? transfer_state_() : std::nullopt;
    if (state && (*state == 3 || *state == 4))
      VDLOG_INFO("update check: files are moving; this round is skipped");
    else
      CheckUpdate(1);
    // Given back before the pause, so that the user can start a check during the long interval. A
    // skipped round also waits a full interval.
    ClearBusy();
    if (!SleepFor(interval)) return;
  }
}

void CUpdateCheck::RunOnDemand() {
  if (settings_.page_url.empty())
    TellNoPage();
  else
    CheckUpdate(0);
  // busy_ stays set during the hold, so repeated requests within these seconds are refused.
  SleepFor(settings_.on_demand_hold);
  ClearBusy();
}

void CUpdateCheck::TellNoPage() {
  std::lock_guard guard(lock_);
  if (!told_no_page_)
    VDLOG_INFO("update check: no update page is configured (UpdateURL); no check is made");
  told_no_page_ = true;
}

void CUpdateCheck::ClearBusy() {
  {
    std::lock_guard guard(lock_);
    busy_ = false;
  }
  // The automatic worker may be waiting for busy_ to clear.
  wake_.notify_all();
}

bool CUpdateCheck::SleepFor(std::chrono::milliseconds time) {
  std::unique_lock lock(lock_);
  // wake_ is shared, so other events wake this wait as well; the predicate sends it back to sleep
  // for the remaining time unless the checker was stopped.
  return !wake_.wait_for(lock, time, [this] { return !alive_; });
}

void CUpdateCheck::ResetEvent() {
  std::lock_guard guard(lock_);
  // After Stop the event must stay set, or the WaitEvent that follows would sleep forever and Stop
  // would hang in its join.
  if (alive_) event_ = false;
}

void CUpdateCheck::SetEvent() {
  {
    std::lock_guard guard(lock_);
    event_ = true;
  }
  wake_.notify_all();
}

bool CUpdateCheck::WaitEvent() {
  std::unique_lock lock(lock_);
  wake_.wait(lock, [this] { return event_; });
  // Stop sets the event too, so alive_ tells an answer from the window apart from a stop. There is
  // no timeout: the worker waits as long as the user does.
  return alive_;
}

std::string CUpdateCheck::NewVersion() {
  std::lock_guard guard(lock_);
  return new_version_;
}

void CUpdateCheck::CheckUpdate(int automatic) {
  std::optional<UpdateInfo> info = FetchUpdateInfo();
  // Without a proven, complete page the check ends without a callback, even one the user asked
  // for; OnNoUpdate is kept for a real comparison.
  if (!info || !info->Complete()) return;
  ProcessUpdateInfo(*info, automatic);
}

std::optional<UpdateInfo> CUpdateCheck::FetchUpdateInfo() {
  // Asked before any transfer, so that without a key no request goes out.
  if (!HasKey()) return std::nullopt;
  std::optional<std::string> page = transfer_.FetchPage(settings_.page_url);
  if (!page) return std::nullopt;
  // Without the page's own signature an installer the maker signed long ago could be offered
  // under any version: the signature binds the version to the installer's digest.
  std::optional<std::string> signature =
      transfer_.FetchPage(settings_.page_url + ".sig", kSignatureSize);
  // A signature that could not be fetched becomes an empty string, which fails the size test and
  // so refuses the page. Parsing starts only after the page is proven.
  const SignatureResult result =
      VerifyBytesSignature(settings_.key_path, *page, signature.value_or(std::string()));
  if (result != SignatureResult::kGood) {
    VDLOG_WARNING("update check: the update page is refused: %s", SignatureResultText(result));
    return std::nullopt;
  }
  return ParseUpdateInfo(*page);
}

bool CUpdateCheck::HasKey() {
  if (HasUpdateKey(settings_.key_path)) return true;
  std::lock_guard guard(lock_);
  // Without the maker's key nothing could be proven: no update at all.
  if (!told_no_key_)
    VDLOG_WARNING("update check: no update key at %s; updates are not looked for",
                  settings_.key_path.c_str());
  told_no_key_ = true;
  return false;
}

void CUpdateCheck::ProcessUpdateInfo(const UpdateInfo& info, int automatic) {
  const std::string& current = settings_.current_version;
  if (info.version == current) {
    std::remove(VersionFilePath().c_str());
    if (automatic == 0 && callback_ != nullptr) callback_->OnNoUpdate();
    return;
  }
  {
    std::lock_guard guard(lock_);
    // Stored before the callback, because ShowUpdateNotice reads it on the window's thread. An
    // older version on the page is recorded as well.
    new_version_ = info.version.substr(0, 99);
  }
  if (!IsNewerVersion(current, info.version)) {
    if (automatic == 0 && callback_ != nullptr) callback_->OnNoUpdate();
    return;
  }
  if (IsNoticeWanted() && callback_ != nullptr) {
    // The event is cleared before the callback; cleared afterwards, it could wipe out an answer
    // that came at once, and the worker would wait for another.
    ResetEvent();
    {
      std::lock_guard guard(lock_);
      // An earlier refusal must not count for this notice. Anything but kNoticeDeclined, including
      // this 0, lets the download go on.
      notice_result_ = 0;
    }
    callback_->OnUpdateAvailable();
    if (!WaitEvent()) return;
    // This guard ends with the if block. DownloadUpdate takes lock_ again, which would deadlock if
    // it were still held.
    std::lock_guard guard(lock_);
    if (notice_result_ == kNoticeDeclined) return;
  }
  DownloadUpdate(info.down, info.md5, info.size);
}

// Only a stored value other than 0 turns the notice off, and the download then starts without
// asking. An unreadable registry or a missing value means the user is asked.
bool CUpdateCheck::IsNoticeWanted() {
  std::shared_ptr<Registry> registry = GuiRegistry();
  if (!registry->Open()) return true;
  std::optional<uint32_t> value = registry->ReadDword("UpdateNotice");
  return !value || *value == 0;
}

int CUpdateCheck::DownloadToFile(const std::string& path, const std::string& url,
                                 uint64_t max_bytes) {
  return transfer_.DownloadToFile(path, url, max_bytes);
}

// Returns 1 once a proven installer and its signature are in the folder, otherwise 0. Up to five
// attempts follow each other without a pause, each fetching the installer anew; a stop is noticed
// between them.
int CUpdateCheck::DownloadUpdate(const std::string& down, const std::string& md5,
                                 const std::string& size) {
  if (!HasKey()) return 0;
  if (!MakePrivateFolder(settings_.folder)) {
    VDLOG_WARNING("update check: cannot make the folder %s", settings_.folder.c_str());
    return 0;
  }
  const std::string file = InstallerPath();
  const uint64_t limit = DownloadLimit(size);
  for (int attempt = 0; attempt < 5 && !Stopping(); ++attempt) {
    if (DownloadToFile(file, down, limit) != 0) {
      // What came of a failed or overlong transfer is nobody's installer.
      DeleteInstaller(file);
      continue;
    }
    // The signature is fetched by the same rules as the installer, and must be 64 bytes.
    std::optional<std::string> signature = transfer_.FetchPage(down + ".sig", kSignatureSize);
    if (!VerifyInstaller(md5, file, signature.value_or(std::string()))) continue;
    // The signature is present here, since an absent one fails VerifyInstaller. It is kept for
    // VerifyInstallerForRun, and an installer without it would be refused there, so a failed write
    // discards both.
    if (!WritePrivateFile(SignaturePathOf(file), *signature)) {
      DeleteInstaller(file);
      continue;
    }
    if (callback_ != nullptr) {
      ResetEvent();
      callback_->OnUpdateDownloaded();
      // A stop during the wait still returns 1: the installer stays in the folder, but
      // OnUpdateReady is not called.
      if (!WaitEvent()) return 1;
      callback_->OnUpdateReady();
    }
    return 1;
  }
  return 0;
}

// The MD5 goes first and tells a damaged transfer from a refused installer in the log; the
// signature alone proves the origin. A file that does not open is hashed as empty input.
bool CUpdateCheck::VerifyInstaller(const std::string& md5, const std::string& path,
                                   const std::string& signature) {
  CMD5 digest;
  {
    std::ifstream in(path, std::ios::binary);
    digest.UpdateFromFile(in);
  }
  bool good = SameHex(digest.HexDigest(), md5);
  if (!good) {
    VDLOG_WARNING("update check: the installer's MD5 does not match the page");
  } else {
    const SignatureResult result = VerifyFileSignature(settings_.key_path, path, signature);
    good = result == SignatureResult::kGood;
    if (!good) VDLOG_WARNING("update check: installer refused: %s", SignatureResultText(result));
  }
  if (!good) DeleteInstaller(path);
  return good;
}

bool CUpdateCheck::VerifyInstallerForRun(const std::string& installer,
                                         const std::string& key_path) {
  // A missing signature file counts as an empty signature. Every result but kGood deletes the
  // installer, a missing key included.
  std::optional<std::string> signature = ReadSmallFile(SignaturePathOf(installer), kSignatureSize);
  const SignatureResult result =
      VerifyFileSignature(key_path, installer, signature.value_or(std::string()));
  if (result == SignatureResult::kGood) return true;
  VDLOG_WARNING("update: the installer is not run: %s", SignatureResultText(result));
  DeleteInstaller(installer);
  return false;
}

void CUpdateCheck::ShowUpdateNotice() {
  const QString version = QString::fromStdString(NewVersion());
  // Runs without lock_, as the dialog may stay open for long and the workers need the lock
  // meanwhile.
  const int result = notice_runner_(version);
  {
    std::lock_guard guard(lock_);
    notice_result_ = result;
  }
  // Comes after the result is stored, because the woken worker reads notice_result_ straight away.
  SetEvent();
}
