#include "cmd/statistic.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "common/file_util.h"
#include "common/http_client.h"
#include "common/local_text.h"
#include "common/profile_file.h"
#include "common/str_util.h"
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

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
  int fd = -1;
  curl_off_t written = 0;
  bool failed = false;
};

size_t CurlWriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (!WriteAll(sink->fd, data, size * count)) {
    sink->failed = true;
    return 0;  // ends the transfer
  }
  sink->written += static_cast<curl_off_t>(size * count);
  return size * count;
}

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

bool DownloadUpdateFile(const std::string& destination, const std::string& url) {
  curl_global_init(CURL_GLOBAL_ALL);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    curl_global_cleanup();
    return false;
  }
  // Beside the destination, so that the final rename stays on its file system.
  std::string temp = TempPathBeside(destination, ".part.XXXXXX");
  Sink sink;
  sink.fd = mkstemp(temp.data());
  if (sink.fd < 0) {
    curl.reset();
    curl_global_cleanup();
    return false;
  }
  // The mode a plain create would have given.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(sink.fd, 0666 & ~mask);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CurlWriteToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_off_t announced = -1;
  bool ok = rc == CURLE_OK && !sink.failed &&
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            (announced < 0 || announced == sink.written);
  curl.reset();
  curl_global_cleanup();
  ok = fsync(sink.fd) == 0 && ok;
  ok = close(sink.fd) == 0 && ok;
  if (ok && rename(temp.c_str(), destination.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}
