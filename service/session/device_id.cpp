#include "service/session/device_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_util.h"
#include "service/state/globals.h"
#include "service/log/clog.h"
#include "service/session/session_requests.h"

namespace {

constexpr size_t kMaxIdLength = 63;

}  // namespace

std::string UuidFilePath() { return g_InstallDir + "/bin/.uuid"; }

std::string ReadUuidFile() {
  int fd = open(UuidFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[kMaxIdLength] = {};
  size_t done = 0;
  while (done < sizeof buffer) {
    ssize_t n = read(fd, buffer + done, sizeof buffer - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  std::string id(buffer, done);
  return id.substr(0, id.find('\0'));
}

bool WriteUuidFile(const std::string& id) {
  // Written beside the file and renamed over it, so a failed write never leaves a cut id.
  // The leading dot keeps it hidden.
  std::string path = UuidFilePath();
  std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = id.substr(0, kMaxIdLength);
  bool ok = WriteAll(fd, text.data(), text.size());
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

std::string GetDeviceUuid() {
  std::string id = ReadUuidFile();
  if (!id.empty()) return id;
  id = ReqNewUuid();
  if (id.empty()) return {};
  // The id is used even when it could not be kept; the next start asks again.
  if (!WriteUuidFile(id)) VLOG_WARNING(kTagCommLib, "write uuid file error.");
  return id;
}
