#include "service/log/clog.h"

#include <unistd.h>

#include <cstdarg>

#include "common/file_util.h"
#include "common/str_util.h"
#include "service/log/log_format.h"

CLog g_Log;

CLog::~CLog() { Close(); }

const char* CLog::LevelName(uint32_t priority) {
  switch (priority) {
    case kLogError: return "ERROR";
    case kLogWarning: return "WARNING";
    case kLogInfo: return "INFO";
    case kLogDebug: return "DEBUG";
    default: return "OTHER";
  }
}

bool CLog::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  path_ = path;
  file_ = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void CLog::Close() {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  path_.clear();
}

// Moves the full file aside under a time-stamped name that no older rotation holds, then
// starts a new file. Called with the mutex held.
void CLog::Rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::string target = MakeUniquePath(path_ + "." + GetCompactTimeString());
  RenameFileIfExists(path_, target);
  file_ = std::fopen(path_.c_str(), "a");
}

void CLog::Print(const char* module, uint32_t priority, const char* function, int line,
                 const char* format, ...) {
  if (priority > threshold_) return;
  if (!format || !module || !function) return;
  if (!sink_) {
    std::lock_guard lock(mutex_);
    // A file lost to a failed re-open is tried again on every call.
    if (!file_ && !path_.empty()) file_ = std::fopen(path_.c_str(), "a");
    if (!file_) return;
  }
  va_list args;
  va_start(args, format);
  // Texts from outside may hold line breaks: they must not forge lines of their own.
  std::string message = FormatLogMessageV(format, args);
  va_end(args);
  if (error_echo_ && priority <= kLogWarning) {
    const std::string echo = "VardelClient: " + message + "\n";
    std::fwrite(echo.data(), 1, echo.size(), stderr);
  }
  std::string text = "[" + GetTimeString() + "][" + module + " " + function + " " +
                     std::to_string(line) + "][" + std::to_string(static_cast<unsigned>(gettid())) +
                     "][" + LevelName(priority) + "] " + message + "\n";
  if (sink_) {
    sink_(text);
    return;
  }
  WriteLine(text);
}

void CLog::WriteLine(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (!file_ && !path_.empty()) file_ = std::fopen(path_.c_str(), "a");
    if (!file_) return;
    std::fseek(file_, 0, SEEK_END);
    long position = std::ftell(file_);
    if (position > 0 && static_cast<uint64_t>(position) > max_size_) {
      Rotate();
      if (!file_) return;
    }
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
  }
  if (console_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}
