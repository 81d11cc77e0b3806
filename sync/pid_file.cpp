#include "sync/pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "common/file_util.h"
#include "common/unique_fd.h"

namespace {

// A pid file is a line of two numbers; anything longer is not one of ours.
constexpr size_t kMaxPidFileSize = 64;

std::string Proc(pid_t pid) { return "/proc/" + std::to_string(pid); }

// Whether pid's real and effective user are uid ("Uid:" of its status: real, effective,
// saved, file system). The status is readable for every process, dumpable or not.
bool RunBy(pid_t pid, uid_t uid) {
  std::ifstream status(Proc(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    return static_cast<bool>(ids >> real >> effective) && real == uid && effective == uid;
  }
  return false;
}

}  // namespace

bool WritePidFile(const std::string& path, pid_t pid) {
  std::optional<unsigned long long> start = ProcessStartTime(pid);
  if (!start) return false;
  const std::string temp = path + ".new";
  // Whatever is in the way (a FIFO would make the open wait) is replaced, never written to.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  const std::string text = std::to_string(pid) + " " + std::to_string(*start) + "\n";
  if (!out || !WriteAll(out.Get(), text.data(), text.size()) || out.Reset() != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<PidFileEntry> ReadPidFile(const std::string& path) {
  // Not blocking: a FIFO opens at once and is then refused by its type.
  UniqueFd in(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!in || fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kMaxPidFileSize))
    return std::nullopt;
  char buffer[kMaxPidFileSize + 1];
  ssize_t n = 0;
  while ((n = read(in.Get(), buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0 || static_cast<size_t>(n) > kMaxPidFileSize) return std::nullopt;
  std::istringstream text(std::string(buffer, static_cast<size_t>(n)));
  long pid = 0;
  if (!(text >> pid) || pid <= 1 || pid > INT_MAX) return std::nullopt;
  PidFileEntry entry{static_cast<pid_t>(pid), std::nullopt};
  unsigned long long start = 0;
  if (text >> start) entry.start = start;
  return entry;
}

std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  std::ifstream stat(Proc(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold anything; the fields after its last ')' are plain:
  // state is the 3rd field of the line, the start time the 22nd.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) fields >> field;
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

std::optional<bool> RunsProgram(pid_t pid, const std::string& program) {
  char target[PATH_MAX + 16];
  const ssize_t n = readlink((Proc(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n < 0 && (errno == EACCES || errno == EPERM)) return std::nullopt;
  if (n <= 0) return false;
  std::string exe(target, static_cast<size_t>(n));
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - std::string_view(" (deleted)").size());
  char* real = realpath(program.c_str(), nullptr);
  const std::string wanted = real != nullptr ? real : program;
  std::free(real);
  return exe == wanted;
}

std::optional<pid_t> RunningProgram(const std::string& pid_file, const std::string& program,
                                    uid_t uid) {
  std::optional<PidFileEntry> entry = ReadPidFile(pid_file);
  if (!entry || !RunBy(entry->pid, uid)) return std::nullopt;
  const std::string proc = Proc(entry->pid);
  // The kernel keeps 15 characters of the name.
  std::ifstream comm(proc + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name != program.substr(program.rfind('/') + 1).substr(0, 15)) return std::nullopt;
  const std::optional<bool> runs = RunsProgram(entry->pid, program);
  // Hidden (not dumpable) and not root: the user, the name and the start time tell.
  if (runs ? !*runs : !entry->start) return std::nullopt;
  // Checked last: the number may have been reused while the rest was looked at.
  if (entry->start && ProcessStartTime(entry->pid) != entry->start) return std::nullopt;
  return entry->pid;
}
