#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/process_table.h"

namespace {

// How long Kill waits for the killed processes to leave the table.
constexpr int kKillChecks = 100;
constexpr std::chrono::milliseconds kKillCheckPause{20};

// The start of a /proc file (stat and cmdline hold what is needed in their first 4 KiB); plain
// reads, since streams cost more than the read itself over a whole process table.
std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class ProcTable : public ProcessTable {
 public:
  bool IsRunning(const std::string& name) override {
    std::string wanted = Lower(name);
    for (const ProcessEntry& p : ListProcesses())
      if (!p.zombie && Lower(p.name) == wanted) return true;
    return false;
  }

  bool Kill(const std::string& name) override {
    std::string wanted = Lower(name);
    const uid_t me = getuid();
    const pid_t self = getpid();
    bool found = false;
    for (const ProcessEntry& p : ListProcesses()) {
      if (p.zombie || Lower(p.name) != wanted) continue;
      found = true;
      if (p.uid == me && p.pid != self) kill(p.pid, SIGKILL);
    }
    // Nothing of that name ran: no second look at the table (the GUI's start does this twice).
    if (!found) return true;
    // A killed process leaves the list a moment later.
    for (int i = 0; i < kKillChecks; ++i) {
      if (!IsRunning(name)) return true;
      std::this_thread::sleep_for(kKillCheckPause);
    }
    return !IsRunning(name);
  }
};

}  // namespace

std::unique_ptr<ProcessTable> MakeProcessTable() { return std::make_unique<ProcTable>(); }

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  DIR* dir = opendir("/proc");
  if (!dir) return list;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string base = std::string("/proc/") + entry->d_name;
    struct stat st;
    if (stat(base.c_str(), &st) != 0) continue;
    ProcessEntry p;
    p.pid = static_cast<pid_t>(pid);
    p.uid = st.st_uid;
    // "pid (comm) state ...": the comm may hold blanks and parentheses, the state follows the
    // last ")".
    std::string stat_text = ReadSmallFile(base + "/stat");
    size_t open_paren = stat_text.find('(');
    size_t close_paren = stat_text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren)
      continue;
    std::string comm = stat_text.substr(open_paren + 1, close_paren - open_paren - 1);
    p.zombie = close_paren + 2 < stat_text.size() &&
               (stat_text[close_paren + 2] == 'Z' || stat_text[close_paren + 2] == 'X');
    char target[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() &&
          exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      p.name = BaseName(exe);
    } else {
      std::string cmdline = ReadSmallFile(base + "/cmdline");
      std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
      p.name = argv0.empty() ? comm : BaseName(argv0);
    }
    list.push_back(std::move(p));
  }
  closedir(dir);
  return list;
}
