/*
 * Formats a log message and escapes its control characters, sparing as many final line breaks as
 * the format string ends with.
 */
#include "service/log/log_format.h"

#include <algorithm>
#include <cstring>

#include "common/str_util.h"

std::string FormatLogMessageV(const char* format, va_list args) {
  std::string text = FormatStringV(format, args);
  const size_t format_length = std::strlen(format);
  size_t own_breaks = 0;
  while (own_breaks < format_length && format[format_length - 1 - own_breaks] == '\n') ++own_breaks;
  // Without this cap the subtractions below could wrap around.
  own_breaks = std::min(own_breaks, text.size());
  return EscapeControls(std::string_view(text).substr(0, text.size() - own_breaks)) +
         text.substr(text.size() - own_breaks);
}
