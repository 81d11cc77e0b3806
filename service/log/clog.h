// The service log: one process-wide CLog writing "Log.txt", moved aside past 5 MiB.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "common/log_priority.h"

class CLog {
 public:
  CLog() = default;
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  static const char* LevelName(uint32_t priority);

  // Control characters of the text arguments are written escaped (FormatLogMessageV).
  void Print(const char* module, uint32_t priority, const char* function, int line,
             const char* format, ...) __attribute__((format(printf, 6, 7)));

  // Opens path for appending; false when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  void SetConsole(bool on) { console_ = on; }
  // While set, ERROR and WARNING lines also go to standard error as "VardelClient: text", so
  // that a start-up that fails says why where it was started.
  void SetErrorEcho(bool on) { error_echo_ = on; }
  void SetThreshold(uint32_t threshold) { threshold_ = threshold; }
  void SetMaxSize(uint64_t bytes) { max_size_ = bytes; }
  uint32_t Threshold() const { return threshold_; }
  // While set, finished lines go to sink instead of the file and the console: the UDT process
  // hands its lines to the service this way. Set before any thread logs.
  void SetSink(std::function<void(const std::string& line)> sink) { sink_ = std::move(sink); }
  // Writes a finished line (one that ends in a line break) as it stands.
  void WriteLine(const std::string& line);

 private:
  void Rotate();

  std::mutex mutex_;
  bool console_ = false;
  std::atomic<bool> error_echo_{false};
  FILE* file_ = nullptr;
  uint32_t threshold_ = kLogInfo;
  std::string path_;
  uint64_t max_size_ = 5242880;
  std::function<void(const std::string& line)> sink_;
};

extern CLog g_Log;

#define VLOG(module, priority, ...) g_Log.Print(module, priority, __func__, __LINE__, __VA_ARGS__)
// For a helper that logs on behalf of the request it serves: the line names that function.
#define VLOG_AS(function, module, priority, ...) \
  g_Log.Print(module, priority, function, __LINE__, __VA_ARGS__)
#define VLOG_ERROR(module, ...) VLOG(module, kLogError, __VA_ARGS__)
#define VLOG_WARNING(module, ...) VLOG(module, kLogWarning, __VA_ARGS__)
#define VLOG_INFO(module, ...) VLOG(module, kLogInfo, __VA_ARGS__)
#define VLOG_DEBUG(module, ...) VLOG(module, kLogDebug, __VA_ARGS__)

// Module tags.
inline constexpr const char* kTagCommLib = "CommLib";
inline constexpr const char* kTagClient = "VardelClient";
inline constexpr const char* kTagShow = "Show";
inline constexpr const char* kTagUser = "USER";
inline constexpr const char* kTagIntranet = "Intranet tran";
