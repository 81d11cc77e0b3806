/*
 * Fetches a page into memory or a download into a file over HTTP, and lets another thread break it
 * off. Both entry points prepare an easy handle with their own write callback and hand it to
 * Perform, which applies the shared limits and runs the transfer to its end. Stop sets a flag that
 * is tested before and during a transfer, and wakes the wait through active_, which active_lock_
 * guards. Nothing here clears the flag, so later calls on a stopped object fail at once.
 */
#include "gui/update/update_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "common/unique_fd.h"

namespace {

// libcurl's global state is set up once per program: other threads of the GUI use libcurl at
// the same time, and a per-transfer cleanup would pull it from under them.
bool InitCurlOnce() {
  // A static local is initialized once even when several threads arrive together. A failure is
  // remembered too, so it is not tried again.
  static const bool ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return ok;
}

// Frees the handle on every return path. Perform has taken it out of the multi handle by then, as
// libcurl requires.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Borrows the caller's string, which must outlive the transfer.
struct PageSink {
  std::string* text;
  size_t limit;
  bool too_long = false;
};

// Tests the size before appending, so the text never exceeds the limit. With a limit of 10 and 8
// bytes held, a block of 2 is taken, while a block of 3 ends the transfer.
size_t AppendPage(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PageSink*>(user);
  const size_t bytes = size * count;
  if (sink->text->size() + bytes > sink->limit) {
    sink->too_long = true;
    return 0;  // ends the transfer
  }
  sink->text->append(data, bytes);
  return bytes;
}

// A short write, as on a full disk, returns fewer bytes than were offered, which libcurl treats as
// an error.
size_t WriteFile(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  return std::fwrite(data, 1, bytes, static_cast<FILE*>(user));
}

// A nonzero return makes libcurl abort the transfer.
int AbortWhenStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

UpdateTransfer::UpdateTransfer(UpdateTransferLimits limits) : limits_(limits) {}

// The flag is set before the lock is taken: if Perform has not yet published its handle, its loop
// sees the flag, otherwise the wakeup ends its wait. Holding the lock keeps the multi handle alive
// during the call.
void UpdateTransfer::Stop() {
  stop_ = true;
  std::lock_guard guard(active_lock_);
  if (active_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(active_));
}

// Returns true for any completed exchange, even a 404, so callers must check status themselves. On
// failure status stays 0.
bool UpdateTransfer::Perform(void* handle, long& status) {
  CURL* easy = static_cast<CURL*>(handle);
  status = 0;
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(limits_.max_redirects));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_time.count()));
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &stop_);
  // Without this libcurl does not call the progress function, and AbortWhenStopped would have no
  // effect.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  // A multi handle only so that Stop can wake the wait; the transfer is the easy one's.
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return false;
  curl_multi_add_handle(multi, easy);
  {
    std::lock_guard guard(active_lock_);
    active_ = multi;
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  bool done = false;
  while (!done && !stop_) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  {
    // The pointer is withdrawn under the lock before the cleanup below, so Stop cannot wake a
    // freed handle.
    std::lock_guard guard(active_lock_);
    active_ = nullptr;
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  if (!done || result != CURLE_OK) return false;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return true;
}

std::optional<std::string> UpdateTransfer::FetchPage(const std::string& url, size_t limit,
                                                     std::string* effective_url) {
  if (stop_) return std::nullopt;
  if (!InitCurlOnce()) {
    std::cerr << "init libcurl failed." << std::endl;
    return std::nullopt;
  }
  Easy easy(curl_easy_init());
  if (!easy) {
    std::cerr << "get a easy handle failed." << std::endl;
    return std::nullopt;
  }
  std::string text;
  PageSink sink{&text, limit};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, AppendPage);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  // Limits the whole page transfer. DownloadToFile sets no such total, so a long download may go
  // on as long as it keeps above the low speed limit.
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.page_timeout.count()));
  long status = 0;
  if (!Perform(easy.get(), status) || status != 200 || sink.too_long) return std::nullopt;
  if (effective_url != nullptr) {
    char* where = nullptr;
    // The string belongs to the easy handle, so it is copied before the handle is freed. After
    // redirects it is the last address used.
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &where);
    *effective_url = where != nullptr ? where : "";
  }
  return text;
}

// Returns 0 only when the status is 200 and the data was flushed, synced and closed without error.
// On -1 the file may exist with partial content.
int UpdateTransfer::DownloadToFile(const std::string& path, const std::string& url) {
  if (stop_) return -1;
  // The installer is the user's alone; a link planted at its place is not followed.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
  // The mode given to open() counts only for a new file and is cut by the umask; fchmod sets it
  // for an existing file too.
  if (!fd || ::fchmod(fd.Get(), 0700) != 0) return -1;
  FILE* file = ::fdopen(fd.Get(), "wb");
  if (file == nullptr) return -1;
  // From here the FILE owns the descriptor and fclose closes it; keeping it in fd as well would
  // close it twice.
  fd.Release();
  bool ok = false;
  if (!InitCurlOnce()) {
    std::cerr << "init libcurl failed." << std::endl;
  } else if (Easy easy(curl_easy_init()); !easy) {
    std::cerr << "get a easy handle failed." << std::endl;
  } else {
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, WriteFile);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, file);
    long status = 0;
    ok = Perform(easy.get(), status) && status == 200;
  }
  // fflush moves the buffered bytes to the kernel, and only then can fsync put them on the disk.
  // fclose runs in every case, so the file is not leaked.
  if (std::fflush(file) != 0) ok = false;
  if (ok && ::fsync(::fileno(file)) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  return ok ? 0 : -1;
}
