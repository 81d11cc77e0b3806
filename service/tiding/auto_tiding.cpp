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

// A name can be taken between choosing it and moving there; so many fresh choices are tried.
constexpr int kMoveTries = 8;

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// Still being written: modified within the settle time (or stamped in the future).
bool RecentlyModified(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settle =
      std::chrono::duration_cast<std::chrono::nanoseconds>(g_ServiceTimes.tiding_settle).count();
  return Nanoseconds(now) - Nanoseconds(st.st_mtim) < settle;
}

// Both regular files of equal size and equal bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  UniqueFd fa(open(a.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd fb(open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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

// Across file systems: a new file with every write checked, flushed to the disk and of the
// picture's size before the picture is removed. A failed copy is removed again.
int CopyAcross(const std::string& from, const std::string& to) {
  struct stat before;
  if (stat(from.c_str(), &before) != 0) return -1;
  if (CopyFileByStream(from, to, true, before.st_mode & 0777) != 0) return -1;
  struct stat copied, after;
  UniqueFd out(open(to.c_str(), O_RDONLY | O_CLOEXEC));
  bool good = out && fsync(out.Get()) == 0 && fstat(out.Get(), &copied) == 0 &&
              stat(from.c_str(), &after) == 0 && copied.st_size == before.st_size &&
              after.st_size == before.st_size;
  if (!good) {
    unlink(to.c_str());
    return -1;
  }
  return unlink(from.c_str()) == 0 ? 0 : -1;
}

// Moves from to wanted or, when that is taken, to its first free variant; never over a file.
int MoveNoReplace(const std::string& from, const std::string& wanted) {
  for (int tries = 0; tries < kMoveTries; ++tries) {
    const std::string to = MakeUniquePath(wanted);
    if (RenameFileIfExists(from, to) == 0) return 0;
    if (errno == EEXIST) continue;
    if (errno == EXDEV) return CopyAcross(from, to);
    return -1;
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
  const std::string folder = path.substr(0, slash) + "/" + *name;
  if (MakeDirs(folder) != 0) return -1;
  const std::string target = folder + path.substr(slash);
  // The same picture is there already: only the copy in the picture folder goes.
  if (CheckPathExists(target) == 0 && SameBytes(path, target))
    return RemoveFileIfExists(path) == 0 ? 0 : -1;
  return MoveNoReplace(path, target);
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
