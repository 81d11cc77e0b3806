/*
 * Fetches a page into a string or a download into a file through libcurl, under size and time
 * limits and a stop flag. FetchPage and DownloadToStream each make an easy handle, attach a sink
 * and hand it to Perform, which sets the common options and runs the transfer; DownloadToFile
 * opens the target and wraps DownloadToStream. Stop sets stop_ and wakes the multi handle that
 * Perform publishes in active_ under active_lock_. Nothing here clears stop_, so later transfers
 * fail at once.
 */
#include "common/update_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "common/curl_api.h"
#include "common/unique_fd.h"

namespace {

struct PageSink {
  std::string* text;
  size_t limit;
  bool too_long = false;
};

size_t AppendPage(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PageSink*>(user);
  const size_t bytes = size * count;
  // A chunk is taken whole or not at all: with a limit of 1000 and 900 bytes held, a chunk of 101
  // ends the transfer and adds nothing.
  if (sink->text->size() + bytes > sink->limit) {
    sink->too_long = true;
    return 0;  // ends the transfer
  }
  sink->text->append(data, bytes);
  return bytes;
}

struct FileSink {
  FILE* file;
  uint64_t limit;
  uint64_t written = 0;
};

size_t WriteFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t bytes = size * count;
  // A server that sends without end would fill the disk.
  if (bytes > sink->limit - sink->written) return 0;  // ends the transfer
  // written never passes limit, so the subtraction above cannot wrap. A short fwrite returns less
  // than bytes, which libcurl treats as a write error.
  sink->written += bytes;
  return std::fwrite(data, 1, bytes, sink->file);
}

// A nonzero result makes libcurl abort the transfer.
int AbortWhenStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

UpdateTransfer::UpdateTransfer(UpdateTransferLimits limits) : limits_(limits) {}

void UpdateTransfer::Stop() {
  // The flag is set before active_ is looked at: either the handle is already published and gets
  // woken, or Perform publishes it later and finds stop_ set at its loop test.
  stop_ = true;
  // Held during the wakeup, the lock keeps Perform from clearing active_ and destroying the handle
  // meanwhile.
  std::lock_guard guard(active_lock_);
  if (active_ != nullptr) Curl()->multi_wakeup(static_cast<CURLM*>(active_));
}

// True means only that the transfer completed; an error page counts too, so callers must check
// status themselves.
bool UpdateTransfer::Perform(void* handle, long& status) {
  const CurlApi* api = Curl();  // a handle exists, so libcurl is open
  CURL* easy = static_cast<CURL*>(handle);
  status = 0;
  // With a redirect rule FetchPage follows the redirects itself, one checked address at a time.
  api->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, limits_.follow_redirect ? 0L : 1L);
  api->easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(limits_.max_redirects));
  api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // TimeLeft can give 0 once the deadline is reached, and libcurl would take 0 as its own default
  // time-out.
  api->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   std::max(1L, static_cast<long>(TimeLeft(limits_.connect_timeout).count())));
  // DownloadToStream sets no total time-out, so it is this pair that can end a stalled download.
  api->easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  api->easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_time.count()));
  api->easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
  api->easy_setopt(easy, CURLOPT_XFERINFODATA, &stop_);
  // libcurl calls the progress function only with this option at 0.
  api->easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  // A multi handle only so that Stop can wake the wait; the transfer is the easy one's.
  CURLM* multi = api->multi_init();
  if (multi == nullptr) return false;
  api->multi_add_handle(multi, easy);
  {
    std::lock_guard guard(active_lock_);
    active_ = multi;
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  bool done = false;
  while (!done && !stop_) {
    int running = 0;
    if (api->multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = api->multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Waits for socket activity for at most a second. A wakeup sent just before the wait begins is
    // not lost; the poll then returns at once.
    api->multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  {
    std::lock_guard guard(active_lock_);
    active_ = nullptr;
  }
  // The easy handle must leave the multi handle before cleanup; it stays valid for the status
  // below and for the caller's own queries.
  api->multi_remove_handle(multi, easy);
  api->multi_cleanup(multi);
  if (!done || result != CURLE_OK) return false;
  api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return true;
}

// The smaller of limit and the time to the deadline: 10 s with 3 s left gives 3 s, and a deadline
// already past gives 0, never a negative time.
std::chrono::milliseconds UpdateTransfer::TimeLeft(std::chrono::milliseconds limit) const {
  if (!limits_.deadline) return limit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *limits_.deadline - std::chrono::steady_clock::now());
  return std::max(std::chrono::milliseconds(0), std::min(limit, left));
}

std::optional<std::string> UpdateTransfer::FetchPage(const std::string& url, size_t limit,
                                                     std::string* effective_url) {
  if (stop_) return std::nullopt;
  const CurlApi* api = Curl();
  if (api == nullptr) {
    std::cerr << "init libcurl failed." << std::endl;
    return std::nullopt;
  }
  std::string address = url;
  for (int redirects = 0;; ++redirects) {
    // Each redirect gets page_timeout anew; only the deadline, if set, bounds them all together.
    const std::chrono::milliseconds time_left = TimeLeft(limits_.page_timeout);
    // A time-out of 0 would mean no limit to libcurl, so an expired deadline has to end here.
    if (time_left.count() <= 0) return std::nullopt;
    CurlEasy easy(api->easy_init());
    if (!easy) {
      std::cerr << "get a easy handle failed." << std::endl;
      return std::nullopt;
    }
    // A new text for each address keeps the body of a redirect answer out of the page returned.
    std::string text;
    PageSink sink{&text, limit};
    api->easy_setopt(easy.get(), CURLOPT_URL, address.c_str());
    api->easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, AppendPage);
    api->easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
    api->easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
    long status = 0;
    if (!Perform(easy.get(), status) || sink.too_long) return std::nullopt;
    if (limits_.follow_redirect && status >= 300 && status < 400) {
      char* target = nullptr;
      api->easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target);
      // The counter starts at 0, so max_redirects = 3 follows three redirects and refuses the
      // fourth. target is null when the answer names no address to go to.
      if (target == nullptr || redirects >= limits_.max_redirects ||
          !limits_.follow_redirect(target))
        return std::nullopt;
      // The string belongs to the easy handle, which goes at the end of this pass, so it is copied
      // first.
      address = target;
      continue;
    }
    if (status != 200) return std::nullopt;
    if (effective_url != nullptr) {
      char* where = nullptr;
      api->easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &where);
      *effective_url = where != nullptr ? where : "";
    }
    return text;
  }
}

int UpdateTransfer::DownloadToFile(const std::string& path, const std::string& url,
                                   uint64_t max_bytes) {
  if (stop_) return -1;
  // The installer is the user's alone; a link planted at its place is not followed.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
  // The mode given to open applies only to a file it creates; fchmod sets it on one that was
  // already there.
  if (!fd || ::fchmod(fd.Get(), 0700) != 0) return -1;
  FILE* file = ::fdopen(fd.Get(), "wb");
  if (file == nullptr) return -1;
  // From here fclose closes the descriptor; without the release it would be closed twice. Until
  // fdopen succeeds, fd closes it on the early returns.
  fd.Release();
  bool ok = DownloadToStream(file, url, max_bytes) == 0;
  // fsync sees only what has left the stdio buffer, which the flush in DownloadToStream has seen
  // to.
  if (ok && ::fsync(::fileno(file)) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  return ok ? 0 : -1;
}

// The stream stays open and remains the caller's to close, on failure too.
int UpdateTransfer::DownloadToStream(FILE* file, const std::string& url, uint64_t max_bytes) {
  if (stop_) return -1;
  bool ok = false;
  const CurlApi* api = Curl();
  if (api == nullptr) {
    std::cerr << "init libcurl failed." << std::endl;
  } else if (CurlEasy easy(api->easy_init()); !easy) {
    std::cerr << "get a easy handle failed." << std::endl;
  } else {
    api->easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    FileSink sink{file, max_bytes};
    api->easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, WriteFile);
    api->easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
    long status = 0;
    ok = Perform(easy.get(), status) && status == 200;
  }
  // fwrite may only have filled the buffer, so a full disk can first show up here.
  if (std::fflush(file) != 0) ok = false;
  return ok ? 0 : -1;
}
