#include "service/log/log_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/str_util.h"

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7F) {
      out += ch;
      continue;
    }
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        out += escape;
      }
    }
  }
  return out;
}

std::string FormatLogMessageV(const char* format, va_list args) {
  std::string text = FormatStringV(format, args);
  const size_t format_length = std::strlen(format);
  size_t own_breaks = 0;
  while (own_breaks < format_length && format[format_length - 1 - own_breaks] == '\n') ++own_breaks;
  own_breaks = std::min(own_breaks, text.size());
  return EscapeControls(std::string_view(text).substr(0, text.size() - own_breaks)) +
         text.substr(text.size() - own_breaks);
}
