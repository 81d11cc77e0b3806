#include "cmd/statistic.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "common/file_util.h"
#include "common/http_client.h"
#include "common/local_text.h"
#include "common/profile_file.h"
#include "common/str_util.h"
#include "common/time_settings.h"
#include "common/unique_fd.h"
#include "common/update_transfer.h"
#include "common/xml_splice.h"
#include "vardel_version.h"


namespace {

constexpr long kConnectTimeoutMs = 10000;
constexpr const char* kStatisticPath = "/vardel/pcstatistic.html";

std::string FormEncode(const std::string& local_text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : LocalToUtf8(local_text)) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The web host of the GUI's configuration: "host[:port]" or an address with its scheme.
std::string StatisticUrl() {
  std::string install;
  if (GetInstallDir(install) != 0) return {};
  const std::string host = WebHostAddress(
      ReadProfileString(install + "/conf/vd_config.cfg", "vd_config", "WebHost").value_or(""));
  if (host.empty()) return {};
  return host + kStatisticPath;
}

// The most an update download writes: an endless answer must not fill the disk.
constexpr uint64_t kDownloadLimitBytes = 512ull * 1024 * 1024;

}  // namespace

std::string GetExeDirectory() {
  std::string dir;
  GetModuleDir(dir);
  return dir;
}

std::string GetClientVersion() {
  return CheckPathExists(GetExeDirectory() + "/Vardel") == 0 ? VARDEL_VERSION : "";
}

std::string GetStatisticUuid() {
  std::ifstream in(GetExeDirectory() + "/.uuid", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.substr(0, text.find('\0'));
}

std::string GetSystemName() {
  std::optional<std::string> name = ReadProfileString("/etc/os-release", "", "PRETTY_NAME");
  std::string text = name.value_or("");
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return text.empty() ? "Unknown" : text;
}

std::string StatisticBody(const StatisticRequest& request) {
  return "username=" + FormEncode(request.user_name.value_or("")) +
         "&version=" + FormEncode(request.version ? *request.version : GetClientVersion()) +
         "&opttype=" + std::to_string(request.op_type) +
         "&uuid=" + FormEncode(request.device_id ? *request.device_id : GetStatisticUuid()) +
         "&system=" + FormEncode(request.system_name ? *request.system_name : GetSystemName()) +
         "&desc=" + FormEncode(request.description.value_or(""));
}

bool SendStatistic(const StatisticRequest& request) {
  std::string url = StatisticUrl();
  if (url.empty()) return false;
  std::string body = StatisticBody(request);
  CHttpClient client(kConnectTimeoutMs);
  std::string reply;
  return client.Post(url, body.c_str(), reply) == kPostOk;
}

namespace {

struct DownloadBounds {
  UpdateTransferLimits limits;  // the GUI's connect and low-speed time-outs
  uint64_t max_bytes = kDownloadLimitBytes;
};

// The download's bounds; tests shorten them through VARDEL_CMD_TIMES
// ("connect_ms=N,low_speed_s=N,max_bytes=N").
DownloadBounds ReadDownloadBounds() {
  DownloadBounds bounds;
  bounds.limits.max_redirects = 10;
  if (const char* text = std::getenv("VARDEL_CMD_TIMES")) {
    ForEachTimeSetting(text, [&](std::string_view name, long long value) {
      if (name == "connect_ms") bounds.limits.connect_timeout = std::chrono::milliseconds(value);
      if (name == "low_speed_s") bounds.limits.low_speed_time = std::chrono::seconds(value);
      if (name == "max_bytes") bounds.max_bytes = static_cast<uint64_t>(value);
    });
  }
  return bounds;
}

}  // namespace

bool DownloadUpdateFile(const std::string& destination, const std::string& url) {
  // Beside the destination, so that the final rename stays on its file system; under a fixed
  // name, so that what a killed run left is taken over by the next one.
  const std::string part = TempPathBeside(destination, ".part");
  UniqueFd fd(open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return false;
  // Another run for the same file holds it: that one's, not to be written into or removed.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The mode a plain create would have given, also to a file taken over.
  mode_t mask = umask(0);
  umask(mask);
  FILE* file = nullptr;
  if (ftruncate(fd.Get(), 0) == 0 && fchmod(fd.Get(), 0666 & ~mask) == 0)
    file = fdopen(fd.Get(), "wb");
  if (file == nullptr) {
    unlink(part.c_str());
    return false;
  }
  fd.Release();
  const DownloadBounds bounds = ReadDownloadBounds();
  UpdateTransfer transfer(bounds.limits);
  bool ok = transfer.DownloadToStream(file, url, bounds.max_bytes) == 0;
  ok = ok && fsync(fileno(file)) == 0;
  // Renamed or removed while the lock is still held.
  ok = ok && rename(part.c_str(), destination.c_str()) == 0;
  if (!ok) unlink(part.c_str());
  ok = std::fclose(file) == 0 && ok;
  return ok;
}
