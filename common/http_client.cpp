#include "common/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <memory>

namespace {

// libcurl is opened at the first form post, not linked: with the libraries it pulls in (TLS,
// Kerberos, LDAP, SSH) it took a fifth of the GUI's start and 5 MB of its memory, and the GUI
// posts a form only when the user shares by e-mail.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Opens libcurl and sets up its global state once per program (repeating that per transfer is
// not safe while other threads use libcurl); null when it cannot be opened. The library stays
// loaded until the program ends.
const CurlApi* Curl() {
  static const std::unique_ptr<const CurlApi> api = []() -> std::unique_ptr<const CurlApi> {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto loaded = std::make_unique<CurlApi>();
    CurlApi& f = *loaded;
    if (!Resolve(library, "curl_global_init", f.global_init) ||
        !Resolve(library, "curl_easy_init", f.easy_init) ||
        !Resolve(library, "curl_easy_setopt", f.easy_setopt) ||
        !Resolve(library, "curl_easy_perform", f.easy_perform) ||
        !Resolve(library, "curl_easy_cleanup", f.easy_cleanup) ||
        !Resolve(library, "curl_slist_append", f.slist_append) ||
        !Resolve(library, "curl_slist_free_all", f.slist_free_all) ||
        !Resolve(library, "curl_url", f.url) || !Resolve(library, "curl_url_set", f.url_set) ||
        !Resolve(library, "curl_url_get", f.url_get) ||
        !Resolve(library, "curl_url_cleanup", f.url_cleanup) ||
        !Resolve(library, "curl_free", f.free) || f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return nullptr;
    return loaded;
  }();
  return api.get();
}

constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";
constexpr size_t kPieceSize = 1024;

struct CurlDeleter {
  const CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
  void operator()(CURLU* u) const { api->url_cleanup(u); }
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

size_t CollectBytes(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A transfer that moves no byte for longer than the idle time-out is ended (WinINet's receive
// time-out); libcurl's own low-speed check averages over several seconds.
struct IdleWatch {
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  std::chrono::milliseconds limit{0};
  bool timed_out = false;
};

int WatchIdle(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* watch = static_cast<IdleWatch*>(user);
  auto now = std::chrono::steady_clock::now();
  if (down != watch->last_down || up != watch->last_up) {
    watch->last_down = down;
    watch->last_up = up;
    watch->last_activity = now;
    return 0;
  }
  if (now - watch->last_activity > watch->limit) {
    watch->timed_out = true;
    return 1;  // abort the transfer
  }
  return 0;
}

bool IsHttpUrl(const CurlApi& api, const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(api.url(), CurlDeleter{&api});
  if (!parsed || api.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = api.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            api.url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) &&
            host[0] != '\0';
  api.free(scheme);
  api.free(host);
  return ok;
}

// The reply is text: each 1024-byte piece contributes its bytes up to its first NUL.
std::string AsText(const std::string& raw) {
  std::string text;
  for (size_t at = 0; at < raw.size(); at += kPieceSize) {
    std::string_view piece(raw.data() + at, std::min(kPieceSize, raw.size() - at));
    text.append(piece.substr(0, piece.find('\0')));
  }
  return text;
}

}  // namespace

CHttpClient::CHttpClient(long connect_timeout_ms, long idle_timeout_ms)
    : connect_timeout_ms_(connect_timeout_ms), idle_timeout_ms_(idle_timeout_ms) {}

CHttpClient::~CHttpClient() = default;

int CHttpClient::Post(const std::string& url, const char* body, std::string& reply) {
  reply.clear();
  const CurlApi* api = Curl();
  if (api == nullptr) return kPostFailed;
  if (!IsHttpUrl(*api, url)) return kPostBadUrl;
  std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init(), CurlDeleter{api});
  if (!curl) return kPostFailed;
  std::unique_ptr<curl_slist, CurlDeleter> headers(nullptr, CurlDeleter{api});
  // "Expect:" keeps libcurl from waiting for a 100-continue that form pages never send.
  for (const char* line :
       {"Accept: *,*/*", "Content-Type: application/x-www-form-urlencoded", "Expect:"})
    headers.reset(api->slist_append(headers.release(), line));
  const auto setopt = api->easy_setopt;

  std::string raw;
  CURL* c = curl.get();
  setopt(c, CURLOPT_URL, url.c_str());
  setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  setopt(c, CURLOPT_NOSIGNAL, 1L);
  setopt(c, CURLOPT_USERAGENT, kUserAgent);
  setopt(c, CURLOPT_HTTPHEADER, headers.get());
  setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
  IdleWatch watch;
  watch.limit = std::chrono::milliseconds(idle_timeout_ms_);
  setopt(c, CURLOPT_XFERINFOFUNCTION, WatchIdle);
  setopt(c, CURLOPT_XFERINFODATA, &watch);
  setopt(c, CURLOPT_NOPROGRESS, 0L);
  setopt(c, CURLOPT_POST, 1L);
  setopt(c, CURLOPT_POSTFIELDS, body ? body : "");
  setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? std::strlen(body) : 0));
  setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  setopt(c, CURLOPT_WRITEFUNCTION, CollectBytes);
  setopt(c, CURLOPT_WRITEDATA, &raw);

  CURLcode rc = api->easy_perform(c);
  if (rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && watch.timed_out))
    return kPostTimedOut;
  if (rc != CURLE_OK) return kPostFailed;
  reply = AsText(raw);
  return kPostOk;
}
