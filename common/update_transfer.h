// The update transfers over libcurl: the GUI's information page, installer and signature, and
// the command tool's update download. A stalled server cannot hold a transfer for ever (connect time-out, low-speed
// limit), and Stop ends a transfer in flight at once from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct UpdateTransferLimits {
  std::chrono::milliseconds connect_timeout{15000};
  // A transfer slower than low_speed_bytes per second for low_speed_time is given up.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  std::chrono::milliseconds page_timeout{5000};  // the whole page, and the signature
  size_t page_limit = 64 * 1024;                 // bytes of the page that are read
  int max_redirects = 5;
  // When set, no transfer of this object runs past it: one time budget for several pages.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When set, a page's redirect is followed only to an address it accepts (a refused one ends
  // the transfer before anything is sent there); otherwise libcurl follows every redirect.
  std::function<bool(const std::string& url)> follow_redirect;
};

class UpdateTransfer {
 public:
  explicit UpdateTransfer(UpdateTransferLimits limits = {});
  UpdateTransfer(const UpdateTransfer&) = delete;
  UpdateTransfer& operator=(const UpdateTransfer&) = delete;

  // The body of a 200 answer, read up to limit bytes (more ends the transfer: nullopt), within
  // the page time-out. nullopt for any failure or another status.
  // effective_url (when given) receives the address the answer came from after redirects.
  std::optional<std::string> FetchPage(const std::string& url, size_t limit,
                                       std::string* effective_url = nullptr);
  std::optional<std::string> FetchPage(const std::string& url) {
    return FetchPage(url, limits_.page_limit);
  }
  // Creates or truncates path and writes the body of a 200 answer into it (no overall time
  // limit). A body that passes max_bytes ends the transfer. 0 on success, -1 otherwise; the
  // file is flushed and closed in both cases.
  int DownloadToFile(const std::string& path, const std::string& url, uint64_t max_bytes);
  // The same into an open file, which is flushed, not closed.
  int DownloadToStream(FILE* file, const std::string& url, uint64_t max_bytes);

  // Ends the transfer in flight and every later one (the checker's stop at exit).
  void Stop();
  bool Stopped() const { return stop_.load(); }

 private:
  struct Sink;
  // Runs the prepared easy handle; the transfer's result code and status.
  bool Perform(void* easy, long& status);
  // What is left of the time budget for one transfer of at most limit; zero when it is spent.
  std::chrono::milliseconds TimeLeft(std::chrono::milliseconds limit) const;

  UpdateTransferLimits limits_;
  std::atomic<bool> stop_{false};
  std::mutex active_lock_;
  void* active_ = nullptr;  // the multi handle of the transfer in flight
};
