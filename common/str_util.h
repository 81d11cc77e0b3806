// String and time helpers shared by the service and the GUI.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

std::string GetTimeString();                 // now, "%Y-%m-%d %H:%M:%S" local
std::string TimeToString(time_t t);          // the same for a given time
// TimeToString for long runs of times (a folder's entries): the same text, made without
// strftime, and the text of the last time kept for the next one.
class LocalTimeText {
 public:
  // Valid until the next call.
  std::string_view Of(time_t t);

 private:
  bool known_ = false;
  time_t last_ = 0;
  char text_[20] = {};
  std::string other_;  // years strftime writes in another width
  std::string_view current_;
};
std::string GetDateString();                 // now, "%Y-%m-%d"
std::string GetCompactTimeString();          // now, "YYYYMMDDHHMMSS"
// year-month-day hour:minute:second read with atoi after each separator; 0 when the text has
// fewer than two "-"; a missing time part counts as 00:00:00.
time_t ParseTimeString(const std::string& text);

std::string IntToString(int v);
std::string UIntToString(unsigned v);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

// Trimming stops at the first byte >= 0x80 met from its side, which is never removed.
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string TrimString(std::string_view text);

// Control characters (below 0x20, and 0x7F) as escapes: "\n" -> "\\n", "\r" -> "\\r",
// "\t" -> "\\t", any other as "\\x" and two hex digits; other bytes stay. Logs use it so that a
// text from outside can neither start a line of its own nor steer a terminal.
std::string EscapeControls(std::string_view text);

std::vector<std::string> SplitString(std::string_view text, std::string_view separator);
// The product's web host as the setting "WebHost" gives it ("host[:port]", or an address with
// its scheme) as an address without a closing "/"; empty stays empty.
std::string WebHostAddress(std::string host);
// One left-to-right pass; replacements are never searched again.
std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement);
void StrToUpper(char* text);
// -1 when the text holds any of ' ; " = * % $ ^ & < > { } [ ] `, else 0.
int CheckSqlChars(std::string_view text);
