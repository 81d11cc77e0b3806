/*
 * Posts one form through libcurl and hands back the page as text. A post first has its address
 * parsed, so a bad one is refused before a transfer handle exists, then sets up the handle and
 * runs it blocking. During the run one callback gathers the raw body and another watches for a
 * stalled transfer; both write to locals of the post, which must outlive the run. Only a completed
 * transfer has its status read and its body turned into text.
 */
#include "common/http_client.h"

#include "common/curl_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <memory>

namespace {

constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";
constexpr size_t kPieceSize = 1024;

// libcurl takes a return value other than the size offered as a write error and ends the transfer,
// so the full size is returned.
size_t CollectBytes(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A transfer that moves no byte for longer than the idle time-out is ended (WinINet's receive
// time-out); libcurl's own low-speed check averages over several seconds.
struct IdleWatch {
  // The clock starts before the connection does, so a connect phase without traffic counts as idle
  // time too.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  std::chrono::milliseconds limit{0};
  bool timed_out = false;
};

// libcurl also calls this while nothing moves, so a stall is noticed. With a limit of 30000 ms and
// the last byte at second 5, the first call after second 35 aborts.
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

bool IsHttpUrl(const CurlApi* api, const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(api->url());
  if (!parsed || api->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  // Null at the start, so that both can be freed below even when the first query fails and the
  // second is skipped.
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = api->url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            api->url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) &&
            host[0] != '\0';
  api->free(scheme);
  api->free(host);
  return ok;
}

// The reply is text: each 1024-byte piece contributes its bytes up to its first NUL.
std::string AsText(const std::string& raw) {
  std::string text;
  // Pieces are counted from the start of the whole body, not by network arrival. A body of 1500
  // bytes with a NUL at 10 yields bytes 0-9 and 1024-1499.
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

int CHttpClient::Post(const std::string& url, const char* body, std::string& reply,
                      long* status) {
  // Cleared before the first return, so a failed post never leaves an earlier reply or status with
  // the caller.
  reply.clear();
  if (status != nullptr) *status = 0;
  const CurlApi* api = Curl();
  if (api == nullptr) return kPostFailed;
  if (!IsHttpUrl(api, url)) return kPostBadUrl;
  CurlEasy curl(api->easy_init());
  if (!curl) return kPostFailed;
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  // "Expect:" keeps libcurl from waiting for a 100-continue that form pages never send.
  for (const char* line :
       {"Accept: *,*/*", "Content-Type: application/x-www-form-urlencoded", "Expect:"})
    headers.reset(api->slist_append(headers.release(), line));

  std::string raw;
  CURL* c = curl.get();
  api->easy_setopt(c, CURLOPT_URL, url.c_str());
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // On a 301, 302 or 303 libcurl follows with a GET without the form; status and reply are then
  // the last page's.
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  api->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
  IdleWatch watch;
  watch.limit = std::chrono::milliseconds(idle_timeout_ms_);
  api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, WatchIdle);
  api->easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api->easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay valid until the transfer ends.
  api->easy_setopt(c, CURLOPT_POSTFIELDS, body ? body : "");
  api->easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? std::strlen(body) : 0));
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBytes);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &raw);

  CURLcode rc = api->easy_perform(c);
  // An abort counts as a time-out only when the watch asked for it.
  if (rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && watch.timed_out))
    return kPostTimedOut;
  if (rc != CURLE_OK) return kPostFailed;
  if (status != nullptr) api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  reply = AsText(raw);
  return kPostOk;
}
