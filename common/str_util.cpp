/*
 * Formats and parses local times, builds printf-style strings, and trims, splits, replaces and
 * escapes text. Times are written through FormatLocal, except that LocalTimeText sets the digits
 * itself and falls back to TimeToString for years that are not four digits wide. LocalTimeText is
 * also the one part that keeps state between calls, so threads must not share an object without a
 * lock.
 */
#include "common/str_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A result that does not fit the 64 bytes comes back empty, since strftime then returns 0.
std::string FormatLocal(time_t t, const char* format) {
  struct tm tm_buf;
  localtime_r(&t, &tm_buf);
  char text[64];
  size_t n = std::strftime(text, sizeof text, format, &tm_buf);
  return std::string(text, n);
}

// The range covers tab, line feed, vertical tab, form feed and carriage return; unlike isspace,
// the test does not depend on the locale.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string GetTimeString() { return TimeToString(std::time(nullptr)); }
std::string TimeToString(time_t t) { return FormatLocal(t, "%Y-%m-%d %H:%M:%S"); }
std::string_view LocalTimeText::Of(time_t t) {
  // known_ is needed because 0 is a valid time and also the initial value of last_; without it a
  // first call with 0 would return an empty text.
  if (known_ && t == last_) return current_;
  known_ = true;
  last_ = t;
  struct tm tm_buf;
  // tm_year counts from 1900. The range admits just the years that two digit pairs can hold, such
  // as 20 and 24 for 2024.
  if (!localtime_r(&t, &tm_buf) || tm_buf.tm_year < 1000 - 1900 || tm_buf.tm_year > 9999 - 1900) {
    other_ = TimeToString(t);
    // other_ holds the characters that current_ points to, so it has to outlive this call.
    return current_ = other_;
  }
  auto two = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  const int year = tm_buf.tm_year + 1900;
  two(text_, year / 100);
  two(text_ + 2, year % 100);
  text_[4] = '-';
  two(text_ + 5, tm_buf.tm_mon + 1);
  text_[7] = '-';
  two(text_ + 8, tm_buf.tm_mday);
  text_[10] = ' ';
  two(text_ + 11, tm_buf.tm_hour);
  text_[13] = ':';
  two(text_ + 14, tm_buf.tm_min);
  text_[16] = ':';
  two(text_ + 17, tm_buf.tm_sec);
  return current_ = std::string_view(text_, 19);
}

std::string GetDateString() { return FormatLocal(std::time(nullptr), "%Y-%m-%d"); }
std::string GetCompactTimeString() { return FormatLocal(std::time(nullptr), "%Y%m%d%H%M%S"); }

time_t ParseTimeString(const std::string& text) {
  size_t dash1 = text.find('-');
  if (dash1 == std::string::npos) return 0;
  size_t dash2 = text.find('-', dash1 + 1);
  if (dash2 == std::string::npos) return 0;
  struct tm tm_buf {};
  // struct tm counts years from 1900 and months from 0, so "2024-03-05" gives 124, 2 and 5. atoi
  // stops at the first character that is not a digit, so the pieces need not be cut out.
  tm_buf.tm_year = std::atoi(text.c_str()) - 1900;
  tm_buf.tm_mon = std::atoi(text.c_str() + dash1 + 1) - 1;
  tm_buf.tm_mday = std::atoi(text.c_str() + dash2 + 1);
  size_t space = text.find(' ', dash2);
  if (space != std::string::npos) {
    tm_buf.tm_hour = std::atoi(text.c_str() + space + 1);
    size_t colon1 = text.find(':', space);
    if (colon1 != std::string::npos) {
      tm_buf.tm_min = std::atoi(text.c_str() + colon1 + 1);
      size_t colon2 = text.find(':', colon1 + 1);
      if (colon2 != std::string::npos) tm_buf.tm_sec = std::atoi(text.c_str() + colon2 + 1);
    }
  }
  // A negative value lets mktime work out whether summer time applies; 0 would declare every text
  // to be standard time.
  tm_buf.tm_isdst = -1;
  // mktime carries fields that are out of range, so January 32 becomes February 1 instead of
  // failing.
  return std::mktime(&tm_buf);
}

std::string IntToString(int v) { return std::to_string(v); }
std::string UIntToString(unsigned v) { return std::to_string(v); }

std::string FormatStringV(const char* format, va_list args) {
  std::string text(1024, '\0');
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass gets its own copy and args stays usable
  // for a second one.
  va_copy(copy, args);
  int n = std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  if (n < 0) return {};
  // n does not count the terminator, so a text of 1024 characters is already cut in the first
  // buffer and needs a second pass with n + 1 bytes.
  if (static_cast<size_t>(n) >= text.size()) {
    text.assign(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
  }
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  return text;
}

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 && IsBlank(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) < 0x80 && IsBlank(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string TrimString(std::string_view text) { return TrimLeft(TrimRight(text)); }

// An empty text gives no pieces at all, but empty pieces inside a text are kept: "a,,b" gives
// three and "a," gives two, the last one empty.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty() || separator.empty()) return pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + separator.size())
    pieces.emplace_back(text.substr(start, at - start));
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement) {
  // An empty search text would match at the same place again and again, and the loop below would
  // not end.
  if (text.empty() || search.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(search, start)) != std::string_view::npos;
       start = at + search.size()) {
    out.append(text.substr(start, at - start));
    out.append(replacement);
  }
  out.append(text.substr(start));
  return out;
}

void StrToUpper(char* text) {
  for (; text && *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

int CheckSqlChars(std::string_view text) {
  return text.find_first_of("';\"=*%$^&<>{}[]`") == std::string_view::npos ? 0 : -1;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character;
    // unsigned, it passes, so UTF-8 text stays whole.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7F) {
      out += ch;
      continue;
    }
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += FormatString("\\x%02x", byte); break;
    }
  }
  return out;
}

std::string WebHostAddress(std::string host) {
  host = TrimString(host);
  if (host.empty()) return host;
  if (host.find("://") == std::string::npos) host = "http://" + host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}
