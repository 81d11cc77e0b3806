#include "gui/app/vd_log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/RollingFileAppender.hh>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <new>

#include "common/str_util.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"

namespace {

constexpr const char* kAppenderName = "RollFileAppender";
constexpr const char* kPattern = "[%d][%p]%m%n";
constexpr size_t kMaxFileSize = 52428800;
constexpr unsigned kMaxBackups = 10;
constexpr mode_t kFileMode = 0600;
constexpr int kOutOfMemory = 273;

std::unique_ptr<CVDLog> g_log;

}  // namespace

std::string LogFunctionName(std::string_view signature) {
  // The name ends where its parameter list begins: at the first "(" outside template brackets
  // that is not the one of "operator()". It starts after the last blank before that (which
  // ends the return type) outside template brackets.
  int depth = 0;
  size_t end = std::string_view::npos;
  for (size_t i = 0; i < signature.size() && end == std::string_view::npos; ++i) {
    char c = signature[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      if (signature.substr(0, i).ends_with("operator")) ++i;  // the "()" of operator()
      else end = i;
    }
  }
  if (end == std::string_view::npos) return std::string(signature);
  size_t start = 0;
  depth = 0;
  for (size_t i = end; i-- > 0;) {
    char c = signature[i];
    if (c == '>') ++depth;
    else if (c == '<' && depth > 0) --depth;
    else if (c == ' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  std::string_view name = signature.substr(start, end - start);
  constexpr std::string_view kAnonymous = "{anonymous}::";
  if (name.starts_with(kAnonymous)) name.remove_prefix(kAnonymous.size());
  return name.empty() ? std::string(signature) : std::string(name);
}

bool GuiTraceOn() { return CVDConfig::GetInstance()->GetDebugOn() == "true"; }

CVDLog* CVDLog::GetInstance() {
  if (!g_log) g_log = std::make_unique<CVDLog>();
  return g_log.get();
}

void CVDLog::Release() {
  if (!g_log) return;
  {
    std::lock_guard lock(g_log->fold_lock_);
    if (g_log->initialised_) g_log->ReportFolded();
  }
  log4cpp::Category::shutdown();  // closes and frees every appender the categories own
  g_log->appender_ = nullptr;
  g_log.reset();
}

CVDLog::~CVDLog() {
  if (appender_) log4cpp::Category::getRoot().removeAppender(appender_);
}

void CVDLog::SetFileName(const char* path) {
  if (path) file_name_ = path;
}

int CVDLog::Init() {
  if (file_name_.empty()) return -1;
  log4cpp::Category& root = log4cpp::Category::getRoot();
  if (appender_) {
    root.removeAppender(appender_);  // the category owns it and frees it here
    appender_ = nullptr;
  }
  initialised_ = false;
  {
    std::lock_guard lock(fold_lock_);
    recent_.clear();
    fold_period_ = fold_position_ = folded_ = 0;
  }
  try {
    // The user's own file, as every file of the configuration folder.
    auto appender = std::make_unique<log4cpp::RollingFileAppender>(
        kAppenderName, file_name_, kMaxFileSize, kMaxBackups, true, kFileMode);
    auto layout = std::make_unique<log4cpp::PatternLayout>();
    layout->setConversionPattern(kPattern);
    appender->setLayout(layout.release());
    appender_ = appender.get();
    root.addAppender(appender.release());
  } catch (const std::exception&) {
    appender_ = nullptr;
    return kOutOfMemory;
  }
  root.setPriority(kLogInfo);
  initialised_ = true;
  return 1;
}

int CVDLog::InitFromConfig(CVDConfig& config) {
  SetDisabled(config.GetGlobalLoggerOn() != "true");
  std::string path = CVDUtil::GetConfDir() + "/" + kGuiLogFileName;
  SetFileName(path.c_str());
  return Init();
}

void CVDLog::SetFoldReportInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(fold_lock_);
  fold_interval_ = interval;
}

namespace {

// 300 ERROR, 400 WARN, 600 INFO; anything else is written as DEBUG.
log4cpp::Priority::Value Log4cppPriority(int priority) {
  switch (priority) {
    case kLogError: return log4cpp::Priority::ERROR;
    case kLogWarning: return log4cpp::Priority::WARN;
    case kLogInfo: return log4cpp::Priority::INFO;
    default: return log4cpp::Priority::DEBUG;
  }
}

}  // namespace

void CVDLog::Emit(int level, const std::string& message) {
  log4cpp::Category::getRoot().log(level, message);
}

void CVDLog::Write(const char* tag, int priority, const char* function, int line,
                   const char* format, ...) {
  if (disabled_ || !initialised_ || !tag || !function || !format) return;
  const int level = Log4cppPriority(priority);
  // A line below the threshold is neither written nor part of a repeat.
  if (!log4cpp::Category::getRoot().isPriorityEnabled(level)) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  const std::string escaped = EscapeControls(text);
  std::string message = FormatString("[%s %u %s %d] ", tag,
                                     static_cast<unsigned>(syscall(SYS_gettid)), function, line) +
                        escaped;
  // Lines of different threads may repeat one another: the thread is no part of the key.
  std::string key = FormatString("%s %s %d] ", tag, function, line) + escaped;
  std::lock_guard lock(fold_lock_);
  WriteOrFold(level, std::move(key), message);
}

void CVDLog::WriteOrFold(int level, std::string key, const std::string& message) {
  const auto now = std::chrono::steady_clock::now();
  auto count = [&] {
    ++folded_;
    fold_position_ = (fold_position_ + 1) % fold_period_;
    if (fold_position_ == 0 && now - fold_reported_ >= fold_interval_) ReportFolded();
  };
  if (fold_period_ != 0) {
    const Written& expected = recent_[recent_.size() - fold_period_ + fold_position_];
    if (expected.level == level && expected.key == key) return count();
    ReportFolded();
    fold_period_ = 0;
  }
  // A repeat is counted once the lines it repeats have been written twice in a row.
  auto same = [](const Written& x, const Written& y) {
    return x.level == y.level && x.key == y.key;
  };
  const size_t n = recent_.size();
  for (size_t period = 1; period <= kMaxRepeatLines && 2 * period <= n; ++period) {
    const Written& first = recent_[n - period];
    if (first.level != level || first.key != key) continue;
    if (!std::equal(recent_.begin() + (n - 2 * period), recent_.begin() + (n - period),
                    recent_.begin() + (n - period), same))
      continue;
    fold_period_ = period;
    fold_position_ = 0;
    folded_ = 0;
    fold_reported_ = now;
    return count();
  }
  Emit(level, message);
  recent_.push_back({level, std::move(key)});
  if (recent_.size() > 2 * kMaxRepeatLines) recent_.pop_front();
}

void CVDLog::ReportFolded() {
  if (folded_ == 0) return;
  // Under the most important priority of the repeated lines, so it shows where they did.
  int level = log4cpp::Priority::DEBUG;
  for (size_t i = recent_.size() - fold_period_; i < recent_.size(); ++i)
    level = std::min(level, recent_[i].level);
  Emit(level,
       FormatString("[%s %u CVDLog::Write 0] left out %zu lines that repeated the last %zu",
                    kGuiLogTag, static_cast<unsigned>(syscall(SYS_gettid)), folded_, fold_period_));
  folded_ = 0;
  fold_reported_ = std::chrono::steady_clock::now();
}
