#include "service/tiding/auto_tiding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file_util.h"
#include "common/unique_fd.h"
#include "service/db/db_accessors.h"
#include "service/gui_requests/auto_tiding_table.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"

namespace {

// The highest variant number tried for a taken name.
constexpr unsigned kMaxVariant = 1000000;

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// Still being written: modified within the settle time (or stamped in the future).
bool RecentlyModified(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settle =
      std::chrono::duration_cast<std::chrono::nanoseconds>(g_ServiceTimes.tiding_settle).count();
  return Nanoseconds(now) - Nanoseconds(st.st_mtim) < settle;
}

// Both regular files (no links) of equal size and equal bytes.
bool SameBytes(int dir_a, const std::string& a, int dir_b, const std::string& b) {
  UniqueFd fa(openat(dir_a, a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  UniqueFd fb(openat(dir_b, b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat sa, sb;
  if (!fa || !fb || fstat(fa.Get(), &sa) != 0 || fstat(fb.Get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  static thread_local char ba[65536], bb[65536];
  for (;;) {
    ssize_t n = read(fa.Get(), ba, sizeof ba);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return read(fb.Get(), bb, 1) == 0;
    if (!ReadAll(fb.Get(), bb, static_cast<size_t>(n)) || std::memcmp(ba, bb, n) != 0)
      return false;
  }
}

enum class Moved { kDone, kTaken, kFailed };

// Into a date folder on another file system (a mount point): a new file with every write
// checked, flushed to the disk and of the picture's size before the picture is removed. A
// failed copy is removed again.
Moved CopyAcross(int from_dir, const std::string& name, int to_dir, const std::string& to) {
  UniqueFd in(openat(from_dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat before;
  if (!in || fstat(in.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return Moved::kFailed;
  UniqueFd out(openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      before.st_mode & 0777));
  if (!out) return errno == EEXIST ? Moved::kTaken : Moved::kFailed;
  static thread_local char buffer[65536];
  bool good = fchmod(out.Get(), before.st_mode & 0777) == 0;
  while (good) {
    ssize_t n = read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      good = n == 0;
      break;
    }
    good = WriteAll(out.Get(), buffer, static_cast<size_t>(n));
  }
  struct stat copied, after;
  good = good && fsync(out.Get()) == 0 && fstat(out.Get(), &copied) == 0 &&
         fstat(in.Get(), &after) == 0 && copied.st_size == before.st_size &&
         after.st_size == before.st_size;
  good = out.Reset() == 0 && good;
  if (!good) {
    unlinkat(to_dir, to.c_str(), 0);
    return Moved::kFailed;
  }
  return unlinkat(from_dir, name.c_str(), 0) == 0 ? Moved::kDone : Moved::kFailed;
}

// The name itself, then name + ".(N)." + extension (or name + ".(N)" without one), N from 0.
std::string NameVariant(const std::string& name, unsigned n) {
  const size_t dot = name.find_last_of('.');
  std::string variant = name + ".(" + std::to_string(n) + ")";
  if (dot != std::string::npos) variant += name.substr(dot);
  return variant;
}

Moved MoveOnce(int from_dir, const std::string& name, int to_dir, const std::string& to) {
  if (renameat2(from_dir, name.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0)
    return Moved::kDone;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: a link refuses an existing name just the same.
    if (linkat(from_dir, name.c_str(), to_dir, to.c_str(), 0) == 0)
      return unlinkat(from_dir, name.c_str(), 0) == 0 ? Moved::kDone : Moved::kFailed;
  }
  if (errno == EEXIST) return Moved::kTaken;
  if (errno == EXDEV) return CopyAcross(from_dir, name, to_dir, to);
  return Moved::kFailed;
}

// Moves name from one folder to the other under its own name or, when that is taken, its
// first free variant; never over a file.
int MoveNoReplace(int from_dir, const std::string& name, int to_dir) {
  for (unsigned n = 0; n <= kMaxVariant; ++n) {
    const std::string to = n == 0 ? name : NameVariant(name, n - 1);
    struct stat st;
    if (fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    // The name can be taken between the test and the move: then the next one.
    switch (MoveOnce(from_dir, name, to_dir, to)) {
      case Moved::kDone: return 0;
      case Moved::kTaken: continue;
      case Moved::kFailed: return -1;
    }
  }
  return -1;
}

}  // namespace

std::optional<std::string> DateFolderName(const std::string& date_time) {
  if (date_time.size() < 10 || (date_time.size() > 10 && date_time[10] != ' ')) return {};
  for (size_t i = 0; i < 10; ++i) {
    bool colon = i == 4 || i == 7;
    if (colon ? date_time[i] != ':' : (date_time[i] < '0' || date_time[i] > '9')) return {};
  }
  const int year = std::stoi(date_time.substr(0, 4));
  const int month = std::stoi(date_time.substr(5, 2));
  const int day = std::stoi(date_time.substr(8, 2));
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return {};
  std::string name = date_time.substr(0, 10);
  name[4] = name[7] = '-';
  return name;
}

int GetPictureDate(const std::string& path, ExifInfo& info) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return -1;
  const bool read = LoadJpegMarkers(info, file);
  std::fclose(file);
  return read && info.exif_found ? 0 : -1;
}

int MoveFileToDateFolder(const std::string& path, const ExifInfo& info) {
  const std::optional<std::string> name = DateFolderName(info.date_time);
  const size_t slash = path.find_last_of('/');
  if (!name || slash == std::string::npos) return -1;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string file = path.substr(slash + 1);
  UniqueFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return -1;
  if (mkdirat(dir.Get(), name->c_str(), 0755) != 0 && errno != EEXIST) return -1;
  // The real folder of that name and never a link there: the picture stays inside the
  // picture folder.
  UniqueFd date(openat(dir.Get(), name->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!date) return -1;
  // The same picture is there already: only the copy in the picture folder goes.
  if (SameBytes(dir.Get(), file, date.Get(), file))
    return unlinkat(dir.Get(), file.c_str(), 0) == 0 ? 0 : -1;
  return MoveNoReplace(dir.Get(), file, date.Get());
}

void TidingFolderByDate(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (g_StopFlag) return;
    if (IsHiddenName(name)) continue;
    const std::string path = folder + "/" + name;
    // A link would no longer point where it did once moved; only regular files are pictures.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || RecentlyModified(st)) continue;
    ExifInfo info;
    if (GetPictureDate(path, info) == 0) MoveFileToDateFolder(path, info);
  }
}

int TidingPass() {
  std::string status;
  if (GetTidingStatusByType(kTidingByDate, status) != 0) return -1;
  if (status != "1") return 0;
  DefaultShareDirs dirs;
  ParseDefaultDir(dirs);
  std::vector<std::string> names;
  if (ListFolderFiles(dirs.def_pic, false, names) == 0) TidingFolderByDate(dirs.def_pic, names);
  return 0;
}

void StartAutoTiding() {
  if (CreateAutoTidingTable() != 0) return;
  while (!g_StopFlag) {
    if (TidingPass() != 0) return;
    if (!SleepUnlessStopped(g_ServiceTimes.tiding_period)) return;
  }
}
