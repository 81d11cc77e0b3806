// The GUI's one logger: log4cpp's root category writing the rolling file "vd_log.log" in the
// configuration folder (50 MiB, 10 backups). Lines read "[date][PRIORITY][tag thread function
// line] text". Passwords, hashes and login frames are never given to it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log_priority.h"

class CVDConfig;

namespace log4cpp {
class Appender;
}

inline constexpr const char* kGuiLogTag = "LOG";
inline constexpr const char* kGuiLogFileName = "vd_log.log";

class CVDLog {
 public:
  // Created on first use; Release shuts log4cpp down and ends it.
  static CVDLog* GetInstance();
  static void Release();

  void SetFileName(const char* path);  // a null path is ignored
  // 1 on success, -1 without a file name, 273 when the appender or layout cannot be made.
  int Init();
  // Start-up: the file in the configuration folder; written only when GlobalLoggerOn is
  // exactly "true". Returns the result of Init.
  int InitFromConfig(CVDConfig& config);

  // Formats like printf and logs one line: 300 ERROR, 400 WARN, 600 INFO, anything else DEBUG
  // (below the INFO threshold). Nothing when disabled, not initialised, or an argument is null.
  // Control characters of the formatted text are escaped ("\n" is written as "\\n").
  void Write(const char* tag, int priority, const char* function, int line, const char* format,
             ...) __attribute__((format(printf, 6, 7)));

  void SetDisabled(bool disabled) { disabled_ = disabled; }
  bool IsDisabled() const { return disabled_; }

  // Repeats: a line, or a run of up to kMaxRepeatLines lines, that comes again right after it
  // was written twice in a row is counted instead of written. The count is written as one line
  // ("left out N lines that repeated the last P") when another line comes, at Release, and
  // once per report interval (an hour) while the repeats go on.
  static constexpr size_t kMaxRepeatLines = 4;
  void SetFoldReportInterval(std::chrono::milliseconds interval);

  CVDLog() = default;
  ~CVDLog();
  CVDLog(const CVDLog&) = delete;
  CVDLog& operator=(const CVDLog&) = delete;

 private:
  struct Written {
    int level;        // log4cpp's priority
    std::string key;  // the line without its date and thread
  };
  // Writes a line that passed the threshold, or counts it as a repeat. Called with the lock.
  void WriteOrFold(int level, std::string key, const std::string& message);
  void ReportFolded();  // with the lock
  static void Emit(int level, const std::string& message);

  log4cpp::Appender* appender_ = nullptr;  // owned by the root category once added
  std::string file_name_;
  std::mutex fold_lock_;
  std::deque<Written> recent_;  // the last lines written, oldest first
  size_t fold_period_ = 0;      // lines of the repeat being counted; 0: none
  size_t fold_position_ = 0;    // which of them comes next
  size_t folded_ = 0;           // lines counted since the last report
  std::chrono::steady_clock::time_point fold_reported_;
  std::chrono::milliseconds fold_interval_{std::chrono::hours(1)};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> disabled_{false};
};

// The function of a log line as "Class::Method" (or "Function"), read from the compiler's
// signature text (__PRETTY_FUNCTION__); the whole text when no name can be found in it.
std::string LogFunctionName(std::string_view signature);
// Whether trace lines are written: the configuration's DebugOn is "true".
bool GuiTraceOn();

// A line of the GUI log naming the calling function and the line it is written from.
#define VDLOG(priority, ...)                                                              \
  do {                                                                                    \
    static const std::string vdlog_function_ = LogFunctionName(__PRETTY_FUNCTION__);      \
    CVDLog::GetInstance()->Write(kGuiLogTag, priority, vdlog_function_.c_str(), __LINE__, \
                                 __VA_ARGS__);                                            \
  } while (0)
// For a helper that logs on behalf of the operation it serves: the line names that one.
#define VDLOG_AS(function, priority, ...) \
  CVDLog::GetInstance()->Write(kGuiLogTag, priority, function, __LINE__, __VA_ARGS__)
#define VDLOG_ERROR(...) VDLOG(kLogError, __VA_ARGS__)
#define VDLOG_WARNING(...) VDLOG(kLogWarning, __VA_ARGS__)
#define VDLOG_INFO(...) VDLOG(kLogInfo, __VA_ARGS__)
#define VDLOG_DEBUG(...) VDLOG(kLogDebug, __VA_ARGS__)
// An INFO line written only when GuiTraceOn.
#define VDLOG_TRACE(...)                       \
  do {                                         \
    if (GuiTraceOn()) VDLOG_INFO(__VA_ARGS__); \
  } while (0)
