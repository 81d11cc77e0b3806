#include "gui/app/vd_log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/RollingFileAppender.hh>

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

void CVDLog::Write(const char* tag, int priority, const char* function, int line,
                   const char* format, ...) {
  if (disabled_ || !initialised_ || !tag || !function || !format) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  std::string message = FormatString("[%s %u %s %d] ", tag,
                                     static_cast<unsigned>(syscall(SYS_gettid)), function, line);
  message += EscapeControls(text);

  log4cpp::Category& root = log4cpp::Category::getRoot();
  switch (priority) {
    case kLogError:
      if (root.isErrorEnabled()) root.error(message);
      break;
    case kLogWarning:
      if (root.isWarnEnabled()) root.warn(message);
      break;
    case kLogInfo:
      if (root.isInfoEnabled()) root.info(message);
      break;
    default:
      if (root.isDebugEnabled()) root.debug(message);
      break;
  }
}
